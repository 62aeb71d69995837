// The account list with what can be done to each account, and the import from another client.
import { useState } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import { call, chooseFile } from '../api/commands';
import type { Account, DiscoveredAccount, ImportSource } from '../api/types';
import { t } from '../strings';
import { Dialog } from './Dialog';
import { AccountForm } from './AccountForm';
import { CheckResult, Halves, bothSignedIn, cannotCheck, checkEach, commandFailure, missingHalf, pending } from './check';

type Sub = { kind: 'edit'; account: Account } | { kind: 'password'; account: Account } | { kind: 'delete'; account: Account } | null;
type RowState =
  | { kind: 'check'; halves: Halves }
  | { kind: 'signingIn' }
  | { kind: 'signedIn' }
  | { kind: 'error'; text: string };

export function AccountsManager(props: {
  bridge: Bridge;
  accounts: Account[];
  onClose: () => void;
  onAdd: () => void;
  onChanged: (announce: string) => void;
  // A password was changed: the account can sync with it at once.
  onPasswordChanged?: (account: Account) => void;
}) {
  const { bridge } = props;
  const [sub, setSub] = useState<Sub>(null);
  const [rows, setRows] = useState<Record<string, RowState>>({});
  const setRow = (id: string, s: RowState) => setRows((r) => ({ ...r, [id]: s }));

  // Each server's result shows as soon as it is known.
  const verify = (a: Account) =>
    checkEach((server) => call(bridge, 'verify_account', { accountId: a.id, server }), 'verify_account', (halves) => setRow(a.id, { kind: 'check', halves }));

  // OAuth accounts whose tokens were revoked or expired: the browser step again, for the same
  // address (the back end refuses another mailbox).
  const signInAgain = async (a: Account) => {
    setRow(a.id, { kind: 'signingIn' });
    try {
      await call(bridge, 're_auth_oauth', { accountId: a.id });
      setRow(a.id, { kind: 'signedIn' });
      props.onChanged(t('accounts.signedInAgain', { email: a.email }));
    } catch (err) {
      setRow(a.id, { kind: 'error', text: commandFailure(err, 're_auth_oauth') });
    }
  };

  return (
    <Dialog id="accounts" title={t('accounts.title')} onClose={props.onClose} wide>
      {props.accounts.length === 0 ? (
        <p class="muted">{t('sidebar.noAccounts')}</p>
      ) : (
        <ul class="account-rows" aria-label={t('accounts.title')}>
          {props.accounts.map((a) => {
            const row = rows[a.id];
            const jmap = a.incoming !== undefined && 'Jmap' in a.incoming;
            const password = a.auth_method === undefined || a.auth_method === 'Password';
            return (
              <li key={a.id} class="account-row">
                <div class="who">
                  <strong>{a.name || a.email}</strong>
                  <span class="muted">{a.email}{a.is_default ? ` · ${t('accounts.default')}` : ''}</span>
                </div>
                <div class="actions start">
                  {!jmap && <button type="button" class="ghost" aria-label={t('accounts.editOf', { email: a.email })} onClick={() => setSub({ kind: 'edit', account: a })}>{t('accounts.edit')}</button>}
                  {password && <button type="button" class="ghost" aria-label={t('accounts.passwordOf', { email: a.email })} onClick={() => setSub({ kind: 'password', account: a })}>{t('accounts.password')}</button>}
                  {!password && <button type="button" class="ghost" aria-label={t('accounts.signInAgainOf', { email: a.email })} disabled={row?.kind === 'signingIn'} onClick={() => signInAgain(a)}>{t('accounts.signInAgain')}</button>}
                  <button type="button" class="ghost" aria-label={t('accounts.verifyOf', { email: a.email })} disabled={row?.kind === 'check' && pending(row.halves)} onClick={() => verify(a)}>{t('account.verify')}</button>
                  <button type="button" class="ghost danger" aria-label={t('accounts.deleteOf', { email: a.email })} onClick={() => setSub({ kind: 'delete', account: a })}>{t('accounts.delete')}</button>
                </div>
                <div aria-live="polite">
                  {row?.kind === 'check' && pending(row.halves) && <p role="status">{t('account.testing')}</p>}
                  {row?.kind === 'check' && <CheckResult halves={row.halves} />}
                  {row?.kind === 'signingIn' && <p role="status">{t('account.oauthWaiting')}</p>}
                  {row?.kind === 'signedIn' && <p role="status">{t('accounts.signedInAgain', { email: a.email })}</p>}
                  {row?.kind === 'error' && <p role="alert" class="error">{row.text}</p>}
                </div>
              </li>
            );
          })}
        </ul>
      )}
      <ImportSection bridge={bridge} onChanged={props.onChanged} />
      <div class="actions">
        <button type="button" class="ghost" onClick={props.onClose}>{t('help.close')}</button>
        <button type="button" class="primary" onClick={props.onAdd}>{t('sidebar.addAccount')}</button>
      </div>
      {sub?.kind === 'edit' && <AccountForm bridge={bridge} account={sub.account} onClose={() => setSub(null)} onChanged={props.onChanged} />}
      {sub?.kind === 'password' && (
        <PasswordDialog
          bridge={bridge}
          account={sub.account}
          onClose={() => setSub(null)}
          onChanged={props.onChanged}
          onSaved={(account, check) => {
            // The last check's lines were of the old password: the one just made stands instead.
            setRows((r) => {
              const next = { ...r };
              if (check) next[account.id] = { kind: 'check', halves: check };
              else delete next[account.id];
              return next;
            });
            props.onPasswordChanged?.(account);
          }}
        />
      )}
      {sub?.kind === 'delete' && <DeleteDialog bridge={bridge} account={sub.account} onClose={() => setSub(null)} onChanged={props.onChanged} />}
    </Dialog>
  );
}

