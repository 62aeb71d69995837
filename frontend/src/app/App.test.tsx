import type { Folder } from '../api/types';
import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { render as preactRender } from 'preact';
import { ROW_HEIGHT } from '../mail/MessageList';
import { FakeBridge } from '../bridge/fake';
import { WebKitBridge } from '../bridge/webkit';
import { DEFAULT_SETTINGS } from '../settings/schema';
import { App, firstSyncAt } from './App';
import { setDesktopTime } from '../dates';

const account = { id: 'a1', name: 'Ada', email: 'ada@example.org', is_default: true };
const inbox: Folder = { id: 'f1', account_id: 'a1', name: 'Inbox', path: 'INBOX', special: 'Inbox', unread_count: 2, total_count: 2, parent_id: null, first_sync_limit: 2000 };
const mail = (i: number) => ({
  id: `e${i}`, account_id: 'a1', folder_id: 'f1', from: { name: `Sender ${i}`, email: `s${i}@x.example` },
  to: [], cc: [], subject: `Subject ${i}`, body_text: `Body ${i}`, body_html: null, date: '2024-03-01T08:05:09Z',
  attachments: [], flags: { seen: false, starred: false, answered: false, draft: false, deleted: false },
  body_fetched: true, snippet: `Snippet ${i}`, thread_id: null,
});

