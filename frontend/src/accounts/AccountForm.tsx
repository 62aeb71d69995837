// Adding an account (servers guessed from the address, a connection test, or a Google or
// Microsoft sign-in) and editing one.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import { call } from '../api/commands';
import type { Account, Security } from '../api/types';
import { listen } from '../api/events';
import { t } from '../strings';
import { Dialog } from './Dialog';
import { CheckResult, Halves, bothSignedIn, cannotCheck, checkEach, commandFailure, fieldToFix, missingHalf, pending } from './check';
import { AccountFields, FieldErrors, FieldKey, SECURITY_CHOICES, ServerFields, buildAccount, emptyFields, withSecurity, fieldsFromAccount, newAccountId, serversFor } from './servers';

export const DETECT_DELAY_MS = 400;

export { CheckResult, commandFailure } from './check';

type Busy = null | 'test' | 'save' | 'google' | 'microsoft';
// `unsaved`: a new account whose check on adding failed, which the user may still save.
type Outcome = { kind: 'check'; halves: Halves; unsaved?: boolean } | { kind: 'error'; text: string } | null;

export function AccountForm(props: {
  bridge: Bridge;
  // Editing a stored account when given; adding a new one otherwise.
  account?: Account;
  onClose: () => void;
  // After a change was stored: the text to announce.
  onChanged: (announce: string) => void;
  // A new account was stored: its first sync can start.
  onAdded?: (account: Account) => void;
}) {
  const { bridge } = props;
  const editing = props.account !== undefined;
  const [fields, setFields] = useState<AccountFields>(() => (props.account ? fieldsFromAccount(props.account) : emptyFields()));
  const [password, setPassword] = useState('');
  const [errors, setErrors] = useState<FieldErrors & { password?: string }>({});
  const [busy, setBusy] = useState<Busy>(null);
  const [outcome, setOutcome] = useState<Outcome>(null);
  const [oauthError, setOauthError] = useState<string | null>(null);
  const [detected, setDetected] = useState<string | null>(null);
  // Once the user types a server setting or the user name, detection leaves it alone.
  const touched = useRef({ servers: editing, username: editing });
  const idRef = useRef(props.account?.id ?? newAccountId());
  const done = useRef(false);
  // A sign-in can end after the dialog was closed: the list refreshes on its own then, and this
  // dialog must not close whatever took its place.
  useEffect(() => () => {
    done.current = true;
  }, []);

  const finish = (announce: string) => {
    if (done.current) return;
    done.current = true;
    setPassword('');
    props.onChanged(announce);
    props.onClose();
  };

  // Servers from the address, a moment after typing stops.
  useEffect(() => {
    if (editing) return;
    const email = fields.email.trim();
    if (!email.includes('@')) return;
    const timer = setTimeout(() => {
      call(bridge, 'detect_email_provider', { email })
        .then((provider) => {
          const servers = serversFor(provider, email);
          setFields((f) => {
            if (f.email.trim() !== email) return f;
            const next = { ...f };
            if (servers && !touched.current.servers) {
              next.imap = servers.imap;
              next.smtp = servers.smtp;
            }
            // Never under the user's hands: a user name typed, or a field being typed in now.
            const typing = document.activeElement?.id === 'account-username';
            if (!touched.current.username && !typing) next.username = email;
            return next;
          });
          if (servers && !touched.current.servers) setDetected(t(`account.detected.${provider}`, { domain: email.split('@').pop() ?? '' }));
        })
        .catch(() => undefined); // the user fills the servers in by hand
    }, DETECT_DELAY_MS);
    return () => clearTimeout(timer);
  }, [fields.email, bridge, editing]);

  useEffect(() => {
    if (editing) return;
    return listen(bridge, 'oauth-complete', (done) => {
      if (done && typeof done.email === 'string') finish(t('account.oauthAdded', { email: done.email }));
    });
  }, [bridge, editing]);

  const clearError = (key: FieldKey | 'password') => {
    if (errors[key]) {
      const next = { ...errors };
      delete next[key];
      setErrors(next);
    }
    setOutcome(null);
  };
  const setTop = (key: 'name' | 'email' | 'username', value: string) => {
    if (key === 'username') touched.current.username = true;
    setFields((f) => ({ ...f, [key]: value }));
    clearError(key);
  };
  const setServer = (which: 'imap' | 'smtp', key: keyof ServerFields, value: string) => {
    touched.current.servers = true;
    setDetected(null);
    setFields((f) => ({ ...f, [which]: key === 'security' ? withSecurity(which, f[which], value as Security) : { ...f[which], [key]: value } }));
    clearError(`${which}${key === 'host' ? 'Host' : 'Port'}` as FieldKey);
  };

  // The record, or the first field to fix focused.
  const record = (needPassword: boolean): Account | null => {
    const built = buildAccount(fields, idRef.current, props.account);
    const found: FieldErrors & { password?: string } = { ...built.errors };
    if (needPassword && password.length === 0) found.password = t('account.error.password');
    setErrors(found);
    const first = (['email', 'password', 'imapHost', 'imapPort', 'smtpHost', 'smtpPort'] as const).find((k) => found[k]);
    if (first) {
      queueMicrotask(() => document.getElementById(`account-${first}`)?.focus());
      return null;
    }
    return built.account ?? null;
  };

  // Each server's result shows as soon as it is known; a failure focuses the field to change.
  // `quietWhenMissing`: a build without the command shows nothing of it.
  const runCheck = async (ask: Parameters<typeof checkEach>[0], command: string, quietWhenMissing = false) => {
    const halves = await checkEach(ask, command, (h) => {
      if (done.current || (quietWhenMissing && missingHalf(h))) return;
      setOutcome({ kind: 'check', halves: h });
    });
    const fix = fieldToFix(halves);
    if (fix && !done.current) queueMicrotask(() => document.getElementById(`account-${fix}`)?.focus());
    return halves;
  };

  const test = async () => {
    const account = record(true);
    if (!account) return;
    setBusy('test');
    setOutcome(null);
    await runCheck((server) => call(bridge, 'test_connection', { account, password, server }), 'test_connection');
    setBusy(null);
  };

  // What is on the screen is checked, with the stored password: the settings being edited, not
  // the ones saved before them.
  const verify = async () => {
    const account = record(false);
    if (!account) return;
    setBusy('test');
    setOutcome(null);
    await runCheck((server) => call(bridge, 'verify_account', { accountId: idRef.current, server, account }), 'verify_account');
    setBusy(null);
  };

  const store = async (account: Account) => {
    setBusy('save');
    try {
      if (editing) {
        await call(bridge, 'update_account', { account });
        finish(t('account.saved', { email: account.email }));
      } else {
        await call(bridge, 'add_account', { account, password });
        props.onAdded?.(account);
        finish(t('account.added', { email: account.email }));
      }
    } catch (err) {
      setOutcome({ kind: 'error', text: commandFailure(err, editing ? 'update_account' : 'add_account') });
      setBusy(null);
    }
  };

  // A new account is checked first: one that cannot sign in is not stored without a word, but
  // the user may still save it as it is.
  const save = async (e: Event) => {
    e.preventDefault();
    if (busy) return;
    const account = record(!editing);
    if (!account) return;
    setOutcome(null);
    if (!editing) {
      setBusy('save');
      const halves = await runCheck((server) => call(bridge, 'test_connection', { account, password, server }), 'test_connection', true);
      if (!bothSignedIn(halves) && !cannotCheck(halves)) {
        if (!done.current) setOutcome({ kind: 'check', halves, unsaved: true });
        setBusy(null);
        return;
      }
      if (cannotCheck(halves)) setOutcome(null);
    }
    await store(account);
  };

  const saveAnyway = () => {
    if (busy) return;
    const account = record(true);
    if (account) void store(account);
  };

  const oauth = async (provider: 'google' | 'microsoft') => {
    setBusy(provider);
    setOauthError(null);
    try {
      await call(bridge, 'start_oauth', { provider });
      // The account is stored once the command ends; the event normally said so already.
      finish(t('account.oauthDone'));
    } catch (err) {
      setOauthError(commandFailure(err, 'start_oauth'));
      setBusy(null);
    }
  };

  const field = (key: FieldKey | 'password', label: string, input: preact.JSX.Element, help?: string) => (
    <div class={errors[key] ? 'form-row invalid' : 'form-row'}>
      <label for={`account-${key}`}>{label}</label>
      {input}
      {help && <p class="help" id={`account-${key}-help`}>{help}</p>}
      {errors[key] && <p class="field-error" id={`account-${key}-error`}>{errors[key]}</p>}
    </div>
  );
  const described = (key: FieldKey | 'password', help = false) =>
    [help ? `account-${key}-help` : '', errors[key] ? `account-${key}-error` : ''].filter(Boolean).join(' ') || undefined;

  const server = (which: 'imap' | 'smtp') => {
    const s = fields[which];
    const hostKey = `${which}Host` as FieldKey;
    const portKey = `${which}Port` as FieldKey;
    return (
      <fieldset class="server">
        <legend>{which === 'imap' ? t('account.imap') : t('account.smtp')}</legend>
        {field(hostKey, t('account.host'), <input id={`account-${hostKey}`} type="text" autocomplete="off" spellcheck={false} value={s.host} aria-invalid={!!errors[hostKey]} aria-describedby={described(hostKey)} onInput={(e) => setServer(which, 'host', e.currentTarget.value)} />)}
        {field(portKey, t('account.port'), <input id={`account-${portKey}`} type="text" inputMode="numeric" class="port" value={s.port} aria-invalid={!!errors[portKey]} aria-describedby={described(portKey)} onInput={(e) => setServer(which, 'port', e.currentTarget.value)} />)}
        <div class="form-row">
          <label for={`account-${which}Security`}>{t('account.security')}</label>
          <select id={`account-${which}Security`} value={s.security} aria-describedby={s.security === 'None' ? `account-${which}Security-help` : undefined} onInput={(e) => setServer(which, 'security', e.currentTarget.value as Security)}>
            {SECURITY_CHOICES.map((c) => (
              <option key={c} value={c}>{t(`security.${c}`)}</option>
            ))}
          </select>
          {s.security === 'None' && <p class="help warn" id={`account-${which}Security-help`}>{t('account.unencrypted')}</p>}
        </div>
      </fieldset>
    );
  };

  const oauthAccount = props.account?.auth_method !== undefined && props.account.auth_method !== 'Password';
  return (
    <Dialog id="account-form" title={editing ? t('account.editTitle', { email: props.account!.email }) : t('account.addTitle')} onClose={props.onClose} wide>
      {!editing && (
        <section class="oauth" aria-label={t('account.oauthLabel')}>
          <p class="muted">{t('account.oauthIntro')}</p>
          <div class="actions start">
            <button type="button" class="ghost" disabled={busy !== null} onClick={() => oauth('google')}>{t('account.google')}</button>
            <button type="button" class="ghost" disabled={busy !== null} onClick={() => oauth('microsoft')}>{t('account.microsoft')}</button>
          </div>
          {(busy === 'google' || busy === 'microsoft') && <p role="status">{t('account.oauthWaiting')}</p>}
          {oauthError && <p role="alert" class="error">{oauthError}</p>}
          <p class="divider">{t('account.orPassword')}</p>
        </section>
      )}
      <form class="account-form" onSubmit={save} noValidate>
        <div class="pair">
        {field('name', t('account.name'), <input id="account-name" type="text" autocomplete="name" data-autofocus={editing ? undefined : true} value={fields.name} onInput={(e) => setTop('name', e.currentTarget.value)} />)}
        {field('email', t('account.email'), <input id="account-email" type="email" autocomplete="email" spellcheck={false} value={fields.email} aria-invalid={!!errors.email} aria-describedby={described('email')} onInput={(e) => setTop('email', e.currentTarget.value)} />)}
        </div>
        <div class="pair">
        {!editing &&
          field(
            'password',
            t('account.password'),
            <input id="account-password" type="password" autocomplete="current-password" value={password} aria-invalid={!!errors.password} aria-describedby={described('password', true)} onInput={(e) => { setPassword(e.currentTarget.value); clearError('password'); }} />,
            t('account.passwordHelp'),
          )}
        {field('username', t('account.username'), <input id="account-username" type="text" autocomplete="username" spellcheck={false} value={fields.username} aria-describedby={described('username', true)} onInput={(e) => setTop('username', e.currentTarget.value)} />, t('account.usernameHelp'))}
        </div>
        {detected && <p class="muted" role="status">{detected}</p>}
        {oauthAccount && <p class="muted">{t('account.oauthNote')}</p>}
        <div class="servers">
          {server('imap')}
          {server('smtp')}
        </div>
        <div aria-live="polite">
          {outcome?.kind === 'check' && pending(outcome.halves) && <p role="status">{t('account.testing')}</p>}
          {outcome?.kind === 'check' && <CheckResult halves={outcome.halves} />}
          {outcome?.kind === 'check' && outcome.unsaved && <p class="muted">{t('account.notAddedYet')}</p>}
          {outcome?.kind === 'error' && <p role="alert" class="error">{outcome.text}</p>}
        </div>
        {/* The buttons stay in view under the fields, however far the form is scrolled to the
            field to change: "Save anyway" shows where it appears. */}
        <div class="actions form-footer">
          <button type="button" class="ghost" onClick={props.onClose}>{t('account.cancel')}</button>
          {editing ? (
            <button type="button" class="ghost" disabled={busy !== null} onClick={verify}>{t('account.verifySaved')}</button>
          ) : (
            <button type="button" class="ghost" disabled={busy !== null} onClick={test}>{t('account.test')}</button>
          )}
          {outcome?.kind === 'check' && outcome.unsaved && (
            <button type="button" class="ghost" disabled={busy !== null} onClick={saveAnyway}>{t('account.saveAnyway')}</button>
          )}
          <button type="submit" class="primary" disabled={busy !== null}>
            {busy === 'save' ? t('account.saving') : editing ? t('account.save') : t('account.add')}
          </button>
        </div>
      </form>
    </Dialog>
  );
}
