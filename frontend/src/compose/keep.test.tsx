// The page's side of the program ending: the shell's "keep-drafts" makes every open composer
// keep its draft on the server, as leaving it would, and the page answers "drafts-kept" only
// once those saves have answered.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, configure, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { FakeBridge } from '../bridge/fake';
import { DEFAULT_SETTINGS } from '../settings/schema';
import { ComposeHost } from './ComposeHost';
import { answerKeepRequests } from './keep';

// These tests run beside the native suites in CI: waits are bounded, but not by a quiet machine's pace.
configure({ asyncUtilTimeout: 5000 });
vi.setConfig({ testTimeout: 30_000 });

const ada = { id: 'acc-1', name: 'Ada', email: 'ada@example.org', is_default: true, signature: null };

// A back end whose uploads wait until the test lets them answer; local saves answer at once.
function backEnd(failUploads = false) {
  let release: () => void = () => undefined;
  const uploadsAnswer = new Promise<void>((r) => (release = r));
  const bridge = new FakeBridge()
    .on('list_accounts', () => [ada])
    .on('list_templates', () => [])
    .on('list_signatures', () => [])
    .on('search_contacts', () => [])
    .on('delete_draft', () => null)
    .on('send_email_with_delay', () => 'pending-1')
    .on('cancel_pending_send', () => true)
    .on('get_email', () => {
      throw new Error('not found');
    })
    .on('save_draft', async (args) => {
      if (!(args.args as { uploadToImap: boolean }).uploadToImap) return null;
      await uploadsAnswer;
      if (failUploads) throw new Error('IMAP: connection error: refused');
      return null;
    });
  const stop = answerKeepRequests(bridge);
  return { bridge, release: () => release(), stop };
}

let stops: (() => void)[] = [];
afterEach(() => {
  cleanup();
  for (const stop of stops) stop();
  stops = [];
});

async function open(bridge: FakeBridge, delay = 0) {
  const onClose = vi.fn();
  render(<ComposeHost bridge={bridge} settings={{ ...DEFAULT_SETTINGS, undo_send_delay_seconds: delay }} request={{ mode: 'new' }} onClose={onClose} announce={vi.fn()} />);
  const to = await screen.findByRole('combobox', { name: 'To' });
  return { onClose, to };
}

const uploads = (bridge: FakeBridge) =>
  bridge.callsOf('save_draft').map((c) => c.args.args as Record<string, unknown>).filter((a) => a.uploadToImap);
const answered = (bridge: FakeBridge) => bridge.emitted.filter((e) => e.event === 'drafts-kept').length;
const settle = () => new Promise((r) => setTimeout(r, 30));

describe('keeping drafts before the program ends', () => {
  it.each([
    ['typed in the last pause', 0],
    ['saved only locally', 1700],
  ])('puts an open composer’s text %s on the server, and answers once it is saved', async (_when, wait) => {
    const { bridge, release, stop } = backEnd();
    stops.push(stop);
    const { onClose, to } = await open(bridge);
    fireEvent.input(to, { target: { value: 'bob@example.org' } });
    fireEvent.input(screen.getByLabelText('Subject'), { target: { value: 'Half done' } });
    if (wait) await waitFor(() => expect(bridge.callsOf('save_draft')).toHaveLength(1), { timeout: wait + 3000 });
    // The last key, rendered but not yet seen by the composer's effects (which wait for a
    // frame) when the shell asks.
    const subject = screen.getByLabelText('Subject') as HTMLInputElement;
    subject.value = 'Half done, nearly';
    subject.dispatchEvent(new Event('input', { bubbles: true }));
    await Promise.resolve();
    bridge.push('keep-drafts', null);
    await waitFor(() => expect(uploads(bridge)).toHaveLength(1));
    expect(uploads(bridge)[0]).toMatchObject({ subject: 'Half done, nearly', to: [{ email: 'bob@example.org' }], accountId: 'acc-1' });
    // Every save carries the one id, so the server copy replaces the local row's text.
    const ids = new Set(bridge.callsOf('save_draft').map((c) => (c.args.args as { draftId: string }).draftId));
    expect(ids.size).toBe(1);
    await settle();
    expect(answered(bridge)).toBe(0);  // not before the save has answered
    release();
    await waitFor(() => expect(answered(bridge)).toBe(1));
    expect(uploads(bridge)).toHaveLength(1);
    expect(onClose).not.toHaveBeenCalled();
  });

  it('answers without saving when nothing was written, and after a save that failed', async () => {
    const quiet = backEnd();
    stops.push(quiet.stop);
    await open(quiet.bridge);
    quiet.bridge.push('keep-drafts', null);
    await waitFor(() => expect(answered(quiet.bridge)).toBe(1));
    expect(quiet.bridge.callsOf('save_draft')).toHaveLength(0);
    cleanup();
    quiet.stop();

    const failing = backEnd(true);
    stops.push(failing.stop);
    const { to } = await open(failing.bridge);
    fireEvent.input(to, { target: { value: 'bob@example.org' } });
    failing.bridge.push('keep-drafts', null);
    await waitFor(() => expect(uploads(failing.bridge)).toHaveLength(1));
    failing.release();
    await waitFor(() => expect(answered(failing.bridge)).toBe(1));
  });

  it('leaves a message held for undo to the send queue, and forgets a composer that has closed', async () => {
    const { bridge, release, stop } = backEnd();
    stops.push(stop);
    release();
    const { to } = await open(bridge, 5);
    fireEvent.input(to, { target: { value: 'bob@example.org' } });
    // With a subject: a message without one asks first.
    fireEvent.input(screen.getByLabelText('Subject'), { target: { value: 'Plans' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    expect((await screen.findByRole('status')).textContent).toContain('Sending in 5 s');
    const before = bridge.callsOf('save_draft').length;
    bridge.push('keep-drafts', null);
    await waitFor(() => expect(answered(bridge)).toBe(1));
    expect(bridge.callsOf('save_draft')).toHaveLength(before);
    fireEvent.click(screen.getByRole('button', { name: 'Undo' }));
    await waitFor(() => expect(bridge.callsOf('cancel_pending_send')).toHaveLength(1));

    // Closed, the composer has kept its draft already; the next request finds no composer.
    cleanup();
    await waitFor(() => expect(uploads(bridge)).toHaveLength(1));
    bridge.push('keep-drafts', null);
    await waitFor(() => expect(answered(bridge)).toBe(2));
    expect(uploads(bridge)).toHaveLength(1);
  });
});