describe('App', () => {
  it('says which panes the back end cannot fill yet', async () => {
    render(<App bridge={new FakeBridge()} />);
    expect(await screen.findByText('The account list is not available yet')).toBeTruthy();
    expect(screen.getByText(/no “list_accounts” command/)).toBeTruthy();
    fireEvent.input(screen.getByRole('searchbox'), { target: { value: 'invoice' } });
    fireEvent.submit(screen.getByRole('search'));
    expect(await screen.findByText('Search is not available yet')).toBeTruthy();
  });

  it('lists a folder page by page and opens a message', async () => {
    const bridge = new FakeBridge()
      .on('list_accounts', () => [account])
      .on('list_all_folders', () => [inbox])
      .on('count_emails', () => 2)
      .on('list_emails', (args) => (args.offset === 0 ? [mail(1), mail(2)] : []))
      .on('get_email', (args) => mail(Number(String(args.emailId).slice(1))));
    render(<App bridge={bridge} />);
    fireEvent.click(await screen.findByRole('button', { name: /^Inbox/ }));
    expect(await screen.findByText('Subject 2')).toBeTruthy();
    expect(bridge.callsOf('list_emails')[0].args).toEqual({ folderId: 'f1', pageSize: 50, offset: 0, excludeShield: true });
    fireEvent.click(screen.getByText('Subject 2'));
    expect(await screen.findByText('Body 2')).toBeTruthy();
    // Keyboard: j moves, Enter opens.
    fireEvent.keyDown(window, { key: 'k' });
    fireEvent.keyDown(window, { key: 'Enter' });
    expect(await screen.findByText('Body 1')).toBeTruthy();
  });

  // The shell puts the settings' and the folders' answers into the page before its script runs:
  // the very first render is then the inbox's, its page asked for once, with no render between.
  it('renders the inbox at once from the answers the shell put into the page', async () => {
    const sent: string[] = [];
    const answers: Record<string, unknown> = { list_emails: [mail(1)], count_emails: 1, list_accounts: [account] };
    const win = {
      __wrenfoldOpening: {
        load_settings: JSON.stringify({ ok: true, value: { ...DEFAULT_SETTINGS, inbox_shield_enabled: false } }),
        list_all_folders: JSON.stringify({ ok: true, value: [inbox] }),
      },
      webkit: {
        messageHandlers: {
          invoke: {
            postMessage: async (m: { cmd: string; args: string }) => {
              sent.push(m.cmd);
              return JSON.stringify(m.cmd in answers ? { ok: true, value: answers[m.cmd] } : { ok: false, error: `Command ${m.cmd} not found` });
            },
          },
          event: { postMessage: () => undefined },
        },
      },
    };
    render(<App bridge={new WebKitBridge(win as never)} />);
    // Before any answer has come back, the inbox's list is the one shown, waiting for its rows.
    expect(screen.queryByText('Choose a folder to see its messages.')).toBeNull();
    expect(document.querySelector('[aria-busy="true"]')).not.toBeNull();
    expect(await screen.findByText('Subject 1')).toBeTruthy();
    expect(sent.filter((c) => c === 'list_emails')).toHaveLength(1);
    expect(sent.filter((c) => c === 'count_emails')).toHaveLength(1);
    expect(sent).not.toContain('load_settings');
    expect(sent).not.toContain('list_all_folders');
  });

  // The shell also put the inbox's first page and size there, asked with the same arguments:
  // the very first render carries the rows and the count, and neither is asked for.
  it('renders the inbox with its rows in the first render from the page the shell put there', async () => {
    const sent: string[] = [];
    const win = {
      __wrenfoldOpening: {
        load_settings: JSON.stringify({ ok: true, value: DEFAULT_SETTINGS }),
        list_all_folders: JSON.stringify({ ok: true, value: [inbox] }),
      },
      __wrenfoldOpeningCalls: [
        ['list_emails', '{"excludeShield":true,"folderId":"f1","offset":0,"pageSize":50}', JSON.stringify({ ok: true, value: [mail(1), mail(2)] })],
        ['count_emails', '{"excludeShield":true,"folderId":"f1"}', JSON.stringify({ ok: true, value: 2 })],
      ],
      webkit: {
        messageHandlers: {
          invoke: {
            postMessage: async (m: { cmd: string; args: string }) => {
              sent.push(m.cmd);
              return JSON.stringify(m.cmd === 'list_accounts' ? { ok: true, value: [account] } : { ok: false, error: `Command ${m.cmd} not found` });
            },
          },
          event: { postMessage: () => undefined },
        },
      },
    };
    // The page's own clock: on a loaded machine the checks below can take longer than the list's
    // later recount waits, and that recount is not what this asks about.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      render(<App bridge={new WebKitBridge(win as never)} />);
      // Synchronously, before any call could have been answered.
      expect(screen.getByText('Subject 1')).toBeTruthy();
      expect(screen.getByText('Subject 2')).toBeTruthy();
      expect(screen.getByText('2 messages · newsletters in Triage')).toBeTruthy();
      await vi.advanceTimersByTimeAsync(20);
      expect(sent).not.toContain('list_emails');
      expect(sent).not.toContain('count_emails');
      expect(screen.getByText('Subject 2')).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  });

  // The first frame is styled, laid out and drawn before the window shows: it holds the rows the
  // window's height shows and none below them for a scroll; those come once the list is measured.
  it('puts only the rows the window shows into the first render, and the rest for a scroll later', async () => {
    const page = Array.from({ length: 50 }, (_, i) => mail(i + 1));
    const win = {
      __wrenfoldOpening: {
        load_settings: JSON.stringify({ ok: true, value: DEFAULT_SETTINGS }),
        list_all_folders: JSON.stringify({ ok: true, value: [inbox] }),
      },
      __wrenfoldOpeningCalls: [
        ['list_emails', '{"excludeShield":true,"folderId":"f1","offset":0,"pageSize":50}', JSON.stringify({ ok: true, value: page })],
        ['count_emails', '{"excludeShield":true,"folderId":"f1"}', JSON.stringify({ ok: true, value: 50 })],
      ],
      webkit: {
        messageHandlers: {
          invoke: { postMessage: async () => JSON.stringify({ ok: true, value: [] }) },
          event: { postMessage: () => undefined },
        },
      },
    };
    // Rendered as the page does (no act): what the DOM holds now is the first frame's.
    const root = document.body.appendChild(document.createElement('div'));
    preactRender(<App bridge={new WebKitBridge(win as never)} />, root);
    try {
      const first = root.querySelectorAll('[role="option"]').length;
      expect(first).toBe(Math.ceil(window.innerHeight / ROW_HEIGHT));
      // Measured (after the first frame), the list keeps rows beyond the view for a scroll.
      await waitFor(() => expect(root.querySelectorAll('[role="option"]').length).toBeGreaterThan(Math.ceil(640 / ROW_HEIGHT)));
    } finally {
      preactRender(null, root);
      root.remove();
    }
  });

  it('shows the sync state pushed by the back end', async () => {
    const bridge = new FakeBridge();
    render(<App bridge={bridge} />);
    bridge.push('sync-status', { status: 'syncing', account: 'ada@example.org' });
    expect(await screen.findByText('Syncing ada@example.org…')).toBeTruthy();
    bridge.push('sync-status', { status: 'error', message: 'Connection refused' });
    expect(await screen.findByText('Sync failed: Connection refused')).toBeTruthy();
  });

  // The shell says how long after "app-ready" the first sync starts: the status line says when,
  // then that it waits once that time has come, and what the sync does once it runs.
  it('says when the first sync starts, until the sync says what it does', async () => {
    const bridge = new FakeBridge().on('list_accounts', () => [account]).on('list_all_folders', () => [inbox]);
    // Long enough that a loaded machine still sees the first line before the delay is over.
    bridge.syncDelayMs = 1500;
    render(<App bridge={bridge} />);
    const line = await screen.findByText(/^The first sync starts at \d{1,2}:\d{2}/);
    expect(line.getAttribute('role')).toBe('status');
    expect(await screen.findByText('Waiting for the first sync', undefined, { timeout: 6000 })).toBeTruthy();
    bridge.push('sync-status', { status: 'syncing', account: 'ada@example.org' });
    expect(await screen.findByText('Syncing ada@example.org…')).toBeTruthy();
  });

  // The desktop's clock changes while the window is open: the shell updates its style sheet and
  // says so, and the rows already shown (drawn once, then kept) say their times anew.
  it('redraws the times shown when the desktop clock changes', async () => {
    const root = document.documentElement.style;
    root.setProperty('--desktop-clock', '"24h"');
    root.setProperty('--desktop-time-locale', '"en-US"');
    setDesktopTime(null);
    const now = new Date();
    const today = new Date(now.getFullYear(), now.getMonth(), now.getDate(), 13, 7).toISOString();
    const bridge = new FakeBridge()
      .on('list_accounts', () => [account])
      .on('list_all_folders', () => [inbox])
      .on('count_emails', () => 1)
      .on('list_emails', (args) => (args.offset === 0 ? [{ ...mail(1), date: today }] : []));
    try {
      render(<App bridge={bridge} />);
      fireEvent.click(await screen.findByRole('button', { name: /^Inbox/ }));
      expect(await screen.findByText('13:07')).toBeTruthy();
      root.setProperty('--desktop-clock', '"12h"');
      bridge.push('desktop-time-changed', null);
      expect(await screen.findByText('1:07 PM')).toBeTruthy();
    } finally {
      root.removeProperty('--desktop-clock');
      root.removeProperty('--desktop-time-locale');
      setDesktopTime(null);
    }
  });

  // GTK draws a <select>'s open list: the shell hears the page's theme to draw it alike.
  it.each([
    ['Dark', 'dark'],
    ['Light', 'light'],
    ['System', 'system'],
  ] as const)('tells the shell the theme %s as %s', async (theme, word) => {
    const bridge = new FakeBridge().on('load_settings', () => ({ ...DEFAULT_SETTINGS, theme })).on('plugin:window|set_theme', () => null);
    render(<App bridge={bridge} />);
    await waitFor(() => expect(bridge.callsOf('plugin:window|set_theme').slice(-1)[0]?.args).toEqual({ theme: word }));
  });

  // The back end starts its engine on the page's "app-settled": once, and only once what the
  // first render asked for is in (here the accounts, held back), so the engine's events never
  // come between the start and the first screen the user can use.
  it('says it has settled once, after the first render and what it asked for', async () => {
    let accountsIn: (v: (typeof account)[]) => void = () => undefined;
    const bridge = new FakeBridge()
      .on('list_accounts', () => new Promise((resolve) => (accountsIn = resolve)))
      .on('list_all_folders', () => [inbox]);
    const settled = () => bridge.emitted.filter((e) => e.event === 'app-settled').length;
    render(<App bridge={bridge} />);
    await waitFor(() => expect(bridge.callsOf('list_accounts')).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 300));
    expect(settled()).toBe(0);
    accountsIn([account]);
    expect(await screen.findByText('Ada')).toBeTruthy();
    await waitFor(() => expect(settled()).toBe(1));
    bridge.push('sync-status', { status: 'syncing', account: 'ada@example.org' });
    await screen.findByText('Syncing ada@example.org…');
    await new Promise((r) => setTimeout(r, 100));
    expect(settled()).toBe(1);
  });

  it('says no time for a first sync when no account would sync', async () => {
    const bridge = new FakeBridge().on('list_accounts', () => []).on('list_all_folders', () => []);
    bridge.syncDelayMs = 15_000;
    render(<App bridge={bridge} />);
    await waitFor(() => expect(bridge.callsOf('list_accounts')).toHaveLength(1));
    expect(await screen.findByText('Waiting for the first sync')).toBeTruthy();
    expect(screen.queryByText(/The first sync starts at/)).toBeNull();
  });
  it('shows each account\'s connection trouble from the health events, and its recovery', async () => {
    const other = { id: 'a2', name: 'Bob', email: 'bob@example.org', is_default: false };
    const bridge = new FakeBridge().on('list_accounts', () => [account, other]).on('list_all_folders', () => [inbox]);
    render(<App bridge={bridge} />);
    expect(await screen.findByText('Bob')).toBeTruthy();
    const degraded = { Degraded: { since: '2024-03-01T08:05:09Z', attempts: 3, last_error: 'Timeout' as const } };
    bridge.push('account-health-changed', { account_id: 'a1', state: degraded, last_successful_sync: null });
    bridge.push('account-health-changed', {
      account_id: 'a2',
      state: { Suspended: { since: '2024-03-01T08:05:09Z', reason: { Unknown: 'mailbox locked' } } },
      last_successful_sync: null,
    });
    expect(await screen.findByText('Connection trouble: the server did not answer in time')).toBeTruthy();
    expect(await screen.findByText('Paused: mailbox locked')).toBeTruthy();
    bridge.push('account-health-changed', {
      account_id: 'a1',
      state: { Reconnecting: { attempt: 2, next_retry_at: '2024-03-01T08:06:09Z' } },
      last_successful_sync: null,
    });
    expect(await screen.findByText('Reconnecting (attempt 2)…')).toBeTruthy();
    expect(screen.queryByText(/Connection trouble/)).toBeNull();
    bridge.push('account-health-changed', { account_id: 'a1', state: 'Connected', last_successful_sync: null });
    await waitFor(() => expect(screen.queryByText(/Reconnecting/)).toBeNull());
    expect(screen.getByText('Paused: mailbox locked')).toBeTruthy();  // the other account is unchanged
  });
});

describe('firstSyncAt', () => {
  const ready = { kind: 'ready' as const, value: [account] };
  // [case, the shell's delay, settings, accounts, ms after "app-ready", or null for none]
  const cases: [string, number | undefined, Partial<typeof DEFAULT_SETTINGS>, Parameters<typeof firstSyncAt>[3], number | null][] = [
    ['synced at start', 15_000, { sync_on_startup: true }, ready, 15_000],
    ['not at start: the next interval', 15_000, { sync_on_startup: false, sync_interval_minutes: 10 }, ready, 15_000 + 600_000],
    ['no delay said', undefined, {}, ready, null],
    ['no account', 15_000, {}, { kind: 'ready', value: [] }, null],
    ['accounts still loading', 2_000, { sync_on_startup: true }, { kind: 'loading' }, 2_000],
  ];
  it.each(cases)('%s', (_name, delay, settings, accounts, after) => {
    const at = firstSyncAt(1_000_000, delay, { ...DEFAULT_SETTINGS, ...settings }, accounts);
    expect(at === null ? null : at.getTime() - 1_000_000).toBe(after);
  });
});
