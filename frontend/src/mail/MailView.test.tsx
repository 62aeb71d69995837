import { describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { options } from 'preact';
import { FakeBridge } from '../bridge/fake';
import { App } from '../app/App';
import type { Account, Email, Folder, SearchAnswer } from '../api/types';
import { DEFAULT_SETTINGS } from '../settings/schema';
import { account, deferred, folder, mail } from './testing';
import { ROW_HEIGHT, formatCount, listExtent } from './MessageList';
import { rowHeightFor } from './density';

const defaults = () => ({ ...DEFAULT_SETTINGS });

// A back end that keeps its mail in memory, so that what the list shows after a change is what
// the commands did.
function backEnd(opts: { inbox?: Email[]; folders?: Folder[]; count?: number } = {}) {
  const inbox = folder('f1', 'Inbox', { special: 'Inbox', unread_count: 1, path: 'INBOX' });
  const trash = folder('f2', 'Trash', { special: 'Trash', path: 'Trash' });
  const work = folder('f3', 'Work', { path: 'Work' });
  const folders = opts.folders ?? [work, trash, inbox];
  const byFolder = new Map<string, Email[]>([['f1', opts.inbox ?? [mail(1, { flags: { ...mail(1).flags, seen: false } }), mail(2), mail(3)]]]);
  const all = () => [...byFolder.values()].flat();
  const find = (id: unknown) => all().find((e) => e.id === id);
  const bridge = new FakeBridge()
    .on('list_accounts', () => [account()])
    .on('list_all_folders', () => folders)
    .on('refresh_folder_counts', () => folders)
    .on('load_settings', () => { throw new Error('no settings here'); })
    .on('count_emails', (a) => opts.count ?? (byFolder.get(String(a.folderId)) ?? []).length)
    .on('list_emails', (a) => {
      const list = byFolder.get(String(a.folderId)) ?? [];
      const offset = Number(a.offset);
      if (opts.count) {
        return Array.from({ length: Math.max(0, Math.min(Number(a.pageSize), opts.count - offset)) }, (_, i) => mail(offset + i + 1));
      }
      return list.slice(offset, offset + Number(a.pageSize));
    })
    .on('get_email', (a) => find(a.emailId) ?? mail(Number(String(a.emailId).slice(1))))
    .on('mark_emails_read', (a) => {
      for (const id of a.emailIds as string[]) { const e = find(id); if (e) e.flags.seen = Boolean(a.read); }
    })
    .on('star_emails', (a) => {
      for (const id of a.emailIds as string[]) { const e = find(id); if (e) e.flags.starred = Boolean(a.starred); }
    })
    .on('move_emails', (a) => {
      const ids = a.emailIds as string[];
      const moved = all().filter((e) => ids.includes(e.id));
      for (const [k, list] of byFolder) byFolder.set(k, list.filter((e) => !ids.includes(e.id)));
      byFolder.set(String(a.targetFolderId), [...(byFolder.get(String(a.targetFolderId)) ?? []), ...moved]);
    });
  bridge.on('delete_emails', async (a) => void (await bridge.invoke('move_emails', { emailIds: a.emailIds, targetFolderId: 'f2' })));
  bridge.on('archive_emails', async (a) => void (await bridge.invoke('move_emails', { emailIds: a.emailIds, targetFolderId: 'f3' })));
  return { bridge, byFolder };
}

async function openInbox(bridge: FakeBridge) {
  render(<App bridge={bridge} views={[]} />);
  fireEvent.click(await screen.findByRole('button', { name: /^Inbox/ }));
  return screen.findByRole('listbox', { name: 'Inbox' });
}
// The list's rows (not the options of a select the reader shows beside it).
const rows = () => [...document.querySelectorAll<HTMLElement>('[role=listbox] [role=option]')];
async function openInboxRows() {
  fireEvent.click(await screen.findByRole('button', { name: /^Inbox/ }));
  await screen.findByText('Subject 1');
}
const rowOf = (id: string) => document.querySelector<HTMLElement>(`[data-email-id="${id}"][role="option"]`)!;

describe('the sidebar', () => {
  it('lists special folders first, then the rest, with unread counts and folder ids', async () => {
    const { bridge } = backEnd();
    render(<App bridge={bridge} views={[]} />);
    await screen.findByRole('button', { name: /^Inbox/ });
    const items = [...document.querySelectorAll<HTMLElement>('[data-folder-id]')];
    expect(items.map((li) => li.dataset.folderId)).toEqual(['f1', 'f2', 'f3']);
    expect(screen.getByLabelText('1 unread')).toBeTruthy();
  });

  // Drawn before the accounts' folders, the screens would move down as those come.
  it('shows the other screens and the account buttons together with the folders, not before them', async () => {
    const { bridge } = backEnd();
    const accounts = deferred<Account[]>();
    bridge.on('list_accounts', () => accounts.promise);
    render(<App bridge={bridge} />);
    await waitFor(() => expect(bridge.callsOf('list_accounts')).toHaveLength(1));
    const sidebar = screen.getByRole('navigation', { name: 'Accounts and folders' });
    expect(within(sidebar).queryByRole('button', { name: 'Triage' })).toBeNull();
    expect(within(sidebar).queryByRole('button', { name: 'Add account' })).toBeNull();
    accounts.resolve([account()]);
    expect(await within(sidebar).findByRole('button', { name: /^Inbox/ })).toBeTruthy();
    expect(within(sidebar).getByRole('button', { name: 'Triage' })).toBeTruthy();
    expect(within(sidebar).getByRole('button', { name: 'Add account' })).toBeTruthy();
  });

  it('moves dragged messages onto a folder, shows them gone at once, and recounts', async () => {
    const { bridge, byFolder } = backEnd();
    await openInbox(bridge);
    await screen.findByText('Subject 2');
    fireEvent.click(rowOf('e2'));
    fireEvent.click(rowOf('e3'), { ctrlKey: true });
    const data = new Map<string, string>();
    const dataTransfer = { setData: (k: string, v: string) => data.set(k, v), getData: (k: string) => data.get(k) ?? '', get types() { return [...data.keys()]; }, effectAllowed: '', dropEffect: '' };
    fireEvent.dragStart(rowOf('e3'), { dataTransfer });
    const work = document.querySelector('[data-folder-id="f3"] .folder-row')!;
    fireEvent.dragOver(work, { dataTransfer });
    fireEvent.drop(work, { dataTransfer });
    expect(bridge.callsOf('move_emails')[0].args).toEqual({ emailIds: ['e2', 'e3'], targetFolderId: 'f3' });
    await waitFor(() => expect(rows().map((r) => r.dataset.emailId)).toEqual(['e1']));
    expect(byFolder.get('f3')!.map((e) => e.id)).toEqual(['e2', 'e3']);
    await waitFor(() => expect(bridge.callsOf('refresh_folder_counts').length).toBeGreaterThan(0));
    expect(await screen.findByText('Moved 2 to Work.')).toBeTruthy();
  });

  it('creates, renames, empties and deletes folders through their dialogs', async () => {
    const parent = folder('f4', 'Projects', { path: 'Projects', delimiter: '.' });
    const child = folder('f5', 'Old', { path: 'Projects.Old', parent_id: 'f4', delimiter: '.' });
    const { bridge } = backEnd({ folders: [folder('f1', 'Inbox', { special: 'Inbox', path: 'INBOX', delimiter: '.' }), parent, child] });
    bridge
      .on('create_folder', (a) => [folder('f1', 'Inbox', { special: 'Inbox' }), parent, child, folder('f6', String(a.name), { path: `Projects.${String(a.name)}` })])
      .on('rename_folder', () => [folder('f1', 'Inbox', { special: 'Inbox' }), parent, { ...child, name: 'Older', path: 'Projects.Older' }])
      .on('delete_folder', () => { throw new Error('Folder is not empty on the server'); })
      .on('empty_folder', () => null);
    render(<App bridge={bridge} views={[]} />);
    // A subfolder is asked for by its name and its parent: the back end joins the path with the
    // server's own delimiter. A name holding that delimiter would make folders inside folders.
    fireEvent.click(await screen.findByRole('button', { name: 'Folder actions for Projects' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'New folder inside Projects' }));
    let dialog = screen.getByRole('dialog', { name: 'New folder inside Projects' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Create' }));
    expect(within(dialog).getByText('Enter a name.')).toBeTruthy(); // nothing sent for an empty name
    fireEvent.input(within(dialog).getByLabelText('Folder name'), { target: { value: 'Q3.2026' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Create' }));
    expect(within(dialog).getByText('A folder name cannot hold “.”: the server puts it between folders.')).toBeTruthy();
    expect(bridge.callsOf('create_folder')).toEqual([]);
    fireEvent.input(within(dialog).getByLabelText('Folder name'), { target: { value: 'Q3' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Create' }));
    await waitFor(() => expect(bridge.callsOf('create_folder')[0]?.args).toEqual({ accountId: 'a1', name: 'Q3', parentPath: 'Projects' }));
    await waitFor(() => expect(document.querySelector('[data-folder-id="f6"]')).not.toBeNull());

    fireEvent.click(screen.getByRole('button', { name: 'Folder actions for Old' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Rename' }));
    dialog = screen.getByRole('dialog', { name: 'Rename Old' });
    fireEvent.input(within(dialog).getByLabelText('Folder name'), { target: { value: 'Older' } });
    fireEvent.submit(within(dialog).getByLabelText('Folder name'));
    await waitFor(() => expect(bridge.callsOf('rename_folder')[0]?.args).toEqual({ accountId: 'a1', oldPath: 'Projects.Old', newName: 'Older' }));
    expect(await screen.findByRole('button', { name: /^Older/ })).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Folder actions for Older' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Empty' }));
    dialog = screen.getByRole('dialog', { name: 'Empty Older?' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Empty' }));
    await waitFor(() => expect(bridge.callsOf('empty_folder')[0]?.args).toEqual({ folderId: 'f5' }));

    fireEvent.click(screen.getByRole('button', { name: 'Folder actions for Projects' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Delete folder' }));
    dialog = screen.getByRole('dialog', { name: 'Delete Projects?' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Delete' }));
    expect(await within(dialog).findByText('Folder is not empty on the server')).toBeTruthy();
    expect(screen.getByRole('button', { name: /^Projects/ })).toBeTruthy();
  });

  it('gives each folder row one stop of Tab, and its menu to Shift+F10 and the menu key', async () => {
    const { bridge } = backEnd();
    bridge.on('mark_all_seen', () => 1);
    render(<App bridge={bridge} views={[]} />);
    const inbox = await screen.findByRole('button', { name: /^Inbox/ });
    const focusable = 'button, input, select, textarea, [tabindex]';
    for (const row of document.querySelectorAll('[data-folder-id] > .folder-row')) {
      const stops = [...row.querySelectorAll<HTMLElement>(focusable)].filter((el) => el.tabIndex >= 0);
      expect(stops, row.textContent ?? '').toHaveLength(1);
    }
    inbox.focus();
    fireEvent.keyDown(inbox, { key: 'F10', shiftKey: true });
    const first = screen.getAllByRole('menuitem')[0]!;
    expect(document.activeElement).toBe(first);
    // Escape gives the focus back to the row it came from.
    fireEvent.keyDown(first, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(inbox);
    fireEvent.keyDown(inbox, { key: 'ContextMenu' });
    fireEvent.click(screen.getByRole('menuitem', { name: 'Mark all read' }));
    await waitFor(() => expect(bridge.callsOf('mark_all_seen')[0]?.args).toEqual({ folderId: 'f1', seen: true }));
  });

  it('marks a whole folder read, and says so', async () => {
    const { bridge } = backEnd();
    bridge.on('mark_all_seen', () => 1);
    render(<App bridge={bridge} views={[]} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Folder actions for Inbox' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Mark all read' }));
    await waitFor(() => expect(bridge.callsOf('mark_all_seen')[0]?.args).toEqual({ folderId: 'f1', seen: true }));
    expect(await screen.findByText('1 message in Inbox marked read.')).toBeTruthy();
    // Only where something is unread.
    fireEvent.click(screen.getByRole('button', { name: 'Folder actions for Work' }));
    expect(screen.queryByRole('menuitem', { name: 'Mark all read' })).toBeNull();
  });

  it.each([
    {
      item: 'Sync this folder', command: 'sync_folder', stub: (b: FakeBridge) => b.on('sync_folder', () => ({ folders_synced: 1, emails_fetched: 4, junk_emails: 0 })),
      args: { accountId: 'a1', folderPath: 'Work' }, said: 'Work synced: 4 new messages.',
    },
    {
      item: 'Download again', command: 'resync_folder', stub: (b: FakeBridge) => b.on('resync_folder', () => 7),
      args: { accountId: 'a1', folderPath: 'Work', full: true }, said: '7 messages in Work downloaded again.',
    },
  ])('runs "$item" from the folder menu by the folder path and says what it did', async ({ item, command, stub, args, said }) => {
    const { bridge } = backEnd();
    stub(bridge);
    render(<App bridge={bridge} views={[]} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Folder actions for Work' }));
    fireEvent.click(screen.getByRole('menuitem', { name: item }));
    await waitFor(() => expect(bridge.callsOf(command)[0]?.args).toEqual(args));
    expect(await screen.findByText(said)).toBeTruthy();
    // The counts are read again after the pass.
    await waitFor(() => expect(bridge.callsOf('refresh_folder_counts').length).toBeGreaterThan(0));
  });

  it('shows the back end\'s text when a folder sync fails', async () => {
    const { bridge } = backEnd();
    bridge.on('sync_folder', () => { throw new Error('Folder \'Work\' not found for account a1'); });
    render(<App bridge={bridge} views={[]} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Folder actions for Work' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Sync this folder' }));
    expect((await screen.findAllByText(/Folder 'Work' not found for account a1/)).length).toBeGreaterThan(0);
  });

  it('archives a whole folder only after the dialog is confirmed, never the archive itself', async () => {
    const inbox = folder('f1', 'Inbox', { special: 'Inbox', path: 'INBOX', total_count: 3 });
    const archive = folder('f4', 'Archive', { special: 'Archive', path: 'Archive', total_count: 9 });
    const { bridge } = backEnd({ folders: [inbox, archive] });
    bridge.on('archive_folder', () => 3);
    render(<App bridge={bridge} views={[]} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Folder actions for Archive' }));
    expect(screen.queryByRole('menuitem', { name: 'Archive everything' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Folder actions for Inbox' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Archive everything' }));
    const dialog = await screen.findByRole('dialog', { name: 'Archive everything in Inbox?' });
    expect(bridge.callsOf('archive_folder')).toHaveLength(0);
    const before = Date.now();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Archive' }));
    await waitFor(() => expect(bridge.callsOf('archive_folder')).toHaveLength(1));
    const a = bridge.callsOf('archive_folder')[0]!.args as { folderId: string; beforeDate: string };
    expect(a.folderId).toBe('f1');
    expect(Date.parse(a.beforeDate)).toBeGreaterThanOrEqual(before - 1000);
    expect(await screen.findByText('3 messages from Inbox archived.')).toBeTruthy();
  });

  it('shows the stored connection state at start, and a later event over it', async () => {
    const { bridge } = backEnd();
    bridge.on('get_account_health', () => [{ account_id: 'a1', state: { Reconnecting: { attempt: 2, next_retry_at: '2026-12-18T07:00:00Z' } }, last_successful_sync: null }]);
    render(<App bridge={bridge} views={[]} />);
    expect(await screen.findByText('Reconnecting (attempt 2)…')).toBeTruthy();
    bridge.push('account-health-changed', { account_id: 'a1', state: 'Connected', last_successful_sync: null });
    await waitFor(() => expect(screen.queryByText('Reconnecting (attempt 2)…')).toBeNull());
  });

  it('offers a new sign-in where the back end asks for one', async () => {
    const { bridge } = backEnd();
    const signIn = deferred<null>();
    bridge.on('re_auth_oauth', () => signIn.promise);
    render(<App bridge={bridge} views={[]} />);
    await screen.findByRole('button', { name: /^Inbox/ });
    bridge.push('re-auth-required', { account_id: 'a1', name: 'Ada' });
    bridge.push('watcher-status', { a1: 'offline' });
    expect(await screen.findByText('Offline')).toBeTruthy();
    fireEvent.click(await screen.findByRole('button', { name: 'Sign in again to ada@example.org' }));
    expect(bridge.callsOf('re_auth_oauth')[0].args).toEqual({ accountId: 'a1' });
    signIn.resolve(null);
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Sign in again to ada@example.org' })).toBeNull());
  });

  it('asks for the password again when the server refused it, and syncs the account at once', async () => {
    const { bridge } = backEnd();
    const synced = deferred<unknown>();
    let sync = () => {
      throw new Error('IMAP: authentication error: no response: [AUTHENTICATIONFAILED] Authentication failed.');
    };
    bridge
      .on('update_password', () => null)
      .on('trigger_sync_account', () => sync());
    render(<App bridge={bridge} views={[]} />);
    await screen.findByRole('button', { name: /^Inbox/ });
    // The pass that found the password refused.
    fireEvent.click(await screen.findByRole('button', { name: 'Account actions for ada@example.org' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Sync this account' }));
    expect(await screen.findByText('That did not work: The server refused the user name or password.')).toBeTruthy();
    sync = () => synced.promise as never;
    const refused = { Suspended: { since: '2026-12-18T07:00:00Z', reason: 'AuthFailure' as const } };
    bridge.push('account-health-changed', { account_id: 'a1', state: refused, last_successful_sync: null });
    expect(await screen.findByText('Paused: the server refused the sign-in')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Sign in again to ada@example.org' }));
    expect(bridge.callsOf('re_auth_oauth')).toHaveLength(0);
    const field = screen.getByLabelText('New password');
    fireEvent.input(field, { target: { value: 'mended' } });
    fireEvent.submit(field.closest('form')!);
    await waitFor(() => expect(bridge.callsOf('trigger_sync_account').map((c) => c.args)).toEqual([{ accountId: 'a1' }, { accountId: 'a1' }]));
    expect(bridge.callsOf('update_password').map((c) => c.args)).toEqual([{ accountId: 'a1', password: 'mended' }]);
    expect(screen.queryByRole('dialog')).toBeNull();
    // The offer stays until the back end reports a sign-in that worked.
    expect(screen.getByRole('button', { name: 'Sign in again to ada@example.org' })).toBeTruthy();
    bridge.push('account-health-changed', { account_id: 'a1', state: 'Connected', last_successful_sync: null });
    synced.resolve({ folders_synced: 3, emails_fetched: 3000, junk_emails: 0 });
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Sign in again to ada@example.org' })).toBeNull());
    // What the refused pass said goes with it.
    expect(screen.queryAllByText(/^That did not work/)).toEqual([]);
    expect(document.body.innerHTML).not.toContain('mended');
  });

  it('shows the other screens below the folders and renders the chosen one in place of the mail', async () => {
    const { bridge } = backEnd();
    let seen: unknown = null;
    const view = { id: 'calendar', label: 'Calendar', icon: 'M0 0h24v24H0z', render: (ctx: { settings: unknown }) => { seen = ctx.settings; return <p>Calendar screen</p>; } };
    render(<App bridge={bridge} views={[view]} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Calendar' }));
    expect(await screen.findByText('Calendar screen')).toBeTruthy();
    expect(seen).not.toBeNull();
    expect(screen.queryByRole('listbox')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: /^Inbox/ }));
    expect(await screen.findByRole('listbox', { name: 'Inbox' })).toBeTruthy();
  });
});

describe('the message list', () => {
  it('shows the inbox at start with one page asked for', async () => {
    const { bridge } = backEnd();
    render(<App bridge={bridge} views={[]} />);
    expect(await screen.findByText('Subject 3')).toBeTruthy();
    expect(bridge.callsOf('list_emails').map((c) => c.args)).toEqual([{ folderId: 'f1', pageSize: 50, offset: 0, excludeShield: true }]);
  });

  it.each([
    { shield: true, args: { folderId: 'f1', excludeShield: true } },
    { shield: false, args: { folderId: 'f1' } },
  ])('asks for the first page and the count once at start, shield $shield as the settings say', async ({ shield, args }) => {
    const { bridge } = backEnd();
    bridge.on('load_settings', () => ({ ...defaults(), inbox_shield_enabled: shield }));
    // The account list is not needed to show the inbox.
    bridge.on('list_accounts', () => deferred<Account[]>().promise);
    render(<App bridge={bridge} views={[]} />);
    expect(await screen.findByText('Subject 3')).toBeTruthy();
    // The head says what it counts: without the shield's newsletters when the shield is on.
    expect(await screen.findByText(shield ? '3 messages · newsletters in Triage' : '3 messages')).toBeTruthy();
    expect(bridge.callsOf('list_emails').map((c) => c.args)).toEqual([{ ...args, pageSize: 50, offset: 0 }]);
    expect(bridge.callsOf('count_emails').map((c) => c.args)).toEqual([args]);
  });

  it('shows all inboxes together at start when there are several accounts', async () => {
    const { bridge } = backEnd({ folders: [folder('f1', 'Inbox', { special: 'Inbox' }), folder('f9', 'Inbox', { special: 'Inbox', account_id: 'a2' })] });
    bridge.on('list_accounts', () => [account(), account('a2', 'bob@example.org')]);
    render(<App bridge={bridge} views={[]} />);
    expect(await screen.findByRole('heading', { name: 'All inboxes' })).toBeTruthy();
    await waitFor(() => expect(bridge.callsOf('list_emails')[0]?.args).toMatchObject({ folderIds: ['f1', 'f9'] }));
  });

  it('paints the first page before the count and keeps only the rows in view in the DOM', async () => {
    const { bridge } = backEnd({ count: 100_000 });
    const count = deferred<number>();
    bridge.on('count_emails', () => count.promise);
    await openInbox(bridge);
    expect(await screen.findByText('Subject 1')).toBeTruthy(); // the count has not come yet
    expect(bridge.callsOf('list_emails')).toHaveLength(1);
    count.resolve(100_000);
    expect(await screen.findByText('100,000 messages · newsletters in Triage')).toBeTruthy();
    expect(rows().length).toBeLessThan(40);
    const scroller = document.querySelector<HTMLElement>('.scroller')!;
    scroller.scrollTop = ROW_HEIGHT * 70_000;
    fireEvent.scroll(scroller);
    expect(await screen.findByText('Subject 70001')).toBeTruthy();
    expect(bridge.callsOf('list_emails').map((c) => c.args.offset)).toContain(70_000 - 50);
    expect(rows().length).toBeLessThan(40);
    expect(rows()[0].getAttribute('aria-setsize')).toBe('100000');
  });

  it('asks for the page a fling comes to rest on, not for the pages it passes on the way', async () => {
    const { bridge } = backEnd({ count: 100_000 });
    const page = (offset: number) => Array.from({ length: 50 }, (_, i) => mail(offset + i + 1));
    // The first far page is slow: it lands in the middle of the fling.
    const slow = deferred<Email[]>();
    bridge.on('list_emails', (a) => (a.offset === 10_000 - 50 ? slow.promise : page(Number(a.offset))));
    await openInbox(bridge);
    expect(await screen.findByText('100,000 messages · newsletters in Triage')).toBeTruthy();
    const scroller = document.querySelector<HTMLElement>('.scroller')!;
    // The fling's 10 ms steps on a clock of the test's own: on a loaded machine a real 10 ms
    // timer may fire after the list has taken the view to be at rest.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
    try {
      const jump = async (row: number) => {
        scroller.scrollTop = ROW_HEIGHT * row;
        fireEvent.scroll(scroller);
        await vi.advanceTimersByTimeAsync(10);
      };
      await jump(10_000);
      await jump(20_000);
      slow.resolve(page(10_000 - 50));
      await vi.advanceTimersByTimeAsync(10);
      await jump(30_000);
      await vi.advanceTimersByTimeAsync(500);
    } finally {
      vi.useRealTimers();
    }
    expect(await screen.findByText('Subject 30001')).toBeTruthy();
    const offsets = bridge.callsOf('list_emails').map((c) => c.args.offset);
    // The first jump is asked for at once (it may be the only one); the page passed never is.
    expect(offsets).toContain(10_000 - 50);
    expect(offsets).toContain(30_000 - 50);
    expect(offsets).not.toContain(20_000 - 50);
  });

  it('shows another folder from its top after the list was scrolled', async () => {
    const { bridge } = backEnd({ count: 100_000 });
    await openInbox(bridge);
    expect(await screen.findByText('100,000 messages · newsletters in Triage')).toBeTruthy();
    const scroller = document.querySelector<HTMLElement>('.scroller')!;
    scroller.scrollTop = ROW_HEIGHT * 5_000;
    fireEvent.scroll(scroller);
    expect(await screen.findByText('Subject 5001')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /^Work/ }));
    await waitFor(() => expect(screen.getByRole('listbox', { name: 'Work' })).toBeTruthy());
    expect(await screen.findByText('Subject 1')).toBeTruthy();
    expect(scroller.scrollTop).toBe(0);
  });

  it('drops a slow page of the folder left behind', async () => {
    const { bridge } = backEnd();
    const slow = deferred<Email[]>();
    bridge
      .on('list_emails', (a) => (a.folderId === 'f1' ? slow.promise : [mail(9, { folder_id: 'f3' })]))
      .on('count_emails', () => 1);
    await openInbox(bridge);
    fireEvent.click(screen.getByRole('button', { name: /^Work/ }));
    expect(await screen.findByText('Subject 9')).toBeTruthy();
    slow.resolve([mail(1)]);
    await new Promise((r) => setTimeout(r, 20));
    expect(screen.queryByText('Subject 1')).toBeNull();
  });

  it('leaves newsletters and marketing out of the inbox while the shield is on', async () => {
    const { bridge } = backEnd();
    bridge.on('load_settings', () => ({ ...defaults(), inbox_shield_enabled: true }));
    await openInbox(bridge);
    await waitFor(() => expect(bridge.callsOf('list_emails').some((c) => c.args.excludeShield === true)).toBe(true));
    expect(bridge.callsOf('count_emails').some((c) => c.args.excludeShield === true)).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: /^Work/ }));
    await waitFor(() => expect(bridge.callsOf('list_emails').slice(-1)[0].args).toEqual({ folderId: 'f3', pageSize: 50, offset: 0 }));
  });

  it('asks for the other sort order', async () => {
    const { bridge } = backEnd();
    await openInbox(bridge);
    fireEvent.click(screen.getByRole('button', { name: 'Newest first' }));
    await waitFor(() => expect(bridge.callsOf('list_emails').some((c) => c.args.sortAsc === true)).toBe(true));
  });

  it('returns a star to the truth when the command fails, showing the back end\'s text', async () => {
    const { bridge } = backEnd();
    const star = deferred<null>();
    bridge.on('star_emails', () => star.promise);
    await openInbox(bridge);
    fireEvent.click(await screen.findByText('Subject 2'));
    fireEvent.keyDown(window, { key: 's' });
    await waitFor(() => expect(within(rowOf('e2')).queryByLabelText('Starred')).toBeTruthy());
    star.reject(new Error('IMAP STORE failed: mailbox is read-only'));
    await waitFor(() =>
      expect(screen.getAllByRole('alert').map((a) => a.textContent)).toContain('That did not work: Something went wrong; the details say what.DetailsIMAP STORE failed: mailbox is read-onlyDismiss'),
    );
    expect(within(rowOf('e2')).queryByLabelText('Starred')).toBeNull();
  });

  it('marks attachments listed, and those a header announces before the body is fetched', async () => {
    const file = { filename: 'q3.pdf', mime_type: 'application/pdf', size_bytes: 9, content_id: null };
    const { bridge } = backEnd({
      inbox: [
        mail(1, { attachments: [file] }),
        mail(2, { body_fetched: false, body_text: null, bodystructure: 'multipart/mixed' }),
        mail(3, { body_fetched: false, body_text: null, bodystructure: '' }),
        mail(4),
      ],
    });
    await openInbox(bridge);
    await waitFor(() => expect(rows()).toHaveLength(4));
    const clipped = ['e1', 'e2', 'e3', 'e4'].filter((id) => within(rowOf(id)).queryByRole('img', { name: 'Has attachments' }));
    expect(clipped).toEqual(['e1', 'e2']);
  });

  it('collapses a conversation to its newest message in the thread view', async () => {
    const thread = { thread_id: 't1' };
    const { bridge } = backEnd({ inbox: [mail(1, thread), mail(2), mail(3, thread)] });
    bridge.on('load_settings', () => ({ ...defaults(), enable_thread_view: true })).on('thread_count', () => 2);
    await openInbox(bridge);
    await waitFor(() => expect(rows().map((r) => r.dataset.emailId)).toEqual(['e1', 'e2']));
    expect(await within(rowOf('e1')).findByLabelText('2 messages in this conversation')).toBeTruthy();
    expect(bridge.callsOf('thread_count')[0].args).toEqual({ messageIds: ['<m1@x.example>'] });
  });
});

describe('the list\'s density', () => {
  it('shows one line a message once compact is chosen, and keeps the choice for the next start', async () => {
    const { bridge } = backEnd();
    bridge.on('load_settings', () => defaults());
    try {
      const first = render(<App bridge={bridge} views={[]} />);
      await openInboxRows();
      expect(rowOf('e1').style.height).toBe(`${rowHeightFor(14)}px`);
      expect(within(rowOf('e1')).getByText('Snippet 1')).toBeTruthy();
      fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
      fireEvent.click(await screen.findByRole('tab', { name: /^Appearance/ }));
      fireEvent.input(await screen.findByLabelText('Message list'), { target: { value: 'compact' } });
      fireEvent.click(screen.getByRole('button', { name: 'Back to mail' }));
      await waitFor(() => expect(rowOf('e1').style.height).toBe(`${rowHeightFor(14, 'compact')}px`));
      expect(rowHeightFor(14, 'compact')).toBeLessThan(rowHeightFor(14) / 2);
      expect(rowOf('e1').textContent).toBe('Sender 1Subject 1 — Snippet 1Mar 1, 2024');
      first.unmount();
      render(<App bridge={bridge} views={[]} />);
      await openInboxRows();
      expect(rowOf('e1').style.height).toBe(`${rowHeightFor(14, 'compact')}px`);
    } finally {
      localStorage.clear();
    }
  });
});

describe('what the list leaves out', () => {
  it.each([
    // listed, stored here (shield or not), the server's count → older on the server, shielded
    { listed: 2000, stored: 2000, server: 5000, older: 3000, shielded: 0 },
    // The limit is the one the folder's answer gives, not a copy of the list's own.
    { listed: 500, stored: 500, server: 800, limit: 500, older: 300, shielded: 0 },
    { listed: 2000, stored: 2000, server: 2500, limit: 3000, older: 0, shielded: 0 },
    { listed: 1900, stored: 2000, server: 5000, older: 3000, shielded: 100 },
    // At or below the first sync's limit every message was fetched: a gap is a sync under way.
    { listed: 1500, stored: 1500, server: 2000, older: 0, shielded: 0 },
    { listed: 10, stored: 10, server: 12, older: 0, shielded: 0 },
    // Moved away here before the server's count caught up: never below nothing.
    { listed: 2000, stored: 2000, server: 2001, older: 1, shielded: 0 },
    { listed: 2100, stored: 2100, server: 2050, older: 0, shielded: 0 },
    { listed: 5, stored: null, server: 5000, older: 0, shielded: 0 },
  ])('$listed listed, $stored stored, $server on the server', ({ listed, stored, server, limit, older, shielded }) => {
    expect(listExtent(listed, stored, { total_count: server, first_sync_limit: limit ?? 2000 })).toEqual({ older, shielded });
  });

  // The counts read as the engine's own English grouping writes them, at every length.
  it.each([0, 7, 999, 1000, 9999, 12345, 100000, 1234567, 4294967295, -1, -1000, -987654, Number.MAX_SAFE_INTEGER, 1234.5678, -0.5, 1e21, Infinity, NaN])(
    '%s reads as in English',
    (n) => expect(formatCount(n)).toBe(n.toLocaleString('en')),
  );

  it('ends a folder kept at its newest 2,000 with how many older messages stay on the server, and says it in the head', async () => {
    const work = folder('f3', 'Work', { path: 'Work', total_count: 5000 });
    const { bridge } = backEnd({ count: 2000, folders: [folder('f1', 'Inbox', { special: 'Inbox', path: 'INBOX' }), work] });
    render(<App bridge={bridge} views={[]} />);
    fireEvent.click(await screen.findByRole('button', { name: /^Work/ }));
    expect(await screen.findByText('2,000 here · 3,000 older on the server')).toBeTruthy();
    const note = await screen.findByRole('note');
    expect(note.textContent).toBe('3,000 older messages of this folder stay on the server. The first sync of a folder keeps its newest 2,000; all mail that arrives after it comes here.');
    // After the last row: the end of what can be scrolled to.
    expect(note.closest('.list-end')?.previousElementSibling?.getAttribute('role')).toBe('listbox');
  });

  it('takes the first sync\'s limit from the folder\'s answer', async () => {
    const work = folder('f3', 'Work', { path: 'Work', total_count: 800, first_sync_limit: 500 });
    const { bridge } = backEnd({ count: 500, folders: [folder('f1', 'Inbox', { special: 'Inbox', path: 'INBOX' }), work] });
    render(<App bridge={bridge} views={[]} />);
    fireEvent.click(await screen.findByRole('button', { name: /^Work/ }));
    expect(await screen.findByText('500 here · 300 older on the server')).toBeTruthy();
    expect((await screen.findByRole('note')).textContent).toBe('300 older messages of this folder stay on the server. The first sync of a folder keeps its newest 500; all mail that arrives after it comes here.');
  });

  // The note comes with the count, after the rows: the list the user already clicked into (or
  // is clicking, the press down and not yet up) stays the same element, its focus kept.
  it('keeps the list and its focus when the note after the rows comes', async () => {
    const work = folder('f3', 'Work', { path: 'Work', total_count: 5000 });
    const { bridge } = backEnd({ folders: [folder('f1', 'Inbox', { special: 'Inbox', path: 'INBOX' }), work] });
    const count = deferred<number>();
    bridge.on('count_emails', () => count.promise);
    bridge.on('list_emails', () => [mail(1, { folder_id: 'f3' }), mail(2, { folder_id: 'f3' })]);
    render(<App bridge={bridge} views={[]} />);
    fireEvent.click(await screen.findByRole('button', { name: /^Work/ }));
    expect(await screen.findByText('Subject 1')).toBeTruthy(); // before the count
    const list = screen.getByRole('listbox');
    list.focus();
    count.resolve(2000);
    expect(await screen.findByRole('note')).toBeTruthy();
    expect(screen.getByRole('listbox')).toBe(list);
    expect(list.isConnected).toBe(true);
    expect(document.activeElement).toBe(list);
  });

  it('says how many newsletters the shield keeps out of the inbox, and where they are', async () => {
    const { bridge } = backEnd({ count: 1900 });
    bridge.on('load_settings', () => ({ ...defaults(), inbox_shield_enabled: true }));
    bridge.on('count_emails', (a) => (a.excludeShield ? 1900 : 2000));
    const triage = { id: 'triage', label: 'triage.nav', icon: '', render: () => <p>The triage screen</p> };
    render(<App bridge={bridge} views={[triage]} />);
    fireEvent.click(await screen.findByRole('button', { name: /^Inbox/ }));
    expect(await screen.findByText('1,900 messages · newsletters in Triage')).toBeTruthy();
    // After the last row.
    const line = await screen.findByText(/100 newsletters and marketing messages are in Triage, out of this list\./);
    expect(line.closest('.list-end')?.previousElementSibling?.getAttribute('role')).toBe('listbox');
    expect(screen.queryByRole('note')).toBeNull(); // the inbox is no bigger on the server
    fireEvent.click(within(line).getByRole('button', { name: 'Show them' }));
    expect(await screen.findByText('The triage screen')).toBeTruthy();
  });
});

describe('the keyboard', () => {
  it('walks the list, opens, stars, marks unread, archives and deletes without the mouse', async () => {
    const { bridge, byFolder } = backEnd();
    await openInbox(bridge);
    await screen.findByText('Subject 3');
    fireEvent.keyDown(window, { key: 'j' }); // cursor from row 1 to row 2
    fireEvent.keyDown(window, { key: 'Enter' });
    expect(await screen.findByText('Body 2')).toBeTruthy();
    fireEvent.keyDown(window, { key: 's' });
    await waitFor(() => expect(byFolder.get('f1')!.find((e) => e.id === 'e2')!.flags.starred).toBe(true));
    fireEvent.keyDown(window, { key: 'u' });
    await waitFor(() => expect(bridge.callsOf('mark_emails_read').slice(-1)[0]?.args).toEqual({ emailIds: ['e2'], read: false }));
    fireEvent.keyDown(window, { key: 'e' });
    await waitFor(() => expect(bridge.callsOf('archive_emails')[0]?.args).toEqual({ emailIds: ['e2'] }));
    await waitFor(() => expect(rows().map((r) => r.dataset.emailId)).toEqual(['e1', 'e3']));
    fireEvent.keyDown(window, { key: 'k' });
    fireEvent.keyDown(window, { key: 'Delete' });
    await waitFor(() => expect(bridge.callsOf('delete_emails')[0]?.args).toEqual({ emailIds: ['e1'] }));
    await waitFor(() => expect(rows().map((r) => r.dataset.emailId)).toEqual(['e3']));
  });

  it('selects with shift and space in the list, and acts on all selected', async () => {
    const { bridge } = backEnd();
    const list = await openInbox(bridge);
    await screen.findByText('Subject 3');
    fireEvent.keyDown(list, { key: 'ArrowDown', shiftKey: true }); // rows 1 and 2
    fireEvent.keyDown(list, { key: 'ArrowDown' }); // cursor to row 3, selection follows
    fireEvent.keyDown(list, { key: 'Home', shiftKey: true }); // rows 1 to 3
    await waitFor(() => expect(screen.getByText('3 selected')).toBeTruthy());
    fireEvent.keyDown(list, { key: ' ' }); // row 1 out again
    await waitFor(() => expect(screen.getByText('2 selected')).toBeTruthy());
    fireEvent.keyDown(window, { key: 's' });
    await waitFor(() => expect(bridge.callsOf('star_emails')[0]?.args).toEqual({ emailIds: expect.arrayContaining(['e2', 'e3']), starred: true }));
    expect((bridge.callsOf('star_emails')[0].args.emailIds as string[]).length).toBe(2);
  });

  it('selects the whole folder with Ctrl+A, says so, and deletes all of it, rows never fetched too', async () => {
    const { bridge } = backEnd({ count: 1673 });
    bridge.on('list_email_ids', () => Array.from({ length: 1673 }, (_, i) => `e${i + 1}`));
    const list = await openInbox(bridge);
    await screen.findByText('Subject 1');
    fireEvent.keyDown(list, { key: 'a', ctrlKey: true });
    expect(await screen.findByText('All 1,673 selected')).toBeTruthy();
    // The list's own rows, as its count has them (snoozed mail and the shield's left out).
    expect(bridge.callsOf('list_email_ids')[0].args).toEqual({ folderId: 'f1', asListed: true, excludeShield: true });
    fireEvent.keyDown(window, { key: 'Delete' });
    await waitFor(() => expect(bridge.callsOf('delete_emails')).toHaveLength(1));
    const deleted = bridge.callsOf('delete_emails')[0].args.emailIds as string[];
    expect(deleted).toHaveLength(1673);
    expect(new Set(deleted)).toEqual(new Set(Array.from({ length: 1673 }, (_, i) => `e${i + 1}`)));
    expect(await screen.findByText('Deleted 1,673.')).toBeTruthy();
  });

  it('puts the row at the cursor in or out of the selection with Space, the open one too', async () => {
    const { bridge } = backEnd();
    const list = await openInbox(bridge);
    fireEvent.click(await screen.findByText('Subject 1')); // opens it: selected by the click
    await screen.findByText('Body 1');
    const selected = () => rows().filter((r) => r.getAttribute('aria-selected') === 'true').map((r) => r.dataset.emailId);
    expect(selected()).toEqual(['e1']);
    fireEvent.keyDown(list, { key: ' ' });
    expect(selected()).toEqual([]); // out, though the reader still shows it
    expect(screen.getByText('Body 1')).toBeTruthy();
    fireEvent.keyDown(list, { key: ' ' });
    expect(selected()).toEqual(['e1']);
    fireEvent.keyDown(list, { key: 'ArrowDown', shiftKey: true });
    fireEvent.keyDown(list, { key: 'ArrowDown', shiftKey: true });
    expect(selected()).toEqual(['e1', 'e2', 'e3']);
    fireEvent.keyDown(list, { key: ' ' }); // the cursor's row, e3, out
    expect(selected()).toEqual(['e1', 'e2']);
    expect(screen.getByText('2 selected')).toBeTruthy();
  });

  it('opens the message Home and End move to, the last one once its page has come', async () => {
    const { bridge } = backEnd({ count: 120 });
    const list = await openInbox(bridge);
    await screen.findByText('Subject 1');
    fireEvent.keyDown(list, { key: 'End' });
    expect(await screen.findByText('Body 120')).toBeTruthy();
    fireEvent.keyDown(list, { key: 'Home' });
    expect(await screen.findByText('Body 1')).toBeTruthy();
    // With Shift it selects along instead, and opens nothing new.
    const opened = bridge.callsOf('get_email').length;
    fireEvent.keyDown(list, { key: 'End', shiftKey: true });
    await waitFor(() => expect(rows().find((r) => r.dataset.emailId === 'e120')?.getAttribute('aria-selected')).toBe('true'));
    expect(bridge.callsOf('get_email')).toHaveLength(opened);
  });

  it('keeps the reader’s Star and Mark read buttons with the message after s, u and a change elsewhere', async () => {
    const { bridge, byFolder } = backEnd();
    await openInbox(bridge);
    fireEvent.click(await screen.findByText('Subject 2'));
    await screen.findByText('Body 2');
    const star = () => screen.getByRole('button', { name: 'Star' });
    const completed = { status: 'completed' as const, folders: 1, emails: 0, junk_emails: 0, new_unseen: 0, new_email_summaries: [] };
    expect(star().getAttribute('aria-pressed')).toBe('false');
    fireEvent.keyDown(window, { key: 's' });
    await waitFor(() => expect(bridge.callsOf('star_emails')).toHaveLength(1));
    await waitFor(() => expect(star().getAttribute('aria-pressed')).toBe('true'));
    fireEvent.keyDown(window, { key: 'u' });
    expect(await screen.findByRole('button', { name: 'Mark read' })).toBeTruthy();
    // The list read again after a sync: the buttons keep what the back end now holds.
    const listed = bridge.callsOf('list_emails').length;
    bridge.push('sync-status', completed);
    await waitFor(() => expect(bridge.callsOf('list_emails').length).toBeGreaterThan(listed));
    await new Promise((r) => setTimeout(r, 50));
    expect(star().getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByRole('button', { name: 'Mark read' })).toBeTruthy();
    // Read and unstarred on another device: the next sync brings it, and the reader follows.
    const e2 = byFolder.get('f1')!.find((e) => e.id === 'e2')!;
    e2.flags = { ...e2.flags, starred: false, seen: true };
    bridge.push('sync-status', completed);
    await waitFor(() => expect(star().getAttribute('aria-pressed')).toBe('false'));
    expect(screen.getByRole('button', { name: 'Mark unread' })).toBeTruthy();
  });

  it('announces the mail a sync brought, and a click on the notification opens the newest', async () => {
    const { bridge } = backEnd();
    bridge.on('send_notification', () => null);
    await openInbox(bridge);
    await screen.findByText('Subject 1');
    bridge.push('sync-status', { status: 'completed', folders: 1, emails: 2, junk_emails: 0, new_unseen: 2, new_email_summaries: [{ id: 'e3', sender: 'Sender 3', subject: 'Subject 3' }, { id: 'e2', sender: 'Sender 2', subject: 'Subject 2' }] });
    await waitFor(() => expect(bridge.callsOf('send_notification')).toHaveLength(1));
    expect(bridge.callsOf('send_notification')[0].args).toEqual({ title: '2 new messages', body: 'Sender 3: Subject 3\nSender 2: Subject 2', emailId: 'e3' });
    fireEvent.click(screen.getByRole('button', { name: 'Settings' })); // elsewhere when it is clicked
    bridge.push('notification-clicked', { email_id: 'e3' });
    expect(await screen.findByText('Body 3')).toBeTruthy();
  });

  it('opens the composer for a reply, reply all, forward and a new message', async () => {
    const { bridge } = backEnd();
    await openInbox(bridge);
    fireEvent.click(await screen.findByText('Subject 1'));
    await screen.findByText('Body 1');
    // The composer takes the reader's place; Escape brings the message back.
    for (const key of ['r', 'a', 'f', 'c']) {
      fireEvent.keyDown(window, { key });
      await waitFor(() => expect(screen.queryByText('Body 1')).toBeNull());
      fireEvent.keyDown(window, { key: 'Escape' });
      expect(await screen.findByText('Body 1')).toBeTruthy();
    }
  });

  it('opens a draft in the composer to go on with it, not in the reader', async () => {
    const drafts = folder('f4', 'Drafts', { special: 'Drafts', path: 'Drafts' });
    const draft = mail(9, { folder_id: 'f4', subject: 'Unfinished', flags: { ...mail(9).flags, draft: true } });
    const { bridge, byFolder } = backEnd({ folders: [folder('f1', 'Inbox', { special: 'Inbox', path: 'INBOX' }), drafts] });
    byFolder.set('f4', [draft]);
    render(<App bridge={bridge} views={[]} />);
    fireEvent.click(await screen.findByRole('button', { name: /^Drafts/ }));
    fireEvent.click(await screen.findByText('Unfinished'));
    expect(await screen.findByRole('combobox', { name: 'To' })).toBeTruthy();
    expect((screen.getByLabelText('Subject') as HTMLInputElement).value).toBe('Unfinished');
    expect(screen.queryByRole('button', { name: 'Reply' })).toBeNull();

    // Sent (or kept again), the Drafts list shows what the back end now holds.
    byFolder.set('f4', []);
    const asked = bridge.callsOf('count_emails').length;
    bridge.push('draft-changed', null);
    await waitFor(() => expect(bridge.callsOf('count_emails').length).toBeGreaterThan(asked));
    await waitFor(() => expect(screen.queryByText('Unfinished')).toBeNull());
  });

  it('follows the user\'s own keys and lists them under ?', async () => {
    const { bridge } = backEnd();
    bridge.on('load_settings', () => ({ ...defaults(), custom_keybindings: { archive: 'y' } }));
    await openInbox(bridge);
    fireEvent.click(await screen.findByText('Subject 1'));
    fireEvent.keyDown(window, { key: 'e' });
    fireEvent.keyDown(window, { key: 'y' });
    await waitFor(() => expect(bridge.callsOf('archive_emails')).toHaveLength(1));
    fireEvent.keyDown(window, { key: '?' });
    const help = screen.getByRole('dialog', { name: 'Keyboard shortcuts' });
    expect(within(help).getByText('y')).toBeTruthy();
    expect(within(help).queryByText('e')).toBeNull();
  });

  it('leaves Enter on a button to the button', async () => {
    const { bridge } = backEnd();
    bridge.on('trigger_sync', () => ({ folders_synced: 0, emails_fetched: 0, junk_emails: 0 }));
    await openInbox(bridge);
    await screen.findByText('Subject 1');
    fireEvent.keyDown(screen.getByRole('button', { name: 'Sync now' }), { key: 'Enter' });
    await new Promise((r) => setTimeout(r, 20));
    expect(bridge.callsOf('get_email')).toHaveLength(0);
    fireEvent.keyDown(rows()[0], { key: 'Enter' });
    await waitFor(() => expect(bridge.callsOf('get_email').filter((c) => c.args.emailId === 'e1')).toHaveLength(1));
  });

  it('leaves keys typed into the search field to the field', async () => {
    const { bridge } = backEnd();
    await openInbox(bridge);
    fireEvent.click(await screen.findByText('Subject 1'));
    await screen.findByText('Body 1');
    const search = screen.getByRole('searchbox', { name: 'Search mail' });
    fireEvent.keyDown(window, { key: '/' });
    expect(document.activeElement).toBe(search);
    fireEvent.keyDown(search, { key: 'e' });
    fireEvent.keyDown(search, { key: '#' });
    expect(bridge.callsOf('archive_emails')).toHaveLength(0);
    expect(bridge.callsOf('delete_emails')).toHaveLength(0);
    // Escape leaves the field for the list, and the message stays open.
    fireEvent.keyDown(search, { key: 'Escape' });
    expect(document.activeElement).toBe(screen.getByRole('listbox', { name: 'Inbox' }));
    expect(screen.getByText('Body 1')).toBeTruthy();
  });
});

describe('when messages leave the list', () => {
  const reader = () => screen.getByRole('main', { name: 'Reading pane' });
  const triageBits = (bridge: FakeBridge) => bridge.on('get_email_category', () => 'personal').on('check_unsubscribe_header', () => null);

  it.each([
    ['j', 'Body 3'],
    ['k', 'Body 1'],
    ['#', 'Body 3'],
  ])('shows the message %s opens in the frame of the key: the rows beside the open one are read ahead', async (key, body) => {
    const { bridge } = backEnd();
    triageBits(bridge);
    await openInbox(bridge);
    fireEvent.click(await screen.findByText('Subject 2'));
    expect(await within(reader()).findByText('Body 2')).toBeTruthy();
    await waitFor(() => expect(bridge.callsOf('get_email').map((c) => c.args.emailId).sort()).toEqual(['e1', 'e2', 'e3']));
    await new Promise((r) => setTimeout(r, 0));
    // From here the back end is slow: only what was read ahead can show at once.
    bridge.on('get_email', () => new Promise<never>(() => undefined));
    fireEvent.keyDown(window, { key });
    expect(within(reader()).getByText(body)).toBeTruthy();
  });

  it('opens the next message after e and #, or the one before at the end', async () => {
    const { bridge } = backEnd();
    triageBits(bridge);
    await openInbox(bridge);
    fireEvent.click(await screen.findByText('Subject 2'));
    expect(await within(reader()).findByText('Body 2')).toBeTruthy();
    fireEvent.keyDown(window, { key: 'e' });
    expect(await within(reader()).findByText('Body 3')).toBeTruthy();
    await waitFor(() => expect(rowOf('e3').classList.contains('cursor')).toBe(true));
    fireEvent.keyDown(window, { key: '#' });
    expect(await within(reader()).findByText('Body 1')).toBeTruthy();
    await waitFor(() => expect(rows().map((r) => r.dataset.emailId)).toEqual(['e1']));
    // The reader's own Archive button does the same; with nothing left the reader says so.
    fireEvent.click(within(reader()).getByRole('button', { name: 'Archive' }));
    expect(await within(reader()).findByText('Select a message to read it.')).toBeTruthy();
  });

  it('lets a snoozed message go from the list and the reader, to a time of the user\'s own too', async () => {
    const { bridge } = backEnd();
    triageBits(bridge).on('snooze_email', () => null).on('snooze_email_until', () => null);
    await openInbox(bridge);
    fireEvent.click(await screen.findByText('Subject 1'));
    await within(reader()).findByText('Body 1');
    fireEvent.click(within(reader()).getByRole('button', { name: 'Snooze' }));
    fireEvent.click(screen.getByRole('menuitem', { name: /^In 5 minutes/ }));
    expect(await within(reader()).findByText('Body 2')).toBeTruthy();
    expect(bridge.callsOf('snooze_email')[0].args).toEqual({ emailId: 'e1', duration: '5m' });
    await waitFor(() => expect(rows().map((r) => r.dataset.emailId)).toEqual(['e2', 'e3']));
    fireEvent.click(within(reader()).getByRole('button', { name: 'Snooze' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Pick a date and time…' }));
    const dialog = await screen.findByRole('dialog', { name: 'Snooze until' });
    const field = within(dialog).getByRole('group', { name: 'Date and time' });
    const day = within(field).getByRole('combobox', { name: 'Day' }) as HTMLSelectElement;
    const time = within(field).getByRole('combobox', { name: 'Time' });
    // Today at midnight has passed (a time the list offers no more, set all the same).
    fireEvent.change(day, { target: { value: day.options[0]!.value } });
    fireEvent.change(time, { target: { value: '00:00' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Snooze' }));
    expect(within(dialog).getByRole('alert').textContent).toBe('Pick a time later than now.');
    const later = day.options[20]!.value;
    fireEvent.change(day, { target: { value: later } });
    fireEvent.change(time, { target: { value: '09:30' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Snooze' }));
    await waitFor(() => expect(bridge.callsOf('snooze_email_until')[0]?.args).toEqual({ emailId: 'e2', until: new Date(`${later}T09:30`).toISOString() }));
    expect(await within(reader()).findByText('Body 3')).toBeTruthy();
  });

  it('asks before blocking a sender and says what happens to their mail', async () => {
    const { bridge } = backEnd();
    triageBits(bridge).on('block_sender', (a) => ({ id: 'b1', address: a.address, account_id: 'a1', blocked_at: '2024-12-24T10:00:00Z' }));
    await openInbox(bridge);
    fireEvent.click(await screen.findByText('Subject 1'));
    await within(reader()).findByText('Body 1');
    fireEvent.click(within(reader()).getByRole('button', { name: 'Block sender s1@x.example' }));
    const ask = screen.getByRole('dialog', { name: 'Block s1@x.example?' });
    expect(ask.textContent).toContain('New mail from s1@x.example goes to the Trash as it arrives');
    expect(ask.textContent).toContain('already here stays where it is');
    fireEvent.click(within(ask).getByRole('button', { name: 'Cancel' }));
    expect(bridge.callsOf('block_sender')).toHaveLength(0);
    fireEvent.click(within(reader()).getByRole('button', { name: 'Block sender s1@x.example' }));
    fireEvent.click(within(screen.getByRole('dialog', { name: 'Block s1@x.example?' })).getByRole('button', { name: 'Block' }));
    await waitFor(() => expect(bridge.callsOf('block_sender')[0]?.args).toEqual({ address: 's1@x.example', accountId: 'a1' }));
  });

  it('shows several selected messages in the reader, with actions on all of them, and forgets them once they are gone', async () => {
    const { bridge } = backEnd({ inbox: [mail(1), mail(2), mail(3, { flags: { ...mail(3).flags, seen: false } }), mail(4)] });
    const list = await openInbox(bridge);
    fireEvent.click(await screen.findByText('Subject 1'));
    await within(reader()).findByText('Body 1');
    fireEvent.keyDown(list, { key: 'ArrowDown', shiftKey: true });
    fireEvent.keyDown(list, { key: 'ArrowDown', shiftKey: true });
    const pane = await within(reader()).findByRole('region', { name: '3 messages selected' });
    expect(within(pane).getAllByRole('listitem').map((li) => li.textContent)).toEqual([
      expect.stringContaining('Subject 1'), expect.stringContaining('Subject 2'), expect.stringContaining('Subject 3'),
    ]);
    fireEvent.click(within(pane).getByRole('button', { name: 'Mark all read' }));
    await waitFor(() => expect(bridge.callsOf('mark_emails_read').slice(-1)[0]?.args).toEqual({ emailIds: ['e1', 'e2', 'e3'], read: true }));
    expect(await within(pane).findByRole('button', { name: 'Mark all unread' })).toBeTruthy();
    fireEvent.click(within(pane).getByRole('button', { name: 'Archive' }));
    await waitFor(() => expect(rows().map((r) => r.dataset.emailId)).toEqual(['e4']));
    expect(screen.queryByText(/selected/)).toBeNull();
    await waitFor(() => expect(bridge.callsOf('count_emails').length).toBeGreaterThan(1)); // fetched again
    expect(screen.queryByText(/selected/)).toBeNull();
    expect(screen.queryByRole('region', { name: /selected/ })).toBeNull();
  });

  it('shows nothing of a folder whose account was deleted', async () => {
    let accounts = [account()];
    let folders = [folder('f1', 'Inbox', { special: 'Inbox', path: 'INBOX' })];
    const { bridge } = backEnd();
    bridge.on('list_accounts', () => accounts).on('list_all_folders', () => folders).on('refresh_folder_counts', () => folders)
      .on('delete_account', () => { accounts = []; folders = []; });
    await openInbox(bridge);
    fireEvent.click(await screen.findByText('Subject 1'));
    fireEvent.click(screen.getByRole('button', { name: 'Manage accounts' }));
    fireEvent.click(screen.getByRole('button', { name: 'Delete ada@example.org' }));
    fireEvent.click(within(screen.getByRole('dialog', { name: 'Delete ada@example.org?' })).getByRole('button', { name: 'Delete account' }));
    await waitFor(() => expect(rows()).toHaveLength(0));
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(screen.queryByText('Body 1')).toBeNull();
  });

  it('opens a message from another screen in its folder, with its row', async () => {
    const work = folder('f3', 'Work', { path: 'Work' });
    const { bridge, byFolder } = backEnd({ folders: [folder('f1', 'Inbox', { special: 'Inbox', path: 'INBOX' }), work] });
    byFolder.set('f3', [mail(8, { folder_id: 'f3' }), mail(9, { folder_id: 'f3' })]);
    triageBits(bridge);
    const other = { id: 'triage', label: 'triage.nav', icon: '', render: (ctx: { openEmail(id: string): void }) => <button type="button" onClick={() => ctx.openEmail('e9')}>A triage row</button> };
    render(<App bridge={bridge} views={[other]} />);
    fireEvent.click(await screen.findByRole('button', { name: /Triage/ }));
    fireEvent.click(await screen.findByRole('button', { name: 'A triage row' }));
    expect(await screen.findByRole('listbox', { name: 'Work' })).toBeTruthy();
    expect(await within(reader()).findByText('Body 9')).toBeTruthy();
    await waitFor(() => expect(rowOf('e9').classList.contains('cursor')).toBe(true));
  });
});

describe('the menus of a right click', () => {
  it('offers a message\'s actions at the pointer, for the whole selection when the row is in it', async () => {
    const { bridge } = backEnd();
    bridge.on('list_signatures', () => []).on('list_templates', () => []);
    await openInbox(bridge);
    await screen.findByText('Subject 2');
    fireEvent.contextMenu(rowOf('e2'), { clientX: 50, clientY: 60 });
    let menu = screen.getByRole('menu', { name: 'Message actions' });
    expect(within(menu).getAllByRole('menuitem').map((m) => m.textContent)).toEqual([
      'Reply', 'Reply all', 'Forward', 'Mark unread', 'Star', 'Snooze›', 'Move to…', 'Archive', 'Delete',
    ]);
    expect(document.activeElement).toBe(within(menu).getByRole('menuitem', { name: 'Reply' }));
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();

    fireEvent.click(rowOf('e1'));
    fireEvent.click(rowOf('e3'), { ctrlKey: true });
    fireEvent.contextMenu(rowOf('e3'), { clientX: 50, clientY: 60 });
    menu = screen.getByRole('menu', { name: 'Actions on 2 messages' });
    fireEvent.click(within(menu).getByRole('menuitem', { name: 'Snooze' }));
    expect(within(screen.getByRole('menu', { name: 'Snooze' })).getByRole('menuitem', { name: 'Pick a date and time…' })).toBeTruthy();
    fireEvent.click(screen.getByRole('menuitem', { name: /Back/ }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Archive' }));
    await waitFor(() => expect(bridge.callsOf('archive_emails')[0]?.args).toEqual({ emailIds: ['e1', 'e3'] }));
    await waitFor(() => expect(rows().map((r) => r.dataset.emailId)).toEqual(['e2']));
  });

  it('opens a folder\'s own menu on a right click, and none of the web view\'s elsewhere', async () => {
    const { bridge } = backEnd();
    render(<App bridge={bridge} views={[]} />);
    const work = await screen.findByRole('button', { name: /^Work/ });
    expect(fireEvent.contextMenu(work)).toBe(false); // the web view's menu refused
    expect(screen.getByRole('menu', { name: 'Folder actions for Work' })).toBeTruthy();
    expect(fireEvent.contextMenu(document.querySelector('.statusbar')!)).toBe(false);
    expect(fireEvent.contextMenu(screen.getByRole('searchbox', { name: 'Search mail' }))).toBe(true); // cut, copy, paste stay
  });
});

describe('moving without the mouse', () => {
  it('opens the picker with v, narrows it as the user types, and moves to the first match on Enter', async () => {
    const { bridge, byFolder } = backEnd();
    bridge.on('list_folders', () => [
      folder('f3', 'Work', { path: 'Work' }),
      folder('f1', 'Inbox', { special: 'Inbox', path: 'INBOX' }),
      folder('f4', 'Receipts', { path: 'Work/Receipts' }),
      folder('f2', 'Trash', { special: 'Trash', path: 'Trash' }),
    ]);
    await openInbox(bridge);
    await screen.findByText('Subject 3');
    fireEvent.keyDown(window, { key: 'j' });
    fireEvent.keyDown(window, { key: 'v' });
    const dialog = await screen.findByRole('dialog', { name: 'Move 1 to' });
    expect(bridge.callsOf('list_folders')[0]?.args).toEqual({ accountId: 'a1' });
    // The folder the message is in is no choice; special folders come first.
    await waitFor(() => expect(within(dialog).getAllByRole('button').map((b) => b.textContent)).toEqual(['Trash', 'Work', 'Receipts Work/Receipts', 'Cancel']));
    const field = within(dialog).getByLabelText('Folder');
    expect(document.activeElement).toBe(field);
    fireEvent.input(field, { target: { value: 'RECE' } });
    fireEvent.submit(field.closest('form')!);
    await waitFor(() => expect(bridge.callsOf('move_emails')[0]?.args).toEqual({ emailIds: ['e2'], targetFolderId: 'f4' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    await waitFor(() => expect(rows().map((r) => r.dataset.emailId)).toEqual(['e1', 'e3']));
    expect(byFolder.get('f4')!.map((e) => e.id)).toEqual(['e2']);
  });

  it('says so when nothing matches, and moves nothing', async () => {
    const { bridge } = backEnd();
    bridge.on('list_folders', () => [folder('f3', 'Work', { path: 'Work' })]);
    await openInbox(bridge);
    await screen.findByText('Subject 3');
    fireEvent.keyDown(window, { key: 'v' });
    const dialog = await screen.findByRole('dialog', { name: 'Move 1 to' });
    const field = within(dialog).getByLabelText('Folder');
    fireEvent.input(field, { target: { value: 'nowhere' } });
    expect(await within(dialog).findByText('No folder of this account matches.')).toBeTruthy();
    fireEvent.submit(field.closest('form')!);
    fireEvent.keyDown(field, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(bridge.callsOf('move_emails')).toHaveLength(0);
  });
});

describe('the account menu', () => {
  it('syncs one account and reads its folder list again, showing the server\'s folders', async () => {
    const { bridge } = backEnd();
    bridge.on('trigger_sync_account', () => ({ folders_synced: 3, emails_fetched: 7, junk_emails: 0 }));
    bridge.on('refresh_folders', () => [folder('f1', 'Inbox', { special: 'Inbox', path: 'INBOX' }), folder('f9', 'Projects', { path: 'Projects' })]);
    render(<App bridge={bridge} views={[]} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Account actions for ada@example.org' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Sync this account' }));
    expect(await screen.findByText('ada@example.org synced: 7 new messages in 3 folders.')).toBeTruthy();
    expect(bridge.callsOf('trigger_sync_account')[0]?.args).toEqual({ accountId: 'a1' });
    fireEvent.click(screen.getByRole('button', { name: 'Account actions for ada@example.org' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Look for new folders' }));
    await waitFor(() => expect([...document.querySelectorAll<HTMLElement>('[data-folder-id]')].map((li) => li.dataset.folderId)).toEqual(['f1', 'f9']));
  });

  it('shows the back end\'s text when the account cannot be synced', async () => {
    const { bridge } = backEnd();
    bridge.on('trigger_sync_account', () => { throw new Error('Authentication failed: LOGIN refused'); });
    render(<App bridge={bridge} views={[]} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Account actions for ada@example.org' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Sync this account' }));
    expect((await screen.findAllByText(/Authentication failed: LOGIN refused/)).length).toBeGreaterThan(0);
  });
});

describe('a failed account sync', () => {
  it('leaves no "Syncing…" behind in the status bar', async () => {
    const { bridge } = backEnd();
    bridge.on('trigger_sync_account', () => {
      bridge.push('sync-status', { status: 'syncing', account: 'ada@example.org' });
      throw new Error('IMAP: authentication error: no response: [AUTHENTICATIONFAILED] Authentication failed.');
    });
    render(<App bridge={bridge} views={[]} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Account actions for ada@example.org' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Sync this account' }));
    expect(await screen.findByText('Sync failed: The server refused the user name or password.')).toBeTruthy();
    expect(screen.queryByText('Syncing ada@example.org…')).toBeNull();
  });

  it('shows the server’s text once, behind Details, and the failure in plain words', async () => {
    const { bridge } = backEnd();
    const text = 'IMAP: authentication error: no response: [AUTHENTICATIONFAILED] Authentication failed. (0.001 + 0.000 secs)';
    bridge.on('trigger_sync_account', () => {
      throw new Error(text);
    });
    render(<App bridge={bridge} views={[]} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Account actions for ada@example.org' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Sync this account' }));
    const banner = (await screen.findByText('That did not work: The server refused the user name or password.')).closest('[role=alert]')!;
    expect(within(banner as HTMLElement).getByText('Details')).toBeTruthy();
    expect(document.body.textContent!.split('[AUTHENTICATIONFAILED]').length - 1).toBe(1);
    expect(banner.textContent).toContain(text);
    expect(document.querySelector('.statusbar')!.textContent).not.toContain('[AUTHENTICATIONFAILED]');
  });
});

describe('the next start', () => {
  it('opens the folder and the message that were open', async () => {
    const work = folder('f3', 'Work', { path: 'Work' });
    const first = backEnd();
    first.byFolder.set('f3', [mail(4, { folder_id: 'f3' }), mail(5, { folder_id: 'f3' })]);
    render(<App bridge={first.bridge} views={[]} />);
    fireEvent.click(await screen.findByRole('button', { name: /^Work/ }));
    fireEvent.click(await screen.findByText('Subject 5'));
    expect(await screen.findByText('Body 5')).toBeTruthy();
    cleanup(); // the program ends

    const again = backEnd();
    again.byFolder.set('f3', [mail(4, { folder_id: 'f3' }), mail(5, { folder_id: 'f3' })]);
    render(<App bridge={again.bridge} views={[]} />);
    expect(await screen.findByRole('listbox', { name: work.name })).toBeTruthy();
    expect(await screen.findByText('Body 5')).toBeTruthy();
    expect(again.bridge.callsOf('list_emails').every((c) => c.args.folderId === 'f3')).toBe(true);
  });

  it('starts on the inbox when the folder kept is gone, and opens no message that is gone', async () => {
    window.localStorage.setItem('wrenfold.place.list', 'f9');
    window.localStorage.setItem('wrenfold.place.open', 'e404');
    const { bridge } = backEnd();
    bridge.on('get_email', (a) => {
      if (a.emailId === 'e404') throw new Error('not found');
      return mail(Number(String(a.emailId).slice(1)));
    });
    render(<App bridge={bridge} views={[]} />);
    expect(await screen.findByRole('listbox', { name: 'Inbox' })).toBeTruthy();
    await waitFor(() => expect(window.localStorage.getItem('wrenfold.place.open')).toBeNull());
    expect(screen.getByText('Select a message to read it.')).toBeTruthy();
  });

  it('brings back a composer that was open when the program ended, with its draft', async () => {
    const drafts = folder('f4', 'Drafts', { special: 'Drafts', path: 'Drafts' });
    const draft = mail(9, { folder_id: 'f4', subject: 'Half written', flags: { ...mail(9).flags, draft: true }, body_fetched: true, body_text: 'So far', body_html: '<p>So far</p>' });
    const { bridge } = backEnd({ folders: [folder('f1', 'Inbox', { special: 'Inbox', path: 'INBOX' }), drafts] });
    bridge.on('get_email', (a) => (a.emailId === 'e9' ? draft : mail(Number(String(a.emailId).slice(1))))).on('list_templates', () => []).on('list_signatures', () => []).on('save_draft', () => null);
    // As the composer left it while it was open.
    window.localStorage.setItem('wrenfold.place.composer', 'e9');
    render(<App bridge={bridge} views={[]} />);
    await waitFor(() => expect((screen.getByRole('textbox', { name: 'Subject' }) as HTMLInputElement).value).toBe('Half written'));
    expect(screen.getByRole('textbox', { name: 'Message' }).innerHTML).toContain('So far');
    // Closed by the user: the next start has no composer to bring back.
    fireEvent.keyDown(window, { key: 'Escape' });
    await waitFor(() => expect(window.localStorage.getItem('wrenfold.place.composer')).toBeNull());
  });

  it('keeps the draft of the composer open now for the next start', async () => {
    const { bridge } = backEnd();
    bridge.on('list_templates', () => []).on('list_signatures', () => []);
    await openInbox(bridge);
    fireEvent.keyDown(window, { key: 'c' });
    await screen.findByRole('textbox', { name: 'Subject' });
    const kept = window.localStorage.getItem('wrenfold.place.composer');
    expect(kept).toMatch(/^[0-9a-f-]{36}$/);
  });
});

describe('search', () => {
  it('goes back to the folder when the search is cleared', async () => {
    const { bridge } = backEnd();
    bridge.on('search_emails', () => ({ emails: [mail(7)], incomplete: false }));
    await openInbox(bridge);
    const box = screen.getByRole('searchbox', { name: 'Search mail' });
    fireEvent.input(box, { target: { value: 'x' } });
    expect(await screen.findByRole('listbox', { name: 'Results for “x”' })).toBeTruthy();
    fireEvent.input(box, { target: { value: '' } });
    expect(await screen.findByRole('listbox', { name: 'Inbox' })).toBeTruthy();
  });

  it('asks at once as the user types, one search at a time: the words typed while one is on its way go as one', async () => {
    const { bridge } = backEnd();
    const first = deferred<SearchAnswer>();
    bridge.on('search_emails', (a) => (a.query === 'i' ? first.promise : { emails: [mail(7, { subject: `Found ${a.query}` })], incomplete: false }));
    render(<App bridge={bridge} views={[]} />);
    const box = await screen.findByRole('searchbox', { name: 'Search mail' });
    for (const v of ['i', 'in', 'inv', 'invoice']) fireEvent.input(box, { target: { value: v } });
    expect(bridge.callsOf('search_emails').map((c) => c.args)).toEqual([{ query: 'i', limit: 500 }]);
    await act(async () => first.resolve({ emails: [mail(9, { subject: 'Found i' })], incomplete: false }));
    expect(await screen.findByText('Found invoice')).toBeTruthy();
    expect(bridge.callsOf('search_emails').map((c) => c.args.query)).toEqual(['i', 'invoice']);
    expect(screen.queryByText('Found i')).toBeNull(); // overtaken: never shown
    expect(screen.getByRole('listbox', { name: 'Results for “invoice”' })).toBeTruthy();
  });

  it('says in the head of the results when the index may still lack changes', async () => {
    const { bridge } = backEnd();
    bridge.on('search_emails', (a) => ({ emails: [mail(7, { subject: `Found ${a.query}` })], incomplete: a.query === 'first' }));
    await openInbox(bridge);
    const box = screen.getByRole('searchbox', { name: 'Search mail' });
    const note = 'Results may be incomplete: the index is catching up.';
    fireEvent.input(box, { target: { value: 'first' } });
    expect(await screen.findByText('Found first')).toBeTruthy();
    expect(screen.getByText(note)).toBeTruthy();
    fireEvent.input(box, { target: { value: 'second' } });
    expect(await screen.findByText('Found second')).toBeTruthy();
    expect(screen.queryByText(note)).toBeNull();
  });

  it('says in the head how many messages match beyond the list and how many were searched by their headers only', async () => {
    const { bridge } = backEnd();
    const found = Array.from({ length: 3 }, (_, i) => mail(20 + i));
    bridge.on('search_emails', () => ({ emails: found, incomplete: false }));
    let coverage = { matches: 1234, searched: 3000, headers_only: 2400 };
    bridge.on('search_coverage', () => coverage);
    render(<App bridge={bridge} views={[]} />);
    const box = await screen.findByRole('searchbox', { name: 'Search mail' });
    fireEvent.input(box, { target: { value: 'weekly' } });
    expect(await screen.findByText('The newest 3 of 1,234 messages')).toBeTruthy();
    expect(screen.getByRole('note').textContent).toBe(
      '2,400 of the 3,000 messages were searched by their headers only: their text is not downloaded yet.',
    );
    expect(bridge.callsOf('search_coverage').map((c) => c.args)).toEqual([{ query: 'weekly' }]);
    coverage = { matches: 3, searched: 3000, headers_only: 0 };
    fireEvent.input(box, { target: { value: 'from:ann' } });
    await waitFor(() => expect(bridge.callsOf('search_coverage')).toHaveLength(2));
    expect(await screen.findByText('3 messages')).toBeTruthy();
    expect(screen.queryByRole('note')).toBeNull();
  });

  it('empties the search field when another folder is chosen from the results', async () => {
    const { bridge } = backEnd();
    bridge.on('search_emails', () => ({ emails: [mail(7)], incomplete: false }));
    await openInbox(bridge);
    const box = screen.getByRole('searchbox', { name: 'Search mail' }) as HTMLInputElement;
    fireEvent.input(box, { target: { value: 'weekly' } });
    expect(await screen.findByRole('listbox', { name: 'Results for “weekly”' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /^Inbox/ }));
    expect(await screen.findByRole('listbox', { name: 'Inbox' })).toBeTruthy();
    expect(box.value).toBe('');
  });

  it('runs the advanced filters', async () => {
    const { bridge } = backEnd();
    bridge.on('search_emails_advanced', () => ({ emails: [mail(8)], incomplete: false }));
    render(<App bridge={bridge} views={[]} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Filters' }));
    const form = screen.getByRole('form', { name: 'Search with filters' });
    fireEvent.input(within(form).getByLabelText('From'), { target: { value: 'bob@x.example' } });
    fireEvent.click(within(form).getByLabelText('Unread only'));
    fireEvent.submit(form);
    expect(await screen.findByText('Subject 8')).toBeTruthy();
    expect(bridge.callsOf('search_emails_advanced')[0].args).toEqual({ filters: { from: 'bob@x.example', isUnread: true }, limit: 500 });
  });

  it('rebuilds the search index from the filters and says how it went', async () => {
    const { bridge } = backEnd();
    let answer: () => number = () => 42;
    bridge.on('reindex_search', () => answer());
    render(<App bridge={bridge} views={[]} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Filters' }));
    const form = screen.getByRole('form', { name: 'Search with filters' });
    fireEvent.click(within(form).getByRole('button', { name: 'Rebuild the search index' }));
    expect(await within(form).findByText('The search index was rebuilt: 42 messages.')).toBeTruthy();
    answer = () => { throw new Error('Search index is not initialized'); };
    fireEvent.click(within(form).getByRole('button', { name: 'Rebuild the search index' }));
    expect(await within(form).findByText('Rebuilding the search index failed: Search index is not initialized')).toBeTruthy();
    expect(bridge.callsOf('reindex_search')).toHaveLength(2);
  });
});

describe('the status bar', () => {
  it('names each account a sync of every account could not sync, and why', async () => {
    const { bridge } = backEnd();
    bridge.on('trigger_sync', () => ({
      folders_synced: 9, emails_fetched: 3000, junk_emails: 0,
      failed_accounts: [
        { account_id: 'a2', email: 'bob@example.org', error: 'IMAP: authentication error: no response: [AUTHENTICATIONFAILED] Authentication failed.', sign_in_again: true },
        { account_id: 'a3', email: 'cy@example.org', error: 'IMAP: connection error: connection refused', sign_in_again: false },
      ],
    }));
    render(<App bridge={bridge} views={[]} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Sync now' }));
    expect((await screen.findByRole('alert')).textContent).toBe(
      'Fetched 3000 messages in 9 folders. These accounts were not synced: bob@example.org needs you to sign in again ' +
        '(IMAP: authentication error: no response: [AUTHENTICATIONFAILED] Authentication failed.); ' +
        'cy@example.org (IMAP: connection error: connection refused).',
    );
  });

  it('says the server cannot be reached while it is down, and again what the sync did once it is back', async () => {
    const { bridge } = backEnd();
    render(<App bridge={bridge} views={[]} />);
    await screen.findByRole('button', { name: /^Inbox/ });
    const line = () => document.querySelector('.statusbar [role=status]')!.textContent;
    bridge.push('sync-status', { status: 'syncing', account: 'ada@example.org' });
    bridge.push('sync-status', { status: 'error', message: 'Sync failed for ada@example.org: IMAP: connection error: connection refused' });
    bridge.push('account-health-changed', { account_id: 'a1', state: { Degraded: { since: '2024-12-24T13:00:00Z', attempts: 1, last_error: 'TcpDrop' } }, last_successful_sync: null });
    bridge.push('sync-status', { status: 'completed', folders: 0, emails: 0, junk_emails: 0, new_unseen: 0, new_email_summaries: [] });
    await waitFor(() => expect(line()).toBe('The server of ada@example.org cannot be reached: Connection trouble: the connection dropped'));
    bridge.push('account-health-changed', { account_id: 'a1', state: 'Connected', last_successful_sync: null });
    await waitFor(() => expect(line()).toBe('Sync failed for ada@example.org: IMAP: connection error: connection refused'));
    bridge.push('sync-status', { status: 'syncing', account: 'ada@example.org' });
    bridge.push('sync-status', { status: 'completed', folders: 9, emails: 2, junk_emails: 0, new_unseen: 2, new_email_summaries: [] });
    // It says when the sync ended, not its counts.
    await waitFor(() => expect(line()).toMatch(/^Last synced at \d{1,2}:\d{2}( [AP]M)?$/));
  });

  it('closes the server queue with Escape and leaves the composer under it open', async () => {
    const { bridge } = backEnd();
    bridge.on('list_signatures', () => []).on('list_templates', () => []);
    render(<App bridge={bridge} views={[]} />);
    await screen.findByRole('button', { name: /^Inbox/ });
    fireEvent.keyDown(window, { key: 'c' });
    const composer = await screen.findByRole('form', { name: 'New message' });
    fireEvent.click(screen.getByRole('button', { name: 'Server queue' }));
    const panel = screen.getByRole('region', { name: 'Changes on their way to the server' });
    expect(document.activeElement).toBe(panel);
    fireEvent.keyDown(panel, { key: 'Escape' });
    expect(screen.queryByRole('region', { name: 'Changes on their way to the server' })).toBeNull();
    expect(composer.isConnected).toBe(true);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Server queue' }));
  });

  it('syncs on demand and shows the server queue when asked', async () => {
    const { bridge } = backEnd();
    bridge.on('trigger_sync', () => ({ folders_synced: 3, emails_fetched: 12, junk_emails: 0 }));
    render(<App bridge={bridge} views={[]} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Sync now' }));
    expect(await screen.findByText('Fetched 12 messages in 3 folders.')).toBeTruthy();
    bridge.push('bucket-status', [{
      account_id: 'a1', account_email: 'ada@example.org', worker_state: { state: 'executing', op: 'Move 2 messages' },
      queue_depth: 1, completed: 4, failed: 1, queued_ops: [{ op: 'Star 1 message', priority: 'User' }],
      recent_ops: [{ op: 'Delete', success: false, error: 'NO [CANNOT]', timestamp_ms: 0 }],
    }]);
    expect(await screen.findByText('1 change waiting to reach the server')).toBeTruthy();
    expect(screen.queryByText('Star 1 message')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Server queue' }));
    const panel = screen.getByRole('region', { name: 'Changes on their way to the server' });
    expect(within(panel).getByText('Now: Move 2 messages')).toBeTruthy();
    expect(within(panel).getByText('Star 1 message')).toBeTruthy();
    expect(within(panel).getByText('Failed: Delete: NO [CANNOT]')).toBeTruthy();
  });

  it('tells a change the server refused once, keeps it in the queue and drops it there', async () => {
    const { bridge } = backEnd();
    bridge.on('drop_failed_operation', () => null);
    render(<App bridge={bridge} views={[]} />);
    await screen.findByRole('button', { name: 'Sync now' });
    const refused = { entry_id: 'op-2', op: 'CreateFolder Archive/2026', error: "CREATE failed: [CANNOT] Name must not have '/' characters" };
    // Refused in an earlier run: listed, not told again.
    const earlier = { entry_id: 'op-1', op: 'DeleteFolder Old', error: 'DELETE failed: [NONEXISTENT]' };
    const status = (failed: typeof refused[]) => [{
      account_id: 'a1', account_email: 'ada@example.org', worker_state: { state: 'idle' as const }, queue_depth: 0, completed: 0, failed: 1, queued_ops: [],
      recent_ops: [{ op: refused.op, success: false, error: refused.error, timestamp_ms: 1, entry_id: 'op-2' }],
      failed_ops: failed,
    }];
    bridge.push('bucket-status', status([refused, earlier]));
    const told = "The server refused Create folder · Archive/2026: CREATE failed: [CANNOT] Name must not have '/' characters";
    expect((await screen.findByText(told)).getAttribute('role')).toBe('alert');
    expect(screen.queryByText(/The server refused Delete folder/)).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Server queue' }));
    expect(screen.queryByText(told)).toBeNull();
    const panel = screen.getByRole('region', { name: 'Changes on their way to the server' });
    expect(within(panel).getByText("Failed: Create folder · Archive/2026: CREATE failed: [CANNOT] Name must not have '/' characters")).toBeTruthy();
    expect(within(panel).getByText('Failed: Delete folder · Old: DELETE failed: [NONEXISTENT]')).toBeTruthy();
    // The same status again tells nothing a second time.
    bridge.push('bucket-status', status([refused, earlier]));
    await waitFor(() => expect(screen.queryByText(told)).toBeNull());

    fireEvent.click(within(panel).getByRole('button', { name: 'Drop Create folder · Archive/2026 from the queue' }));
    await waitFor(() => expect(bridge.callsOf('drop_failed_operation')[0]?.args).toEqual({ entryId: 'op-2' }));
    // Dropped: the queue no longer holds it, though its attempt is still among the recent ones.
    bridge.push('bucket-status', status([earlier]));
    await waitFor(() => expect(within(panel).queryByText(/Failed: Create folder/)).toBeNull());
    expect(within(panel).getByText('Failed: Delete folder · Old: DELETE failed: [NONEXISTENT]')).toBeTruthy();
  });
});

describe('a key in a long list', () => {
  // The rows the page diffs (by their message) while `during` runs and what it set off settles.
  async function rowsDiffed(during: () => Promise<void>): Promise<string[]> {
    const seen = new Set<string>();
    const before = options.diffed;
    options.diffed = (vnode) => {
      const p = vnode.props as Record<string, unknown>;
      if (vnode.type === 'div' && p.role === 'option' && typeof p['data-email-id'] === 'string') seen.add(p['data-email-id']);
      before?.(vnode);
    };
    try {
      await during();
      await new Promise((r) => setTimeout(r, 50));
    } finally {
      options.diffed = before;
    }
    return [...seen].sort();
  }

  it.each([
    ['j', 'e6', 'Body 6'],
    ['k', 'e4', 'Body 4'],
  ])('renders again only the two rows %s moves the open message between', async (key, next, body) => {
    const { bridge } = backEnd({ count: 40 });
    await openInbox(bridge);
    await screen.findByText('Subject 12');
    fireEvent.click(rowOf('e5'));
    expect(await screen.findByText('Body 5')).toBeTruthy();
    await new Promise((r) => setTimeout(r, 50));
    const diffed = await rowsDiffed(async () => {
      fireEvent.keyDown(window, { key });
      expect(await screen.findByText(body)).toBeTruthy();
    });
    expect(diffed).toEqual(['e5', next].sort());
    expect(rowOf(next).classList.contains('cursor')).toBe(true);
    expect(rowOf(next).classList.contains('open')).toBe(true);
    expect(rowOf('e5').classList.contains('open')).toBe(false);
  });
});
