// The window driven by keys alone: what one key leaves behind must not undo the next.
import { describe, expect, it, vi } from 'vitest';
import { act, configure, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { FakeBridge } from '../bridge/fake';
import { App } from './App';
import { DEFAULT_SETTINGS } from '../settings/schema';
import { account, deferred, folder, mail } from '../mail/testing';

configure({ asyncUtilTimeout: 5000 });
vi.setConfig({ testTimeout: 30_000 });

const settle = (ms: number) => act(() => new Promise<void>((r) => setTimeout(r, ms)));

function backEnd() {
  const inbox = folder('f1', 'Inbox', { special: 'Inbox', path: 'INBOX' });
  const list = [mail(1), mail(2, { subject: 'The walrus', body_text: 'About walruses' })];
  const removedDraft = deferred<null>();
  const bridge = new FakeBridge()
    .on('list_accounts', () => [account()])
    .on('list_all_folders', () => [inbox])
    .on('refresh_folder_counts', () => [inbox])
    .on('load_settings', () => ({ ...DEFAULT_SETTINGS, undo_send_delay_seconds: 0 }))
    .on('count_emails', () => list.length)
    .on('list_emails', (a) => (Number(a.offset) === 0 ? list : []))
    .on('get_email', (a) => {
      const found = list.find((e) => e.id === a.emailId);
      if (!found) throw new Error('not found');
      return found;
    })
    .on('mark_emails_read', () => null)
    .on('search_emails', (a) => ({ emails: list.filter((e) => e.subject.toLowerCase().includes(String(a.query))), incomplete: false }))
    .on('list_templates', () => [])
    .on('list_signatures', () => [])
    .on('search_contacts', () => [])
    .on('save_draft', () => null)
    // The sent message's draft goes slowly: the reply's composer is still closing.
    .on('delete_draft', () => removedDraft.promise)
    .on('send_email_with_delay', () => 'pending-1');
  return { bridge, removedDraft };
}

async function start(bridge: FakeBridge) {
  render(<App bridge={bridge} views={[]} />);
  await screen.findByText('Subject 1');
  return screen.getByRole('searchbox', { name: 'Search mail' });
}
const composerOpen = () => screen.queryByRole('combobox', { name: 'To' }) !== null;

describe('keys in a row', () => {
  it('keeps a composer opened with c while the sent reply before it is still closing', async () => {
    const { bridge, removedDraft } = backEnd();
    await start(bridge);
    fireEvent.keyDown(window, { key: 'Enter' });
    await screen.findByText('Body 1');
    fireEvent.keyDown(window, { key: 'r' });
    const body = await screen.findByRole('textbox', { name: 'Message' });
    fireEvent.keyDown(body, { key: 'Enter', ctrlKey: true });
    await waitFor(() => expect(bridge.callsOf('delete_draft')).toHaveLength(1));
    fireEvent.keyDown(window, { key: 'c' });
    await waitFor(() => expect(composerOpen()).toBe(true));
    await act(async () => removedDraft.resolve(null));
    await settle(50);
    expect(composerOpen()).toBe(true);
    expect(screen.getByRole('form', { name: 'New message' })).toBeTruthy();
  });

  it.each([
    ['Escape', (search: HTMLElement) => fireEvent.keyDown(search, { key: 'Escape' }), 'Inbox'],
    ['Tab', (search: HTMLElement) => act(() => search.blur()), 'Results for “walrus”'],
  ])('asks for the words at once, and c after %s leaves the field keeps its composer', async (_, leave, list) => {
    const { bridge } = backEnd();
    const search = await start(bridge);
    fireEvent.keyDown(window, { key: '/' });
    expect(document.activeElement).toBe(search);
    fireEvent.input(search, { target: { value: 'walrus' } });
    expect(bridge.callsOf('search_emails').map((c) => c.args.query)).toEqual(['walrus']);
    leave(search);
    expect(document.activeElement).not.toBe(search);
    fireEvent.keyDown(window, { key: 'c' });
    await waitFor(() => expect(composerOpen()).toBe(true));
    await settle(300);
    expect(composerOpen()).toBe(true);
    expect(bridge.callsOf('search_emails')).toHaveLength(1);
    expect(await screen.findByRole('listbox', { name: list })).toBeTruthy();
  });

  it('keeps the message being written when a search fills the list', async () => {
    const { bridge } = backEnd();
    const search = await start(bridge);
    fireEvent.keyDown(window, { key: 'c' });
    await waitFor(() => expect(composerOpen()).toBe(true));
    fireEvent.input(screen.getByRole('textbox', { name: 'Subject' }), { target: { value: 'Half written' } });
    search.focus();
    fireEvent.input(search, { target: { value: 'walrus' } });
    expect(await screen.findByRole('listbox', { name: 'Results for “walrus”' })).toBeTruthy();
    expect((screen.getByRole('textbox', { name: 'Subject' }) as HTMLInputElement).value).toBe('Half written');
  });

  it('clears the search on Escape in the search field, with or without results: the field empties and the list searched from comes back', async () => {
    const { bridge } = backEnd();
    const search = await start(bridge);
    for (const words of ['walrus', 'nothing like it']) {
      search.focus();
      fireEvent.input(search, { target: { value: words } });
      await waitFor(() => expect(bridge.callsOf('search_emails').slice(-1)[0]?.args.query).toBe(words));
      await waitFor(() => expect(screen.queryByRole('listbox', { name: 'Inbox' })).toBeNull());
      // Prevented: the engine's own Escape would only empty the field.
      expect(fireEvent.keyDown(search, { key: 'Escape' })).toBe(false);
      expect(document.activeElement).not.toBe(search);
      expect((search as HTMLInputElement).value).toBe('');
      expect(await screen.findByRole('listbox', { name: 'Inbox' })).toBeTruthy();
    }
    expect(bridge.callsOf('search_emails').map((c) => c.args.query)).toEqual(['walrus', 'nothing like it']);
  });
});

describe('Escape', () => {
  it('goes back step by step from the results: the message open, the results, to the list searched from', async () => {
    const { bridge } = backEnd();
    const search = await start(bridge);
    fireEvent.keyDown(window, { key: '/' });
    fireEvent.input(search, { target: { value: 'walrus' } });
    fireEvent.submit(search.closest('form')!);
    const results = await screen.findByRole('listbox', { name: 'Results for “walrus”' });
    await screen.findByText('The walrus');
    act(() => results.focus());
    fireEvent.keyDown(window, { key: 'Enter' });
    await screen.findByText('About walruses');
    fireEvent.keyDown(window, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByText('About walruses')).toBeNull());
    expect(screen.getByRole('listbox', { name: 'Results for “walrus”' })).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(await screen.findByRole('listbox', { name: 'Inbox' })).toBeTruthy();
    expect((search as HTMLInputElement).value).toBe('');
    await settle(300);
    expect(bridge.callsOf('search_emails').map((c) => c.args.query)).toEqual(['walrus']);
    // Nothing further back: Escape is left alone.
    expect(fireEvent.keyDown(window, { key: 'Escape' })).toBe(true);
  });
});

