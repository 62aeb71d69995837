import { describe, expect, it } from 'vitest';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { FakeBridge } from '../bridge/fake';
import { CommandError } from '../bridge/bridge';
import { App } from '../app/App';
import type { Account, ConnectionCheck, DiscoveredAccount, MailProviderName } from '../api/types';
import { buildAccount, emptyFields, newAccountId, serversFor } from './servers';
import { Halves, fieldToFix } from './check';
import { deferred } from '../mail/testing';

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

const stored: Account = {
  id: '0e8e8e87-068d-5e5d-95f0-10dbd8f81b13',
  name: 'Ada',
  email: 'ada@example.org',
  incoming: { Imap: { host: 'imap.example.org', port: 993, security: 'Tls', username: 'ada', accept_invalid_certs: true } },
  outgoing: { host: 'smtp.example.org', port: 587, security: 'StartTls', username: 'ada', accept_invalid_certs: false },
  signature: '-- Ada',
  is_default: true,
  auth_method: 'Password',
  calendar_config: null,
  calendar_enabled: false,
};

// A back end with an account table that add_account, delete_account and start_oauth change.
function backEnd(initial: Account[] = []) {
  let accounts = structuredClone(initial);
  const bridge = new FakeBridge()
    .on('load_settings', () => {
      throw new CommandError('load_settings', 'Command load_settings not found');
    })
    .on('list_accounts', () => accounts)
    .on('list_all_folders', () => [])
    .on('detect_email_provider', (args) => (String(args.email).endsWith('@gmail.com') ? 'google' : 'unknown'))
    .on('add_account', (args) => {
      accounts = [...accounts, args.account as Account];
      return null;
    })
    .on('delete_account', (args) => {
      accounts = accounts.filter((a) => a.id !== args.accountId);
      return null;
    });
  return { bridge, accounts: () => accounts, add: (a: Account) => (accounts = [...accounts, a]) };
}

const type = (label: string | RegExp, value: string, within: HTMLElement = document.body) =>
  fireEvent.input(screen.getAllByLabelText(label).find((el) => within.contains(el))!, { target: { value } });

async function openAddForm(bridge: FakeBridge) {
  render(<App bridge={bridge} />);
  fireEvent.click(await screen.findByRole('button', { name: 'Add account' }));
  return screen.getByRole('dialog', { name: 'Add an account' });
}

function serverBox(name: string) {
  return screen.getByRole('group', { name });
}

describe('server guesses and the account record', () => {
  it('knows the big services and guesses the usual names for any other domain', () => {
    expect(serversFor('google', 'a@gmail.com')).toEqual({
      imap: { host: 'imap.gmail.com', port: '993', security: 'Tls' },
      smtp: { host: 'smtp.gmail.com', port: '465', security: 'Tls' },
    });
    expect(serversFor('microsoft', 'a@outlook.com')?.smtp).toEqual({ host: 'smtp.office365.com', port: '587', security: 'StartTls' });
    expect(serversFor('unknown', 'a@Mail.Example.ORG ')?.imap.host).toBe('imap.mail.example.org');
    expect(serversFor('unknown', 'a@localhost')).toBeNull();
  });

  it('reads ports and addresses the way the back end will accept them', () => {
    for (const [port, ok] of [['1', true], ['65535', true], ['0', false], ['65536', false], ['99a', false], ['', false], ['1.5', false]] as const) {
      const f = { ...emptyFields(), email: 'a@b.example', imap: { host: 'h', port, security: 'Tls' as const }, smtp: { host: 'h', port: '25', security: 'None' as const } };
      expect(buildAccount(f, 'id').errors.imapPort === undefined, port).toBe(ok);
    }
    expect(buildAccount({ ...emptyFields(), email: 'no-at-sign', imap: { host: 'h', port: '1', security: 'Tls' }, smtp: { host: 'h', port: '1', security: 'Tls' } }, 'id').errors.email).toBeTruthy();
  });

  it('makes version 4 identifiers in the hyphenated form', () => {
    expect(newAccountId()).toMatch(UUID);
    expect(newAccountId((b) => b.fill(0xff))).toBe('ffffffff-ffff-4fff-bfff-ffffffffffff');
    expect(newAccountId()).not.toBe(newAccountId());
  });
});

