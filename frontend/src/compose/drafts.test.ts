import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge } from '../bridge/fake';
import { mail } from '../mail/testing';
import { DRAFT_DELAY_MS, DraftSaver } from './drafts';

const content = (subject: string, accountId = 'acc-1') => ({ accountId, to: [], cc: [], bcc: [], subject, bodyText: subject, bodyHtml: null });

describe('DraftSaver', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup(fail = false) {
    const bridge = new FakeBridge()
      .on('save_draft', () => {
        if (fail) throw new Error('No Drafts folder found for this account');
        return null;
      })
      .on('delete_draft', () => null);
    const results: boolean[] = [];
    const saver = new DraftSaver(bridge, (ok) => results.push(ok));
    return { bridge, saver, results };
  }

  it('saves once the typing pauses, the latest text, always under the same id', async () => {
    const { bridge, saver } = setup();
    saver.changed(content('H'));
    await vi.advanceTimersByTimeAsync(DRAFT_DELAY_MS - 100);
    saver.changed(content('He'));
    await vi.advanceTimersByTimeAsync(DRAFT_DELAY_MS - 100);
    saver.changed(content('Hello'));
    expect(bridge.callsOf('save_draft')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(DRAFT_DELAY_MS);
    saver.changed(content('Hello again'));
    await vi.advanceTimersByTimeAsync(DRAFT_DELAY_MS);
    const saves = bridge.callsOf('save_draft').map((c) => c.args.args as Record<string, unknown>);
    expect(saves.map((s) => s.subject)).toEqual(['Hello', 'Hello again']);
    expect(new Set(saves.map((s) => s.draftId)).size).toBe(1);
    expect(saves[0].draftId).toBe(saver.id);
    expect(saves[0].uploadToImap).toBe(false);
  });

  it('moves the stored copy when the sender changes, and deletes it when the message goes', async () => {
    const { bridge, saver } = setup();
    saver.changed(content('a', 'acc-1'));
    await saver.flush(false);
    saver.changed(content('a', 'acc-2'));
    await saver.flush(true);
    expect(bridge.calls.map((c) => c.command)).toEqual(['save_draft', 'delete_draft', 'save_draft']);
    expect(bridge.callsOf('delete_draft')[0].args).toEqual({ draftId: saver.id, accountId: 'acc-1' });
    expect((bridge.callsOf('save_draft')[1].args.args as Record<string, unknown>).uploadToImap).toBe(true);
    saver.changed(content('typed after send'));
    await saver.close(true);
    await vi.advanceTimersByTimeAsync(DRAFT_DELAY_MS * 2);
    expect(bridge.calls.map((c) => c.command)).toEqual(['save_draft', 'delete_draft', 'save_draft', 'delete_draft']);
    expect(bridge.callsOf('delete_draft')[1].args).toEqual({ draftId: saver.id, accountId: 'acc-2' });
  });

  it('deletes nothing when nothing was stored, and reports a failed save', async () => {
    const { bridge, saver, results } = setup(true);
    saver.changed(content('x'));
    await vi.advanceTimersByTimeAsync(DRAFT_DELAY_MS);
    expect(results).toEqual([false]);
    expect(saver.stored).toBe(false);
    await saver.close(true);
    expect(bridge.callsOf('delete_draft')).toHaveLength(0);
  });

  // The row may be written before the server step fails: the composer asks the store, and goes
  // on saving into that draft (moving it with the sender, deleting it once the message goes).
  it('keeps saving into the draft a failed save stored all the same', async () => {
    const stored = new Set<string>();
    const bridge = new FakeBridge()
      .on('save_draft', (a) => {
        const args = a.args;
        stored.add(args.accountId);
        if (args.uploadToImap) throw new Error('IMAP: no response: [OVERQUOTA] Quota exceeded');
        return null;
      })
      .on('get_email', (a) => {
        if (stored.size === 0) throw new Error('not found');
        return mail(1, { id: a.emailId, account_id: [...stored][stored.size - 1] });
      })
      .on('delete_draft', (a) => {
        stored.delete(a.accountId);
        return null;
      });
    const results: boolean[] = [];
    const saver = new DraftSaver(bridge, (ok) => results.push(ok));
    saver.changed(content('a', 'acc-1'));
    await saver.flush(true);
    expect(results).toEqual([false]);
    expect(saver.stored).toBe(true);
    saver.changed(content('a', 'acc-2'));
    await saver.flush(false);
    expect(bridge.callsOf('delete_draft').map((c) => c.args.accountId)).toEqual(['acc-1']);
    await saver.close(true);
    expect(bridge.callsOf('delete_draft').map((c) => c.args.accountId)).toEqual(['acc-1', 'acc-2']);
    expect(stored.size).toBe(0);
  });

  it('uploads on leaving what was saved only locally while typing, once, and always the newest text', async () => {
    let refuse = false;
    const bridge = new FakeBridge()
      .on('save_draft', (a) => {
        if (refuse && a.args.uploadToImap) throw new Error('connection refused');
        return null;
      })
      .on('delete_draft', () => null);
    const saver = new DraftSaver(bridge, () => undefined);
    const saves = () => bridge.callsOf('save_draft').map((c) => c.args.args as Record<string, unknown>);
    saver.changed(content('typed'));
    await vi.advanceTimersByTimeAsync(DRAFT_DELAY_MS);
    await saver.flush(true);
    await saver.flush(true);
    expect(saves().map((x) => [x.subject, x.uploadToImap])).toEqual([['typed', false], ['typed', true]]);

    // An upload the server did not take is tried again on the next leave, with the newer text.
    refuse = true;
    saver.changed(content('newer'));
    await saver.flush(true);
    refuse = false;
    await saver.flush(true);
    expect(saves().slice(2).map((x) => [x.subject, x.uploadToImap])).toEqual([['newer', true], ['newer', true]]);
  });

  it('keeps a draft taken up again under its own id', async () => {
    const bridge = new FakeBridge().on('save_draft', () => null).on('delete_draft', () => null);
    const saver = new DraftSaver(bridge, () => undefined, { id: 'd-7' });
    saver.markStored('acc-1');
    saver.changed(content('edited'));
    await saver.flush(false);
    await saver.close(true);
    expect((bridge.callsOf('save_draft')[0].args.args as Record<string, unknown>).draftId).toBe('d-7');
    expect(bridge.callsOf('delete_draft')[0].args).toEqual({ draftId: 'd-7', accountId: 'acc-1' });
  });
});