// A new password for a password account; `onSaved` follows once it is stored.
// A new password for a password account, checked on both servers before it is stored: one the
// servers refuse is stored only when the user says so. `onSaved` follows once it is stored, with
// the check made (null when none could be made), which replaces the account's last one.
export function PasswordDialog(props: {
  bridge: Bridge;
  account: Account;
  onClose: () => void;
  onChanged: (announce: string) => void;
  onSaved?: (account: Account, check: Halves | null) => void;
}) {
  const [password, setPassword] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [halves, setHalves] = useState<Halves | null>(null);
  const store = async (check: Halves | null) => {
    setBusy(true);
    try {
      await call(props.bridge, 'update_password', { accountId: props.account.id, password });
      setPassword('');
      props.onChanged(t('accounts.passwordSaved', { email: props.account.email }));
      props.onSaved?.(props.account, check);
      props.onClose();
    } catch (err) {
      setError(commandFailure(err, 'update_password'));
      setBusy(false);
    }
  };
  const save = async (e: Event) => {
    e.preventDefault();
    if (busy) return;
    if (!password) {
      setError(t('account.error.password'));
      return;
    }
    setBusy(true);
    setHalves(null);
    const checked = await checkEach(
      (server) => call(props.bridge, 'test_connection', { account: props.account, password, server }),
      'test_connection',
      (h) => !missingHalf(h) && setHalves(h),
    );
    if (cannotCheck(checked)) {
      setHalves(null);
      await store(null);
    } else if (bothSignedIn(checked)) {
      await store(checked);
    } else {
      setBusy(false);
    }
  };
  const refused = halves !== null && !pending(halves) && !bothSignedIn(halves);
  return (
    <Dialog id="password" title={t('accounts.passwordTitle', { email: props.account.email })} onClose={props.onClose}>
      <form onSubmit={save} noValidate>
        <div class={error ? 'form-row invalid' : 'form-row'}>
          <label for="new-password">{t('accounts.newPassword')}</label>
          <input id="new-password" type="password" autocomplete="new-password" value={password} aria-invalid={!!error} aria-describedby={error ? 'new-password-error' : undefined} onInput={(e) => { setPassword(e.currentTarget.value); setError(null); setHalves(null); }} />
          {error && <p class="field-error" id="new-password-error" role="alert">{error}</p>}
        </div>
        <div aria-live="polite">
          {halves && pending(halves) && <p role="status">{t('account.testing')}</p>}
          {halves && <CheckResult halves={halves} />}
          {refused && <p class="muted">{t('accounts.passwordNotSaved')}</p>}
        </div>
        <div class="actions">
          <button type="button" class="ghost" onClick={props.onClose}>{t('account.cancel')}</button>
          {refused && (
            <button type="button" class="ghost" disabled={busy} onClick={() => void store(halves)}>{t('account.saveAnyway')}</button>
          )}
          <button type="submit" class="primary" disabled={busy}>{t('account.save')}</button>
        </div>
      </form>
    </Dialog>
  );
}

function DeleteDialog(props: { bridge: Bridge; account: Account; onClose: () => void; onChanged: (announce: string) => void }) {
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const remove = async () => {
    setBusy(true);
    try {
      await call(props.bridge, 'delete_account', { accountId: props.account.id });
      props.onChanged(t('accounts.deleted', { email: props.account.email }));
      props.onClose();
    } catch (err) {
      setError(commandFailure(err, 'delete_account'));
      setBusy(false);
    }
  };
  return (
    <Dialog id="delete" title={t('accounts.deleteTitle', { email: props.account.email })} onClose={props.onClose}>
      <p>{t('accounts.deleteBody')}</p>
      {error && <p role="alert" class="error">{error}</p>}
      <div class="actions">
        <button type="button" class="ghost" data-autofocus onClick={props.onClose}>{t('account.cancel')}</button>
        <button type="button" class="primary danger" disabled={busy} onClick={remove}>{t('accounts.deleteConfirm')}</button>
      </div>
    </Dialog>
  );
}

type ImportState =
  | { kind: 'idle' }
  | { kind: 'busy' }
  | { kind: 'sources'; sources: ImportSource[] }
  | { kind: 'found'; source: ImportSource; accounts: DiscoveredAccount[] }
  | { kind: 'error'; text: string };

