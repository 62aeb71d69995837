import { describe, expect, it } from 'vitest';
import { FakeBridge } from '../bridge/fake';
import { DEFAULT_SETTINGS } from '../settings/schema';
import { folder, mail } from '../mail/testing';
import { Opening } from './opening';
import { WebKitBridge } from '../bridge/webkit';

const settle = () => new Promise((r) => setTimeout(r, 0));
const inbox = folder('f1', 'Inbox', { special: 'Inbox', path: 'INBOX' });
const otherInbox = folder('f9', 'Inbox', { special: 'Inbox', path: 'INBOX', account_id: 'a2' });
const work = folder('f3', 'Work', { path: 'Work' });

describe('the opening', () => {
  it.each([
    {
      name: 'one account: its inbox, shielded by default',
      folders: [work, inbox],
      settings: null,
      page: { folderId: 'f1', excludeShield: true, pageSize: 50, offset: 0 },
    },
    {
      name: 'several accounts: their inboxes together',
      folders: [inbox, otherInbox],
      settings: { ...DEFAULT_SETTINGS, inbox_shield_enabled: false },
      page: { folderIds: ['f1', 'f9'], pageSize: 50, offset: 0 },
    },
    { name: 'no inbox yet: no page asked for', folders: [work], settings: null, page: null },
  ])('asks for settings and folders at once, then the first page and the count: $name', async ({ folders, settings, page }) => {
    const bridge = new FakeBridge()
      .on('load_settings', () => {
        if (!settings) throw new Error('no settings file');
        return settings;
      })
      .on('list_all_folders', () => folders)
      .on('list_emails', () => [])
      .on('count_emails', () => 0)
      .on('get_account_health', () => []);
    const opening = new Opening(bridge);
    expect(bridge.calls.map((c) => c.command)).toEqual(['load_settings', 'list_all_folders']);
    await opening.source;
    await settle();
    if (!page) {
      expect(bridge.calls.map((c) => c.command)).toEqual(['load_settings', 'list_all_folders']);
      return;
    }
    expect(bridge.calls.slice(2)).toEqual([
      { command: 'list_emails', args: page },
      { command: 'count_emails', args: (({ pageSize, offset, ...rest }) => rest)(page) },
      { command: 'get_account_health', args: {} },
    ]);
  });

  it('hands an early answer over once, to the same call only, and only while it is fresh', async () => {
    let now = 1_000;
    let served = 0;
    const bridge = new FakeBridge()
      .on('load_settings', () => DEFAULT_SETTINGS)
      .on('list_all_folders', () => [inbox])
      .on('list_emails', () => [mail(++served, { id: `answer-${served}` })])
      .on('count_emails', () => 7)
      .on('get_account_health', () => []);
    const opening = new Opening(bridge, () => now);
    await opening.source;
    const args = { folderId: 'f1', excludeShield: true, pageSize: 50, offset: 0 };
    const first = opening.call('list_emails', args);
    expect(first.early).toBe(true);
    expect((await first.answer).map((e) => e.id)).toEqual(['answer-1']);
    const again = opening.call('list_emails', args);
    expect(again.early).toBe(false);
    expect((await again.answer).map((e) => e.id)).toEqual(['answer-2']);
    expect(opening.call('list_emails', { ...args, offset: 50 }).early).toBe(false);
    // The count waited too long: asked again.
    now += 60_000;
    const count = opening.call('count_emails', { folderId: 'f1', excludeShield: true });
    expect(count.early).toBe(false);
    expect(bridge.callsOf('count_emails')).toHaveLength(2);
  });

  it('passes a failure of the folder list on and opens nothing', async () => {
    const bridge = new FakeBridge().on('load_settings', () => DEFAULT_SETTINGS).on('list_all_folders', () => {
      throw new Error('database is locked');
    });
    const opening = new Opening(bridge);
    await expect(opening.folders).rejects.toThrow('database is locked');
    expect(await opening.source).toBeNull();
    expect(bridge.callsOf('list_emails')).toHaveLength(0);
  });

  // The shell asks for the settings and the folders while the web process starts and puts their
  // answer envelopes into the page before its script runs.
  function shellWith(opening: Record<string, string>, calls?: unknown[]) {
    const sent: { cmd: string; args: string }[] = [];
    const win = {
      __wrenfoldOpening: opening,
      __wrenfoldOpeningCalls: calls,
      webkit: {
        messageHandlers: {
          invoke: {
            postMessage: async (m: { cmd: string; args: string }) => {
              sent.push(m);
              if (m.cmd === 'load_settings') return JSON.stringify({ ok: true, value: DEFAULT_SETTINGS });
              if (m.cmd === 'list_all_folders') return JSON.stringify({ ok: true, value: [inbox] });
              return JSON.stringify({ ok: true, value: m.cmd === 'count_emails' ? 0 : [] });
            },
          },
          event: { postMessage: () => undefined },
        },
      },
    };
    return { bridge: new WebKitBridge(win as never), sent, win };
  }

  it('asks for the first page and the count at once when the shell put the first answers into the page', async () => {
    const { bridge, sent, win } = shellWith({
      load_settings: JSON.stringify({ ok: true, value: { ...DEFAULT_SETTINGS, inbox_shield_enabled: false } }),
      list_all_folders: JSON.stringify({ ok: true, value: [work, inbox] }),
    });
    const opening = new Opening(bridge);
    // Asked while the opening was made (during the first render), not after a round trip.
    expect(sent.map((m) => [m.cmd, JSON.parse(m.args)])).toEqual([
      ['list_emails', { folderId: 'f1', pageSize: 50, offset: 0 }],
      ['count_emails', { folderId: 'f1' }],
      ['get_account_health', {}],
    ]);
    expect((await opening.settings)?.inbox_shield_enabled).toBe(false);
    expect(await opening.folders).toEqual([work, inbox]);
    expect(await opening.source).toMatchObject({ kind: 'folder' });
    // Taken once: a later call asks the back end.
    expect(win.__wrenfoldOpening).toEqual({});
    expect(bridge.early('load_settings')).toBeUndefined();
    await bridge.invoke('load_settings');
    expect(sent[sent.length - 1].cmd).toBe('load_settings');
  });

  // The shell also asked for the inbox's first page and size, with the arguments it worked out
  // (in its own key order): the page takes those answers instead of asking.
  it('takes the first page and the count the shell put there for the same arguments', async () => {
    const row = { id: 'm1' };
    const answers = {
      load_settings: JSON.stringify({ ok: true, value: DEFAULT_SETTINGS }),
      list_all_folders: JSON.stringify({ ok: true, value: [work, inbox] }),
    };
    const { bridge, sent, win } = shellWith({ ...answers }, [
      ['list_emails', '{"excludeShield":true,"folderId":"f1","offset":0,"pageSize":50}', JSON.stringify({ ok: true, value: [row] })],
      ['count_emails', '{"excludeShield":true,"folderId":"f1"}', JSON.stringify({ ok: true, value: 7 })],
      ['get_account_health', '{}', JSON.stringify({ ok: true, value: [] })],
    ]);
    const opening = new Opening(bridge);
    expect(sent).toEqual([]);
    const page = opening.call('list_emails', { folderId: 'f1', excludeShield: true, pageSize: 50, offset: 0 });
    expect(page.early).toBe(true);
    expect(await page.answer).toEqual([row]);
    expect(await opening.call('count_emails', { folderId: 'f1', excludeShield: true }).answer).toBe(7);
    expect(opening.given('get_account_health', {})?.value).toEqual([]);
    expect(win.__wrenfoldOpeningCalls).toEqual([]);
    await settle();
    expect(sent).toEqual([]);

    // Arguments that differ from the page's (the shield, a failed answer): it asks for itself.
    for (const calls of [
      [['list_emails', '{"folderId":"f1","offset":0,"pageSize":50}', JSON.stringify({ ok: true, value: [row] })]],
      [['list_emails', '{"excludeShield":true,"folderId":"f1","offset":0,"pageSize":50}', JSON.stringify({ ok: false, error: 'locked' })]],
      [['list_emails', 'not json', JSON.stringify({ ok: true, value: [row] })]],
    ]) {
      const other = shellWith({ ...answers }, calls);
      new Opening(other.bridge);
      expect(other.sent.map((m) => m.cmd)).toEqual(['list_emails', 'count_emails', 'get_account_health']);
    }
  });

  it('asks for itself when an answer put there was a failure, or one is missing', async () => {
    for (const opening of <Record<string, string>[]>[
      { load_settings: JSON.stringify({ ok: false, error: 'settings unreadable' }), list_all_folders: JSON.stringify({ ok: true, value: [inbox] }) },
      { list_all_folders: JSON.stringify({ ok: true, value: [inbox] }) },
    ]) {
      const { bridge, sent } = shellWith(opening);
      const made = new Opening(bridge);
      await made.source;
      await settle();
      expect(sent.map((m) => m.cmd)).toEqual(['load_settings', 'list_all_folders', 'list_emails', 'count_emails', 'get_account_health']);
    }
  });
});
