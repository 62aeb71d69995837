import { describe, expect, it } from 'vitest';
import { FakeBridge } from '../bridge/fake';
import { DEFAULT_SETTINGS } from '../settings/schema';
import { folder } from '../mail/testing';
import { Opening } from './opening';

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
      .on('count_emails', () => 0);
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
    ]);
  });

  it('hands an early answer over once, to the same call only, and only while it is fresh', async () => {
    let now = 1_000;
    let served = 0;
    const bridge = new FakeBridge()
      .on('load_settings', () => DEFAULT_SETTINGS)
      .on('list_all_folders', () => [inbox])
      .on('list_emails', () => [{ id: `answer-${++served}` }])
      .on('count_emails', () => 7);
    const opening = new Opening(bridge, () => now);
    await opening.source;
    const args = { folderId: 'f1', excludeShield: true, pageSize: 50, offset: 0 };
    const first = opening.call('list_emails', args);
    expect(first.early).toBe(true);
    expect(await first.answer).toEqual([{ id: 'answer-1' }]);
    const again = opening.call('list_emails', args);
    expect(again.early).toBe(false);
    expect(await again.answer).toEqual([{ id: 'answer-2' }]);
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
});