describe('focus', () => {
  it.each([
    ['sent', (body: HTMLElement) => fireEvent.keyDown(body, { key: 'Enter', ctrlKey: true })],
    ['closed with Escape', (body: HTMLElement) => fireEvent.keyDown(body, { key: 'Escape' })],
  ])('goes back to the list once the composer is %s, so the keys go on from there', async (_, finish) => {
    const { bridge, removedDraft } = backEnd();
    removedDraft.resolve(null);
    await start(bridge);
    const list = screen.getByRole('listbox', { name: 'Inbox' });
    fireEvent.keyDown(window, { key: 'r' });
    const body = await screen.findByRole('textbox', { name: 'Message' });
    body.focus();
    finish(body);
    await waitFor(() => expect(screen.queryByRole('textbox', { name: 'Message' })).toBeNull());
    expect(document.activeElement).toBe(list);
  });
});

describe('the help', () => {
  // Each row of a list of the help: its keys as shown, and what they do.
  const entries = (list: HTMLElement) =>
    [...list.querySelectorAll('dt')].map((dt) => [[...dt.querySelectorAll('kbd')].map((k) => k.textContent).join(' ') || dt.textContent, dt.nextElementSibling?.textContent]);

  it('lists the keys as the user’s own have made them, and those of the list and the composer', async () => {
    const { bridge } = backEnd();
    bridge.on('load_settings', () => ({ ...DEFAULT_SETTINGS, custom_keybindings: { archive: 'j', search: 'Ctrl+K' } }));
    bridge.on('archive_emails', () => null);
    await start(bridge);
    await waitFor(() => expect(bridge.callsOf('load_settings')).toHaveLength(1));
    fireEvent.keyDown(window, { key: '?' });
    const help = screen.getByRole('dialog', { name: 'Keyboard shortcuts' });
    expect(document.activeElement).toBe(within(help).getByRole('button', { name: 'Close' }));
    const everywhere = entries(within(help).getByLabelText('Anywhere in the mail view'));
    expect(everywhere).toEqual(
      expect.arrayContaining([
        ['no key', 'Next message'],
        ['j', 'Archive'],
        ['Ctrl+K', 'Search'],
        ['# Delete', 'Delete'],
        ['Esc', 'Back / close'],
        ['?', 'Show this list'],
        ['v', 'Move to a folder'],
      ]),
    );
    expect(everywhere).toHaveLength(16);
    expect(entries(within(help).getByLabelText('In the composer'))).toContainEqual(['Ctrl+Enter', 'Send']);
    expect(entries(within(help).getByLabelText('In the message list'))).toContainEqual(['↑ ↓', 'Move the cursor']);
    // Keys do not reach the list behind the help; Escape closes it.
    fireEvent.keyDown(document.activeElement!, { key: 'j' });
    expect(bridge.callsOf('archive_emails')).toHaveLength(0);
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    // The keys do what the help says.
    fireEvent.keyDown(window, { key: 'k', ctrlKey: true });
    expect(document.activeElement).toBe(screen.getByRole('searchbox', { name: 'Search mail' }));
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.keyDown(window, { key: 'j' });
    await waitFor(() => expect(bridge.callsOf('archive_emails')).toEqual([{ command: 'archive_emails', args: { emailIds: ['e1'] } }]));
  });
});
