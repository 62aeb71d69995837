import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, render, waitFor } from '@testing-library/preact';
import type { AppSettings, Folder } from '../api/types';
import type { Bridge } from '../bridge/bridge';
import { FakeBridge } from '../bridge/fake';
import { WebKitBridge } from '../bridge/webkit';
import { DEFAULT_SETTINGS } from '../settings/defaults';
import { inboxSource, listArgs, pageArgs, shieldFor } from '../mail/source';
import { useOpening } from './use-opening';

const inbox: Folder = { id: 'f1', account_id: 'a1', name: 'Inbox', path: 'INBOX', special: 'Inbox', unread_count: 0, total_count: 0, parent_id: null, first_sync_limit: 2000 };
// Settings the defaults are not, so that where the window's come from shows.
const saved: AppSettings = { ...DEFAULT_SETTINGS, enable_thread_view: !DEFAULT_SETTINGS.enable_thread_view };
const health = [{ account_id: 'a1', state: 'Connected', last_successful_sync: '2026-01-05T08:00:00Z' }];
const ok = (value: unknown) => JSON.stringify({ ok: true, value });

// Each render's view of the window's state, as the hook gives it.
interface Seen {
  folder: string | null;
  settings: AppSettings;
  opened: boolean;
  healthRows: number;
}

function renderOpening(bridge: Bridge): Seen[] {
  const seen: Seen[] = [];
  function Window() {
    const w = useOpening(bridge, 0);
    const source = w.state.source;
    seen.push({ folder: source?.kind === 'folder' ? source.folder.id : null, settings: w.settings, opened: w.opened, healthRows: w.connections.healthRows.length });
    return null;
  }
  render(<Window />);
  return seen;
}

describe('the window as the opening starts it', () => {
  afterEach(cleanup);

  // The shell put the settings, the folders and the stored health rows into the page: the first
  // render holds them all, and what the opening's promises bring later changes nothing.
  it('starts from the answers the shell gave, in one render', async () => {
    const source = inboxSource([inbox])!;
    const shield = shieldFor(source, saved.inbox_shield_enabled);
    const win = {
      __wrenfoldOpening: { load_settings: ok(saved), list_all_folders: ok([inbox]) },
      __wrenfoldOpeningCalls: [
        ['list_emails', JSON.stringify(pageArgs(source, shield, 0, false)), ok([])],
        ['count_emails', JSON.stringify(listArgs(source, shield)), ok(0)],
        ['get_account_health', '{}', ok(health)],
      ],
      webkit: {
        messageHandlers: {
          invoke: { postMessage: () => new Promise<string>(() => undefined) },
          event: { postMessage: () => undefined },
        },
      },
    };
    const seen = renderOpening(new WebKitBridge(win as never));
    await act(async () => {
      await new Promise((r) => setTimeout(r, 20));
    });
    expect(seen).toEqual([{ folder: 'f1', settings: saved, opened: true, healthRows: 1 }]);
  });

  // [case, the settings' answer, the folders, the list shown once opened, the settings then]
  const asked: [string, () => AppSettings, Folder[], string | null, AppSettings][] = [
    ['the settings and the inbox as they are answered', () => saved, [inbox], 'f1', saved],
    ['the defaults where the settings cannot be read, and the inbox still', () => {
      throw new Error('storage: settings unreadable');
    }, [inbox], 'f1', DEFAULT_SETTINGS],
    ['no list where no account has an inbox yet, opened all the same', () => saved, [], null, saved],
  ];
  it.each(asked)('starts empty without the shell\'s answers, then takes %s', async (_name, settings, folders, folder, then) => {
    const bridge = new FakeBridge().on('load_settings', settings).on('list_all_folders', () => folders);
    const seen = renderOpening(bridge);
    expect(seen[0]).toEqual({ folder: null, settings: DEFAULT_SETTINGS, opened: false, healthRows: 0 });
    await waitFor(() => expect(seen[seen.length - 1].opened).toBe(true));
    expect(seen[seen.length - 1]).toEqual({ folder, settings: then, opened: true, healthRows: 0 });
  });
});