function ImportSection(props: { bridge: Bridge; onChanged: (announce: string) => void }) {
  const { bridge } = props;
  const [state, setState] = useState<ImportState>({ kind: 'idle' });
  const [passwords, setPasswords] = useState<Record<string, string>>({});
  const [rowError, setRowError] = useState<Record<string, string>>({});
  const [added, setAdded] = useState<Record<string, true>>({});

  const detect = async () => {
    setState({ kind: 'busy' });
    try {
      setState({ kind: 'sources', sources: await call(bridge, 'import_detect', {}) });
    } catch (err) {
      setState({ kind: 'error', text: commandFailure(err, 'import_detect') });
    }
  };
  const open = async (source: ImportSource) => {
    setState({ kind: 'busy' });
    try {
      setState({ kind: 'found', source, accounts: await call(bridge, 'import_accounts', { dbPath: source.db_path }) });
    } catch (err) {
      setState({ kind: 'error', text: commandFailure(err, 'import_accounts') });
    }
  };
  // A store that detection did not find: the user points at its file.
  const choose = async () => {
    let path: string | null;
    try {
      path = await chooseFile(bridge, {
        title: t('import.chooseTitle'),
        filters: [
          { name: t('import.databases'), extensions: ['db', 'sqlite', 'sqlite3'] },
          { name: t('import.allFiles'), extensions: ['*'] },
        ],
      });
    } catch (err) {
      setState({ kind: 'error', text: commandFailure(err, 'plugin:dialog|open') });
      return;
    }
    if (path === null) return;
    const name = path.split('/').pop() || path;
    await open({ name, db_path: path });
  };
  const save = async (e: Event, d: DiscoveredAccount) => {
    e.preventDefault();
    const password = passwords[d.email] ?? '';
    if (!password) {
      setRowError((r) => ({ ...r, [d.email]: t('account.error.password') }));
      return;
    }
    try {
      await call(bridge, 'import_save_account', { discovered: d, password });
      setPasswords((p) => ({ ...p, [d.email]: '' }));
      setAdded((a) => ({ ...a, [d.email]: true }));
      props.onChanged(t('account.added', { email: d.email }));
    } catch (err) {
      setRowError((r) => ({ ...r, [d.email]: commandFailure(err, 'import_save_account') }));
    }
  };

  return (
    <section class="import" aria-labelledby="import-title">
      <h3 id="import-title">{t('import.title')}</h3>
      {state.kind === 'idle' && <button type="button" class="ghost" onClick={detect}>{t('import.look')}</button>}
      {state.kind !== 'busy' && <button type="button" class="ghost" onClick={choose}>{t('import.choose')}</button>}
      {state.kind === 'busy' && <p role="status">{t('import.looking')}</p>}
      {state.kind === 'error' && (
        <>
          <p role="alert" class="error">{state.text}</p>
          <button type="button" class="ghost" onClick={detect}>{t('import.again')}</button>
        </>
      )}
      {state.kind === 'sources' &&
        (state.sources.length === 0 ? (
          <p class="muted">{t('import.none')}</p>
        ) : (
          <ul class="import-sources">
            {state.sources.map((s) => (
              <li key={s.db_path}>
                <button type="button" class="ghost" onClick={() => open(s)}>{t('import.from', { name: s.name })}</button>
                <span class="muted"> {s.db_path}</span>
              </li>
            ))}
          </ul>
        ))}
      {state.kind === 'found' &&
        (state.accounts.length === 0 ? (
          <p class="muted">{t('import.noAccounts', { name: state.source.name })}</p>
        ) : (
          <ul class="account-rows">
            {state.accounts.map((d, i) => (
              <li key={d.email} class="account-row">
                <div class="who">
                  <strong>{d.display_name || d.email}</strong>
                  <span class="muted">{d.email} · {d.imap_host}:{d.imap_port} · {d.smtp_host}:{d.smtp_port}</span>
                </div>
                {added[d.email] ? (
                  <p role="status">{t('import.added')}</p>
                ) : d.is_oauth ? (
                  <p class="muted">{t('import.oauth')}</p>
                ) : (
                  <form class="import-row" onSubmit={(e) => save(e, d)} noValidate>
                    <label for={`import-password-${i}`}>{t('import.passwordFor', { email: d.email })}</label>
                    <input id={`import-password-${i}`} type="password" autocomplete="current-password" value={passwords[d.email] ?? ''} onInput={(e) => { const v = e.currentTarget.value; setPasswords((p) => ({ ...p, [d.email]: v })); setRowError((r) => ({ ...r, [d.email]: '' })); }} />
                    <button type="submit" class="primary">{t('account.add')}</button>
                    {rowError[d.email] && <p role="alert" class="field-error">{rowError[d.email]}</p>}
                  </form>
                )}
              </li>
            ))}
          </ul>
        ))}
    </section>
  );
}