describe('adding an account', () => {
  it('offers to add the first account when there is none', async () => {
    const { bridge } = backEnd();
    render(<App bridge={bridge} />);
    expect(await screen.findByText('No accounts yet.')).toBeTruthy();
    expect(screen.getByText('Add your first account to start reading mail.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Add account' }));
    const dialog = screen.getByRole('dialog', { name: 'Add an account' });
    expect(document.activeElement).toBe(within(dialog).getByLabelText('Your name'));
  });

  it('fills the servers from the detected provider, and leaves them alone once the user edits them', async () => {
    const { bridge } = backEnd();
    await openAddForm(bridge);
    type('E-mail address', 'ada@gmail.com');
    await waitFor(() => expect(within(serverBox('Incoming mail (IMAP)')).getByLabelText('Server')).toHaveProperty('value', 'imap.gmail.com'));
    const smtp = serverBox('Outgoing mail (SMTP)');
    expect(within(smtp).getByLabelText('Server')).toHaveProperty('value', 'smtp.gmail.com');
    expect(within(smtp).getByLabelText('Port')).toHaveProperty('value', '465');
    expect(within(smtp).getByLabelText('Security')).toHaveProperty('value', 'Tls');
    expect(screen.getByLabelText('User name')).toHaveProperty('value', 'ada@gmail.com');
    expect(screen.getByText('Gmail’s servers were filled in.')).toBeTruthy();
    // Typing more only asks once the typing stops.
    expect(bridge.callsOf('detect_email_provider').map((c) => c.args)).toEqual([{ email: 'ada@gmail.com' }]);

    type('Server', 'imap.mine.example', serverBox('Incoming mail (IMAP)'));
    type('E-mail address', 'ada@corp.example');
    await waitFor(() => expect(bridge.callsOf('detect_email_provider')).toHaveLength(2));
    await waitFor(() => expect(screen.getByLabelText('User name')).toHaveProperty('value', 'ada@corp.example'));
    expect(within(serverBox('Incoming mail (IMAP)')).getByLabelText('Server')).toHaveProperty('value', 'imap.mine.example');
    expect(within(smtp).getByLabelText('Server')).toHaveProperty('value', 'smtp.gmail.com');
    // A port left at the standard one follows the security; one the user typed stays.
    fireEvent.change(within(smtp).getByLabelText('Security'), { target: { value: 'StartTls' } });
    expect(within(smtp).getByLabelText('Port')).toHaveProperty('value', '587');
    fireEvent.input(within(smtp).getByLabelText('Port'), { target: { value: '2587' } });
    fireEvent.change(within(smtp).getByLabelText('Security'), { target: { value: 'None' } });
    expect(within(smtp).getByLabelText('Port')).toHaveProperty('value', '2587');
    expect(within(smtp).getByText(/readable by anyone/)).toBeTruthy();
  });

  it('never rewrites the user name under the user\u2019s hands', async () => {
    const { bridge } = backEnd();
    let answer: (p: MailProviderName) => void = () => {};
    bridge.on('detect_email_provider', () => new Promise<MailProviderName>((r) => (answer = r)));
    await openAddForm(bridge);
    type('E-mail address', 'alice@localhost');
    await waitFor(() => expect(bridge.callsOf('detect_email_provider')).toHaveLength(1));
    // The guess answers while the user has gone into the user name field, before a key.
    const user = screen.getByLabelText('User name') as HTMLInputElement;
    user.focus();
    answer('unknown');
    await new Promise((r) => setTimeout(r, 20));
    expect(user.value).toBe('');
    type('User name', 'alice');
    type('E-mail address', 'alice@localhost.example');
    await waitFor(() => expect(bridge.callsOf('detect_email_provider')).toHaveLength(2));
    answer('unknown');
    await new Promise((r) => setTimeout(r, 20));
    expect(user.value).toBe('alice');
  });

  it('shows each half of a connection test in plain words, and the back end text when the test fails', async () => {
    const { bridge } = backEnd();
    let answer: () => ConnectionCheck = () => ({ imap_ok: false, smtp_ok: true, imap_error: 'Authentication failed: invalid credentials', smtp_error: null });
    bridge.on('test_connection', () => answer());
    await openAddForm(bridge);
    type('E-mail address', 'ada@corp.example');
    await waitFor(() => expect(within(serverBox('Incoming mail (IMAP)')).getByLabelText('Server')).toHaveProperty('value', 'imap.corp.example'));
    fireEvent.click(screen.getByRole('button', { name: 'Test connection' }));
    // No password, no test: the field says so.
    expect(await screen.findByText('Enter the password.')).toBeTruthy();
    expect(bridge.callsOf('test_connection')).toHaveLength(0);
    type('Password', 'hunter2');
    fireEvent.click(screen.getByRole('button', { name: 'Test connection' }));
    expect(await screen.findByText('Incoming mail (IMAP) failed: Authentication failed: invalid credentials')).toBeTruthy();
    expect(screen.getByText('Outgoing mail (SMTP): connected and signed in.')).toBeTruthy();
    expect(bridge.callsOf('test_connection')[0].args.password).toBe('hunter2');

    answer = () => {
      throw new CommandError('test_connection', 'Connection test timed out after 60 seconds');
    };
    fireEvent.click(screen.getByRole('button', { name: 'Test connection' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Connection test timed out after 60 seconds');
    // The password lives in the password field only.
    expect(document.body.innerHTML).not.toContain('hunter2');
  });

  it('adds through add_account with the whole record, then lists the new account', async () => {
    const { bridge } = backEnd();
    const dialog = await openAddForm(bridge);
    type('Your name', 'Ada Lovelace');
    type('E-mail address', 'ada@corp.example');
    type('Password', 'hunter2');
    await waitFor(() => expect(within(serverBox('Outgoing mail (SMTP)')).getByLabelText('Server')).toHaveProperty('value', 'smtp.corp.example'));
    fireEvent.input(within(serverBox('Outgoing mail (SMTP)')).getByLabelText('Port'), { target: { value: '2525' } });
    fireEvent.change(within(serverBox('Outgoing mail (SMTP)')).getByLabelText('Security'), { target: { value: 'None' } });
    type('User name', 'ada');
    fireEvent.submit(within(dialog).getByRole('button', { name: 'Add' }).closest('form')!);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    const [sent] = bridge.callsOf('add_account');
    expect(sent.args).toEqual({
      account: {
        id: expect.stringMatching(UUID),
        name: 'Ada Lovelace',
        email: 'ada@corp.example',
        incoming: { Imap: { host: 'imap.corp.example', port: 993, security: 'Tls', username: 'ada', accept_invalid_certs: false } },
        outgoing: { host: 'smtp.corp.example', port: 2525, security: 'None', username: 'ada', accept_invalid_certs: false },
        signature: null,
        is_default: false,
        auth_method: 'Password',
        calendar_config: null,
        calendar_enabled: false,
      },
      password: 'hunter2',
    });
    expect(await screen.findByText('Ada Lovelace')).toBeTruthy();
    expect(bridge.callsOf('list_accounts').length).toBeGreaterThanOrEqual(2);
    expect(screen.getByText('ada@corp.example was added.')).toBeTruthy();
  });

  it('shows what to fix next to the field, and the back end refusal on the form, without closing', async () => {
    const { bridge } = backEnd();
    bridge.on('add_account', () => {
      throw new CommandError('add_account', 'Keyring error: no Secret Service is running');
    });
    await openAddForm(bridge);
    type('E-mail address', 'ada@corp.example');
    type('Password', 'pw');
    await waitFor(() => expect(within(serverBox('Incoming mail (IMAP)')).getByLabelText('Server')).toHaveProperty('value', 'imap.corp.example'));
    const port = within(serverBox('Incoming mail (IMAP)')).getByLabelText('Port');
    fireEvent.input(port, { target: { value: '99999' } });
    fireEvent.keyDown(port, { key: 'Enter' });
    fireEvent.submit(port.closest('form')!);
    expect(await screen.findByText('Enter a port number from 1 to 65535.')).toBeTruthy();
    expect(port.getAttribute('aria-invalid')).toBe('true');
    await waitFor(() => expect(document.activeElement).toBe(port));
    expect(bridge.callsOf('add_account')).toHaveLength(0);
    fireEvent.input(port, { target: { value: '993' } });
    fireEvent.submit(port.closest('form')!);
    expect((await screen.findByRole('alert')).textContent).toBe('Keyring error: no Secret Service is running');
    expect(screen.getByRole('dialog')).toBeTruthy();
  });

  it('checks a new account before adding it, shows each server as it answers, and adds it anyway when asked', async () => {
    const { bridge, accounts } = backEnd();
    const refused = {
      imap_ok: false, smtp_ok: false, smtp_error: null, smtp_problem: null, smtp_advice: null,
      imap_error: 'authentication error: no response: [AUTHENTICATIONFAILED] Authentication failed.',
      imap_problem: 'wrong_password',
      imap_advice: 'The server refused the user name or password: check both and type the password again',
    };
    const smtp = deferred<ConnectionCheck>();
    bridge
      .on('test_connection', (args) => (args.server === 'imap' ? refused : smtp.promise))
      .on('trigger_sync_account', () => ({ folders_synced: 0, emails_fetched: 0, junk_emails: 0 }));
    const dialog = await openAddForm(bridge);
    type('E-mail address', 'ada@corp.example');
    type('Password', 'wrong');
    await waitFor(() => expect(within(serverBox('Incoming mail (IMAP)')).getByLabelText('Server')).toHaveProperty('value', 'imap.corp.example'));
    fireEvent.submit(within(dialog).getByRole('button', { name: 'Add' }).closest('form')!);

    // The incoming server's answer is shown while the outgoing one is still being asked.
    const imapLine = await screen.findByText('Incoming mail (IMAP) failed: The server refused the user name or password: check both and type the password again');
    expect(within(imapLine).getByText(refused.imap_error)).toBeTruthy();
    expect(screen.getByText('Outgoing mail (SMTP): connecting…')).toBeTruthy();
    expect(bridge.callsOf('test_connection').map((c) => c.args.server)).toEqual(['imap', 'smtp']);
    smtp.resolve({ imap_ok: false, smtp_ok: true, imap_error: 'not asked', smtp_error: null });
    expect(await screen.findByText('Outgoing mail (SMTP): connected and signed in.')).toBeTruthy();
    // Once both are known, the field to change has the focus.
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText('Password')));
    expect(bridge.callsOf('add_account')).toHaveLength(0);
    expect(screen.getByRole('dialog', { name: 'Add an account' })).toBeTruthy();

    // Stored as it is on request; its first sync starts at once.
    fireEvent.click(screen.getByRole('button', { name: 'Save anyway' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(accounts().map((a) => a.email)).toEqual(['ada@corp.example']);
    expect(await screen.findByText('ada@corp.example was added.')).toBeTruthy();
    await waitFor(() => expect(bridge.callsOf('trigger_sync_account').map((c) => c.args)).toEqual([{ accountId: accounts()[0].id }]));
  });

  it('adds an account whose servers both sign in without another click, and syncs it', async () => {
    const { bridge, accounts } = backEnd();
    bridge
      .on('test_connection', () => ({ imap_ok: true, smtp_ok: true, imap_error: null, smtp_error: null }))
      .on('trigger_sync_account', () => ({ folders_synced: 9, emails_fetched: 3000, junk_emails: 0 }));
    const dialog = await openAddForm(bridge);
    type('E-mail address', 'ada@corp.example');
    type('Password', 'right');
    await waitFor(() => expect(within(serverBox('Incoming mail (IMAP)')).getByLabelText('Server')).toHaveProperty('value', 'imap.corp.example'));
    fireEvent.submit(within(dialog).getByRole('button', { name: 'Add' }).closest('form')!);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(bridge.callsOf('test_connection')).toHaveLength(2);
    expect(accounts()).toHaveLength(1);
    await waitFor(() => expect(bridge.callsOf('trigger_sync_account')).toHaveLength(1));
  });

  it('focuses the field that the first failed server\'s problem names', () => {
    const done = (ok: boolean, problem: string | null = null) => ({ kind: 'done' as const, ok, error: ok ? null : 'x', problem, advice: null });
    const cases: [Halves, string | null][] = [
      [{ imap: done(false, 'wrong_password'), smtp: done(true) }, 'password'],
      [{ imap: done(true), smtp: done(false, 'expects_tls') }, 'smtpSecurity'],
      [{ imap: done(false, 'expects_plain_text'), smtp: done(false, 'port_closed') }, 'imapSecurity'],
      [{ imap: done(false, 'unknown_host'), smtp: done(true) }, 'imapHost'],
      [{ imap: done(true), smtp: done(false, 'port_closed') }, 'smtpPort'],
      [{ imap: done(false, null), smtp: done(false, 'certificate_name') }, 'smtpHost'],
      [{ imap: { kind: 'failed', text: 'timed out', missing: false }, smtp: done(true) }, null],
    ];
    for (const [halves, field] of cases) expect(fieldToFix(halves), JSON.stringify(halves)).toBe(field);
  });

  it('closes with Escape without leaving the screen behind it', async () => {
    const { bridge } = backEnd();
    await openAddForm(bridge);
    fireEvent.keyDown(screen.getByLabelText('Your name'), { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('provider sign-in', () => {
  it('shows the back end text as it is when sign-in cannot start', async () => {
    const { bridge } = backEnd();
    const text = 'Google sign-in is not configured in this build: no OAuth client id (set WRENFOLD_GOOGLE_CLIENT_ID)';
    bridge.on('start_oauth', () => {
      throw new CommandError('start_oauth', text);
    });
    await openAddForm(bridge);
    fireEvent.click(screen.getByRole('button', { name: 'Sign in with Google' }));
    expect((await screen.findByRole('alert')).textContent).toBe(text);
    expect(bridge.callsOf('start_oauth')[0].args).toEqual({ provider: 'google' });
    expect(screen.getByRole('button', { name: 'Sign in with Microsoft' })).toHaveProperty('disabled', false);
  });

  it('closes and lists the account when the oauth-complete event arrives', async () => {
    const { bridge, add } = backEnd();
    bridge.on('start_oauth', () => new Promise(() => undefined)); // the browser step is still going
    await openAddForm(bridge);
    fireEvent.click(screen.getByRole('button', { name: 'Sign in with Microsoft' }));
    expect(await screen.findByText('Finish signing in in your browser…')).toBeTruthy();
    expect(bridge.callsOf('start_oauth')[0].args).toEqual({ provider: 'microsoft' });
    add({ ...stored, id: 'b1', name: 'bob@outlook.com', email: 'bob@outlook.com', auth_method: { OAuth2: { provider: 'Microsoft' } } });
    bridge.push('oauth-complete', { account_id: 'b1', email: 'bob@outlook.com' });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(await screen.findByText('bob@outlook.com was added.')).toBeTruthy();
    expect(await screen.findByTitle('bob@outlook.com')).toBeTruthy();
  });
  it('still lists an account whose sign-in ends after the dialog was closed', async () => {
    const { bridge, add } = backEnd([stored]);
    let finish: (v: null) => void = () => undefined;
    bridge.on('start_oauth', () => new Promise((resolve) => (finish = resolve)));
    render(<App bridge={bridge} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Add account' }));
    fireEvent.click(screen.getByRole('button', { name: 'Sign in with Google' }));
    fireEvent.keyDown(screen.getByRole('button', { name: 'Cancel' }), { key: 'Escape' });
    fireEvent.click(screen.getByRole('button', { name: 'Manage accounts' }));
    add({ ...stored, id: 'g1', name: 'ada@gmail.com', email: 'ada@gmail.com' });
    bridge.push('oauth-complete', { account_id: 'g1', email: 'ada@gmail.com' });
    finish(null);
    expect(await screen.findByTitle('ada@gmail.com')).toBeTruthy();
    expect(screen.getByRole('dialog', { name: 'Accounts' })).toBeTruthy(); // not closed by the old dialog
  });
});

describe('managing accounts', () => {
  async function openManager(bridge: FakeBridge) {
    render(<App bridge={bridge} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Manage accounts' }));
    return screen.getByRole('dialog', { name: 'Accounts' });
  }

  it('deletes only after asking, and lists what is left', async () => {
    const { bridge } = backEnd([stored]);
    await openManager(bridge);
    fireEvent.click(screen.getByRole('button', { name: 'Delete ada@example.org' }));
    const ask = screen.getByRole('dialog', { name: 'Delete ada@example.org?' });
    expect(document.activeElement).toBe(within(ask).getByRole('button', { name: 'Cancel' }));
    fireEvent.click(within(ask).getByRole('button', { name: 'Cancel' }));
    expect(bridge.callsOf('delete_account')).toHaveLength(0);
    expect(screen.queryByRole('dialog', { name: /Delete/ })).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Delete ada@example.org' }));
    fireEvent.click(screen.getByRole('button', { name: 'Delete account' }));
    await waitFor(() => expect(bridge.callsOf('delete_account').map((c) => c.args)).toEqual([{ accountId: stored.id }]));
    expect(await screen.findByText('ada@example.org was deleted.')).toBeTruthy();
    await waitFor(() => expect(screen.getAllByText('No accounts yet.').length).toBeGreaterThan(0));
  });

  it('edits the servers and keeps what the form does not show', async () => {
    const { bridge } = backEnd([stored]);
    bridge.on('update_account', () => null);
    await openManager(bridge);
    fireEvent.click(screen.getByRole('button', { name: 'Edit ada@example.org' }));
    const form = screen.getByRole('dialog', { name: 'Edit ada@example.org' });
    expect(within(form).queryByLabelText('Password')).toBeNull();
    const imap = within(form).getByRole('group', { name: 'Incoming mail (IMAP)' });
    expect(within(imap).getByLabelText('Server')).toHaveProperty('value', 'imap.example.org');
    fireEvent.input(within(imap).getByLabelText('Port'), { target: { value: '143' } });
    fireEvent.change(within(imap).getByLabelText('Security'), { target: { value: 'StartTls' } });
    fireEvent.click(within(form).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(bridge.callsOf('update_account')).toHaveLength(1));
    expect(bridge.callsOf('update_account')[0].args).toEqual({
      account: { ...stored, incoming: { Imap: { ...(stored.incoming as { Imap: object }).Imap, port: 143, security: 'StartTls' } } },
    });
    expect(bridge.callsOf('detect_email_provider')).toHaveLength(0);
  });

  it('changes the password and checks the stored account', async () => {
    const { bridge } = backEnd([stored]);
    bridge
      .on('update_password', () => null)
      .on('verify_account', () => ({ imap_ok: true, smtp_ok: false, imap_error: null, smtp_error: 'Connection refused' }));
    await openManager(bridge);
    fireEvent.click(screen.getByRole('button', { name: 'Check the connection of ada@example.org' }));
    expect(await screen.findByText('Outgoing mail (SMTP) failed: Connection refused')).toBeTruthy();
    // Each server on its own, so that each result shows as soon as it is known.
    expect(bridge.callsOf('verify_account').map((c) => c.args)).toEqual([
      { accountId: stored.id, server: 'imap' },
      { accountId: stored.id, server: 'smtp' },
    ]);

    fireEvent.click(screen.getByRole('button', { name: 'Change the password of ada@example.org' }));
    const field = screen.getByLabelText('New password');
    expect(document.activeElement).toBe(field);
    fireEvent.input(field, { target: { value: 's3cret' } });
    fireEvent.submit(field.closest('form')!);
    await waitFor(() => expect(bridge.callsOf('update_password').map((c) => c.args)).toEqual([{ accountId: stored.id, password: 's3cret' }]));
    expect(await screen.findByText('The password of ada@example.org was changed.')).toBeTruthy();
    expect(document.body.innerHTML).not.toContain('s3cret');
  });

  it('checks a new password on both servers before storing it, and lets a refused one be saved when asked', async () => {
    const { bridge } = backEnd([stored]);
    const ok = { imap_ok: true, smtp_ok: true, imap_error: null, smtp_error: null };
    let imapRefuses = true;
    bridge
      .on('update_password', () => null)
      .on('verify_account', () => ok)
      .on('test_connection', (a) =>
        a.server === 'imap' && imapRefuses ? { ...ok, imap_ok: false, imap_error: 'authentication failed' } : ok,
      );
    await openManager(bridge);
    fireEvent.click(screen.getByRole('button', { name: 'Check the connection of ada@example.org' }));
    await screen.findByText('Incoming mail (IMAP): connected and signed in.');
    fireEvent.click(screen.getByRole('button', { name: 'Change the password of ada@example.org' }));
    const dialog = screen.getByRole('dialog', { name: /password/i });
    const field = within(dialog).getByLabelText('New password');
    fireEvent.input(field, { target: { value: 'typo' } });
    fireEvent.submit(field.closest('form')!);
    expect(await within(dialog).findByText('Incoming mail (IMAP) failed: authentication failed')).toBeTruthy();
    expect(bridge.callsOf('test_connection').map((c) => [c.args.password, c.args.server, (c.args.account as Account).id])).toEqual([
      ['typo', 'imap', stored.id],
      ['typo', 'smtp', stored.id],
    ]);
    expect(bridge.callsOf('update_password')).toHaveLength(0);

    imapRefuses = false;
    fireEvent.input(field, { target: { value: 's3cret' } });
    fireEvent.submit(field.closest('form')!);
    await waitFor(() => expect(bridge.callsOf('update_password').map((c) => c.args)).toEqual([{ accountId: stored.id, password: 's3cret' }]));
    // The row shows the check of the new password, not the one of the old.
    await waitFor(() => expect(screen.queryByRole('dialog', { name: /password/i })).toBeNull());
    expect(screen.getAllByText('Incoming mail (IMAP): connected and signed in.')).toHaveLength(1);
    expect(bridge.callsOf('test_connection')).toHaveLength(4);

    // A refusal the user overrides.
    imapRefuses = true;
    fireEvent.click(screen.getByRole('button', { name: 'Change the password of ada@example.org' }));
    const again = screen.getByRole('dialog', { name: /password/i });
    fireEvent.input(within(again).getByLabelText('New password'), { target: { value: 'server-is-wrong' } });
    fireEvent.submit(within(again).getByLabelText('New password').closest('form')!);
    fireEvent.click(await within(again).findByRole('button', { name: 'Save anyway' }));
    await waitFor(() => expect(bridge.callsOf('update_password')).toHaveLength(2));
    expect(screen.getByText('Incoming mail (IMAP) failed: authentication failed')).toBeTruthy();
  });

  it('checks the settings on the screen while editing, with the stored password', async () => {
    const { bridge } = backEnd([stored]);
    bridge.on('verify_account', () => ({ imap_ok: true, smtp_ok: true, imap_error: null, smtp_error: null }));
    await openManager(bridge);
    fireEvent.click(screen.getByRole('button', { name: 'Edit ada@example.org' }));
    const form = screen.getByRole('dialog', { name: 'Edit ada@example.org' });
    const imap = within(form).getByRole('group', { name: 'Incoming mail (IMAP)' });
    fireEvent.input(within(imap).getByLabelText('Port'), { target: { value: '143' } });
    fireEvent.change(within(imap).getByLabelText('Security'), { target: { value: 'StartTls' } });
    fireEvent.click(within(form).getByRole('button', { name: 'Check these settings' }));
    await waitFor(() => expect(bridge.callsOf('verify_account')).toHaveLength(2));
    for (const c of bridge.callsOf('verify_account')) {
      expect(c.args.accountId).toBe(stored.id);
      expect((c.args.account as Account).incoming).toEqual({ Imap: { ...(stored.incoming as { Imap: object }).Imap, port: 143, security: 'StartTls' } });
    }
  });

  it('imports an account found in another mail program', async () => {
    const { bridge } = backEnd([stored]);
    const found = {
      display_name: 'Bob', email: 'bob@corp.example', imap_host: 'imap.corp.example', imap_port: 993, smtp_host: 'smtp.corp.example',
      smtp_port: 465, imap_security: 'Tls', smtp_security: 'Tls', username: 'bob', signature: null, is_oauth: false,
    } satisfies DiscoveredAccount;
    bridge
      .on('import_detect', () => [{ name: 'Thunderbird', db_path: '/home/u/.thunderbird/x/prefs.js' }])
      .on('import_accounts', () => [found, { ...found, email: 'carol@gmail.com', is_oauth: true }])
      .on('import_save_account', () => null);
    await openManager(bridge);
    fireEvent.click(screen.getByRole('button', { name: 'Look for other mail programs' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Import from Thunderbird' }));
    expect(bridge.callsOf('import_accounts')[0].args).toEqual({ dbPath: '/home/u/.thunderbird/x/prefs.js' });
    const field = await screen.findByLabelText('Password for bob@corp.example');
    expect(screen.queryByLabelText('Password for carol@gmail.com')).toBeNull();
    fireEvent.input(field, { target: { value: 'pw' } });
    fireEvent.submit(field.closest('form')!);
    expect(await screen.findByText('Added.')).toBeTruthy();
    expect(bridge.callsOf('import_save_account')[0].args).toEqual({ discovered: found, password: 'pw' });
  });
  it('imports from a database file the user chooses', async () => {
    const { bridge } = backEnd([stored]);
    const found = {
      display_name: '', email: 'dan@corp.example', imap_host: 'imap.corp.example', imap_port: 993, smtp_host: '',
      smtp_port: 465, imap_security: 'Tls', smtp_security: 'Tls', username: 'dan', signature: null, is_oauth: false,
    } satisfies DiscoveredAccount;
    let answer: string | null = null;
    bridge
      .on('plugin:dialog|open', () => answer)
      .on('import_accounts', () => [found]);
    await openManager(bridge);
    const choose = screen.getByRole('button', { name: 'Choose its database file…' });
    fireEvent.click(choose);
    await waitFor(() => expect(bridge.callsOf('plugin:dialog|open').length).toBe(1));
    expect(bridge.callsOf('import_accounts')).toEqual([]);  // cancelled: nothing opened

    answer = '/home/u/old-mail/accounts.db';
    fireEvent.click(choose);
    expect(await screen.findByLabelText('Password for dan@corp.example')).toBeTruthy();
    expect(bridge.callsOf('import_accounts')[0].args).toEqual({ dbPath: '/home/u/old-mail/accounts.db' });
    const filters = (bridge.callsOf('plugin:dialog|open')[1].args as { filters: { extensions: string[] }[] }).filters;
    expect(filters[0].extensions).toContain('db');
  });
  it('signs an OAuth account in again and shows a refusal as the back end words it', async () => {
    const google: Account = { ...stored, id: 'g1', email: 'ada@gmail.com', auth_method: { OAuth2: { provider: 'Google' } } };
    const { bridge } = backEnd([google]);
    let finish: (v: null) => void = () => undefined;
    bridge.on('re_auth_oauth', () => new Promise((resolve) => (finish = resolve)));
    await openManager(bridge);
    expect(screen.queryByRole('button', { name: 'Change the password of ada@gmail.com' })).toBeNull();
    const again = screen.getByRole('button', { name: 'Sign in again to ada@gmail.com' });
    fireEvent.click(again);
    expect(await screen.findByText('Finish signing in in your browser…')).toBeTruthy();
    expect(bridge.callsOf('re_auth_oauth')[0].args).toEqual({ accountId: 'g1' });
    finish(null);
    expect((await screen.findAllByText('Signed in again to ada@gmail.com.')).length).toBeGreaterThan(0);

    bridge.on('re_auth_oauth', () => {
      throw new CommandError('re_auth_oauth', 'Signed in as bob@gmail.com, but this account is ada@gmail.com: sign in with that address');
    });
    fireEvent.click(again);
    expect(await screen.findByText('Signed in as bob@gmail.com, but this account is ada@gmail.com: sign in with that address')).toBeTruthy();
  });
});
