// Keys and certificates: OpenPGP keys (generate, import, export, unlock, delete), S/MIME
// certificates (import PEM or PKCS#12, make a self-signed one, delete) and finding a
// correspondent's published key. Passphrases are read from their field when the call starts and
// the field is emptied when it ends; the page keeps no copy.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import { usePane, type PaneList, type PaneMessage } from '../app/pane';
import { call, chooseFile, chooseSaveFile } from '../api/commands';
import type { PgpKeyInfo, SmimeCertInfo } from '../api/security-commands';
import { Dialog } from '../accounts/Dialog';
import { t } from '../strings';
import { certificateName, certificateTime, groupFingerprint } from './keys';
import { dateFormat } from '../dates';
import type { Account } from '../api/types';
import './security.css';

type Tab = 'pgp' | 'smime' | 'discover';

// Takes a secret from its field for one call and always empties the field afterwards.
async function withSecret<T>(field: HTMLInputElement | null, run: (secret: string) => Promise<T>): Promise<T> {
  const secret = field?.value ?? '';
  try {
    return await run(secret);
  } finally {
    if (field) field.value = '';
  }
}

// The pane's line: how the last piece of work went, else why its list could not be read.
function StatusLine(props: { message: PaneMessage | null; list?: PaneList<unknown> }) {
  const message = props.message ?? (props.list?.kind === 'failed' ? { text: props.list.text, error: true } : null);
  if (!message) return <p role="status" class="status-line" />;
  return message.error ? (
    <p role="alert" class="error status-line">{message.text}</p>
  ) : (
    <p role="status" class="status-line">{message.text}</p>
  );
}

// The list as the pane shows it: none while it loads, empty when it could not be read.
function shown<T>(list: PaneList<T[]>): T[] | null {
  return list.kind === 'ready' ? list.value : list.kind === 'loading' ? null : [];
}


// A key or a certificate is made for one of the user's own addresses: its form starts with the
// default account's name and address (the first account's when none is the default).
function useOwnAccount(bridge: Bridge): Account | null {
  const [accounts, setAccounts] = useState<Account[]>([]);
  useEffect(() => {
    let live = true;
    call(bridge, 'list_accounts', {}).then((list) => live && setAccounts(list), () => undefined);
    return () => {
      live = false;
    };
  }, [bridge]);
  return accounts.find((a) => a.is_default) ?? accounts[0] ?? null;
}

// A day in the app's one format ("Dec 28, 2026"); a text that is no date as it is.
const day = (d: Date | null, text: string) => (d ? dateFormat({ month: 'short', day: 'numeric', year: 'numeric' }).format(d) : text);
const date = (s: string) => day(Number.isNaN(new Date(s).getTime()) ? null : new Date(s), s);

export function PgpKeys(props: { bridge: Bridge; announce?(text: string): void }) {
  const [dialog, setDialog] = useState<null | 'generate' | 'import' | { unlock: PgpKeyInfo } | { remove: PgpKeyInfo } | { exported: PgpKeyInfo; text: string }>(null);
  const pane = usePane<PgpKeyInfo[]>({
    load: { command: 'crypto_list_pgp_keys', run: () => call(props.bridge, 'crypto_list_pgp_keys', {}) },
    deps: [props.bridge],
    announce: props.announce,
    onDone: () => setDialog(null),
  });
  const { busy, run, done } = pane;
  const status = pane;
  const keys = shown(pane.list);
  const pass = useRef<HTMLInputElement>(null);
  const pass2 = useRef<HTMLInputElement>(null);
  const [form, setForm] = useState({ name: '', email: '', armored: '' });
  const own = useOwnAccount(props.bridge);
  const openGenerate = () => {
    status.clear();
    if (own && !form.name && !form.email) setForm({ ...form, name: own.name || '', email: own.email });
    setDialog('generate');
  };

  const generate = (e: Event) => {
    e.preventDefault();
    if ((pass.current?.value ?? '') !== (pass2.current?.value ?? '')) {
      status.fail(new Error(t('security.keys.mismatch')));
      if (pass.current) pass.current.value = '';
      if (pass2.current) pass2.current.value = '';
      return;
    }
    void run(() => withSecret(pass.current, async (passphrase) => {
      if (pass2.current) pass2.current.value = '';
      const key = await call(props.bridge, 'crypto_generate_pgp_key', { name: form.name.trim(), email: form.email.trim(), passphrase: passphrase || null });
      setForm({ ...form, name: '', email: '' });
      done(t('security.keys.generated', { fp: groupFingerprint(key.fingerprint) }));
    }));
  };

  const importText = (e: Event) => {
    e.preventDefault();
    void run(async () => {
      const key = await call(props.bridge, 'crypto_import_pgp_key', { armored: form.armored });
      setForm({ ...form, armored: '' });
      done(t('security.keys.imported', { who: key.email ?? groupFingerprint(key.fingerprint) }));
    });
  };

  const importFile = async () => {
    const path = await chooseFile(props.bridge, { title: t('security.keys.importTitle'), filters: [{ name: t('security.keys.keyFiles'), extensions: ['asc', 'gpg', 'pgp', 'key'] }] });
    if (!path) return;
    await run(async () => setForm({ ...form, armored: await call(props.bridge, 'read_file_text', { path }) }));
  };

  const unlock = (key: PgpKeyInfo) => (e: Event) => {
    e.preventDefault();
    void run(() => withSecret(pass.current, async (passphrase) => {
      await call(props.bridge, 'crypto_unlock_pgp_key', { fingerprint: key.fingerprint, passphrase });
      done(t('security.keys.unlocked', { who: key.email ?? groupFingerprint(key.fingerprint) }));
    }));
  };

  const exportKey = (key: PgpKeyInfo) => run(async () => {
    const text = await call(props.bridge, 'crypto_export_pgp_public_key', { fingerprint: key.fingerprint });
    setDialog({ exported: key, text });
  });

  const saveExport = (key: PgpKeyInfo, text: string) => run(async () => {
    const path = await chooseSaveFile(props.bridge, { title: t('security.keys.saveTitle'), defaultPath: `${key.email ?? key.fingerprint}.asc`, filters: [{ name: t('security.keys.keyFiles'), extensions: ['asc'] }] });
    if (!path) return;
    await call(props.bridge, 'write_file_text', { path, content: text });
    done(t('security.keys.saved', { path }));
  });

  const remove = (key: PgpKeyInfo) => run(async () => {
    await call(props.bridge, 'crypto_delete_pgp_key', { fingerprint: key.fingerprint });
    done(t('security.keys.deleted', { who: key.email ?? groupFingerprint(key.fingerprint) }));
  });

  return (
    <section aria-labelledby="pgp-title" class="key-section">
      <div class="screen-head">
        <h2 id="pgp-title">{t('security.keys.title')}</h2>
        <div class="controls">
          <button type="button" class="primary" onClick={openGenerate}>{t('security.keys.generate')}</button>
          <button type="button" class="ghost" onClick={() => { status.clear(); setDialog('import'); }}>{t('security.keys.import')}</button>
        </div>
      </div>
      <StatusLine message={status.message} list={pane.list} />
      {keys === null ? (
        <p class="muted">{t('security.loading')}</p>
      ) : keys.length === 0 ? (
        <p class="muted">{t('security.keys.none')}</p>
      ) : (
        <ul class="key-list" aria-label={t('security.keys.list')}>
          {keys.map((k) => {
            const who = k.email ?? groupFingerprint(k.fingerprint);
            return (
              <li key={k.fingerprint} class="key-row">
                <div class="key-main">
                  <strong>{k.name ?? who}</strong> {k.email && <span class="muted">&lt;{k.email}&gt;</span>}
                  <div class="fingerprint"><code>{groupFingerprint(k.fingerprint)}</code></div>
                  <div class="muted">
                    {t('security.keys.created', { date: date(k.creation_date) })} ·{' '}
                    {k.has_secret ? (k.unlocked ? t('security.keys.ownUnlocked') : t('security.keys.ownLocked')) : t('security.keys.public')}
                  </div>
                </div>
                <div class="key-actions">
                  {k.has_secret && !k.unlocked && (
                    <button type="button" class="ghost" aria-label={t('security.keys.unlockOf', { who })} onClick={() => { status.clear(); setDialog({ unlock: k }); }}>
                      {t('security.keys.unlock')}
                    </button>
                  )}
                  <button type="button" class="ghost" aria-label={t('security.keys.exportOf', { who })} disabled={busy} onClick={() => exportKey(k)}>{t('security.keys.export')}</button>
                  <button type="button" class="ghost danger" aria-label={t('security.keys.deleteOf', { who })} onClick={() => setDialog({ remove: k })}>{t('security.delete')}</button>
                </div>
              </li>
            );
          })}
        </ul>
      )}

      {dialog === 'generate' && (
        <Dialog id="pgp-generate" title={t('security.keys.generateTitle')} onClose={() => setDialog(null)}>
          <form onSubmit={generate} class="stack">
            <label>{t('security.name')}<input type="text" required value={form.name} onInput={(e) => setForm({ ...form, name: (e.target as HTMLInputElement).value })} /></label>
            <label>{t('security.email')}<input type="email" required value={form.email} onInput={(e) => setForm({ ...form, email: (e.target as HTMLInputElement).value })} /></label>
            <label>{t('security.keys.passphrase')}<input ref={pass} type="password" autocomplete="new-password" /></label>
            <label>{t('security.keys.passphraseAgain')}<input ref={pass2} type="password" autocomplete="new-password" /></label>
            <p class="muted">{t('security.keys.passphraseHelp')}</p>
            <StatusLine message={status.message} />
            <div class="actions">
              <button type="button" class="ghost" onClick={() => setDialog(null)}>{t('security.cancel')}</button>
              <button type="submit" class="primary" disabled={busy}>{busy ? t('security.keys.generating') : t('security.keys.generate')}</button>
            </div>
          </form>
        </Dialog>
      )}
      {dialog === 'import' && (
        <Dialog id="pgp-import" title={t('security.keys.importTitle')} onClose={() => setDialog(null)} wide>
          <form onSubmit={importText} class="stack">
            <label>{t('security.keys.armored')}
              <textarea rows={10} required value={form.armored} onInput={(e) => setForm({ ...form, armored: (e.target as HTMLTextAreaElement).value })} />
            </label>
            <StatusLine message={status.message} />
            <div class="actions">
              <button type="button" class="ghost" onClick={importFile}>{t('security.chooseFile')}</button>
              <button type="button" class="ghost" onClick={() => setDialog(null)}>{t('security.cancel')}</button>
              <button type="submit" class="primary" disabled={busy}>{t('security.keys.import')}</button>
            </div>
          </form>
        </Dialog>
      )}
      {dialog && typeof dialog === 'object' && 'unlock' in dialog && (
        <Dialog id="pgp-unlock" title={t('security.keys.unlockTitle', { who: dialog.unlock.email ?? groupFingerprint(dialog.unlock.fingerprint) })} onClose={() => setDialog(null)}>
          <form onSubmit={unlock(dialog.unlock)} class="stack">
            <label>{t('security.keys.passphrase')}<input ref={pass} type="password" autocomplete="current-password" data-autofocus /></label>
            <p class="muted">{t('security.keys.unlockHelp')}</p>
            <StatusLine message={status.message} />
            <div class="actions">
              <button type="button" class="ghost" onClick={() => setDialog(null)}>{t('security.cancel')}</button>
              <button type="submit" class="primary" disabled={busy}>{t('security.keys.unlock')}</button>
            </div>
          </form>
        </Dialog>
      )}
      {dialog && typeof dialog === 'object' && 'remove' in dialog && (
        <Dialog id="pgp-delete" title={t('security.keys.deleteTitle', { who: dialog.remove.email ?? groupFingerprint(dialog.remove.fingerprint) })} onClose={() => setDialog(null)}>
          <p>{dialog.remove.has_secret ? t('security.keys.deleteOwn') : t('security.keys.deletePublic')}</p>
          <div class="actions">
            <button type="button" class="ghost" onClick={() => setDialog(null)}>{t('security.cancel')}</button>
            <button type="button" class="primary danger" disabled={busy} onClick={() => remove(dialog.remove)}>{t('security.delete')}</button>
          </div>
        </Dialog>
      )}
      {dialog && typeof dialog === 'object' && 'exported' in dialog && (
        <Dialog id="pgp-export" title={t('security.keys.exportTitle', { who: dialog.exported.email ?? groupFingerprint(dialog.exported.fingerprint) })} onClose={() => setDialog(null)} wide>
          <textarea readOnly rows={12} aria-label={t('security.keys.armored')} value={dialog.text} class="armored" />
          <div class="actions">
            <button type="button" class="ghost" onClick={() => void navigator.clipboard?.writeText(dialog.text)}>{t('security.copy')}</button>
            <button type="button" class="ghost" onClick={() => saveExport(dialog.exported, dialog.text)}>{t('security.saveFile')}</button>
            <button type="button" class="primary" onClick={() => setDialog(null)}>{t('security.close')}</button>
          </div>
        </Dialog>
      )}
    </section>
  );
}

export function SmimeCerts(props: { bridge: Bridge; announce?(text: string): void }) {
  const [dialog, setDialog] = useState<null | 'generate' | 'pem' | { pkcs12: string } | { remove: SmimeCertInfo }>(null);
  const pane = usePane<SmimeCertInfo[]>({
    load: { command: 'crypto_list_smime_certs', run: () => call(props.bridge, 'crypto_list_smime_certs', {}) },
    deps: [props.bridge],
    announce: props.announce,
    onDone: () => setDialog(null),
  });
  const { busy, run, done } = pane;
  const status = pane;
  const certs = shown(pane.list);
  const [form, setForm] = useState({ cn: '', email: '', pem: '' });
  const own = useOwnAccount(props.bridge);
  const pass = useRef<HTMLInputElement>(null);
  const bundle = useRef<string | null>(null);

  const generate = (e: Event) => {
    e.preventDefault();
    void run(async () => {
      const cert = await call(props.bridge, 'crypto_generate_self_signed_smime', { cn: form.cn.trim(), email: form.email.trim() });
      done(t('security.certs.generated', { who: cert.email ?? certificateName(cert.subject) ?? cert.subject }));
    });
  };
  const importPem = (e: Event) => {
    e.preventDefault();
    void run(async () => {
      const cert = await call(props.bridge, 'crypto_import_smime_cert_pem', { pem: form.pem });
      setForm({ ...form, pem: '' });
      done(t('security.certs.imported', { who: cert.email ?? certificateName(cert.subject) ?? cert.subject }));
    });
  };
  const pemFile = async () => {
    const path = await chooseFile(props.bridge, { title: t('security.certs.pemTitle'), filters: [{ name: t('security.certs.pemFiles'), extensions: ['pem', 'crt', 'cer'] }] });
    if (!path) return;
    await run(async () => setForm({ ...form, pem: await call(props.bridge, 'read_file_text', { path }) }));
  };
  const pickBundle = async () => {
    status.clear();
    const path = await chooseFile(props.bridge, { title: t('security.certs.p12Title'), filters: [{ name: t('security.certs.p12Files'), extensions: ['p12', 'pfx'] }] });
    if (!path) return;
    await run(async () => {
      const file = await call(props.bridge, 'read_file_base64', { path });
      bundle.current = file.data;
      setDialog({ pkcs12: file.filename });
    });
  };
  const importBundle = (e: Event) => {
    e.preventDefault();
    const data = bundle.current;
    if (!data) return;
    void run(() => withSecret(pass.current, async (password) => {
      const cert = await call(props.bridge, 'crypto_import_smime_pkcs12', { dataBase64: data, password });
      bundle.current = null;
      done(t('security.certs.imported', { who: cert.email ?? certificateName(cert.subject) ?? cert.subject }));
    }));
  };
  const remove = (c: SmimeCertInfo) => run(async () => {
    await call(props.bridge, 'crypto_delete_smime_cert', { fingerprint: c.fingerprint });
    done(t('security.certs.deleted', { who: c.email ?? certificateName(c.subject) ?? c.subject }));
  });
  const close = () => {
    bundle.current = null;
    setDialog(null);
  };

  return (
    <section aria-labelledby="smime-title" class="key-section">
      <div class="screen-head">
        <h2 id="smime-title">{t('security.certs.title')}</h2>
        <div class="controls">
          <button
            type="button"
            class="primary"
            onClick={() => {
              status.clear();
              if (own && !form.cn && !form.email) setForm({ ...form, cn: own.name || '', email: own.email });
              setDialog('generate');
            }}
          >
            {t('security.certs.generate')}
          </button>
          <button type="button" class="ghost" onClick={() => { status.clear(); setDialog('pem'); }}>{t('security.certs.importPem')}</button>
          <button type="button" class="ghost" onClick={pickBundle}>{t('security.certs.importP12')}</button>
        </div>
      </div>
      <StatusLine message={status.message} list={pane.list} />
      {certs === null ? (
        <p class="muted">{t('security.loading')}</p>
      ) : certs.length === 0 ? (
        <p class="muted">{t('security.certs.none')}</p>
      ) : (
        <ul class="key-list" aria-label={t('security.certs.list')}>
          {certs.map((c) => {
            const who = c.email ?? certificateName(c.subject) ?? c.subject;
            const name = certificateName(c.subject);
            const issuer = c.issuer === c.subject ? t('security.certs.selfSigned') : t('security.certs.issuer', { issuer: certificateName(c.issuer) ?? c.issuer });
            const until = certificateTime(c.not_after);
            return (
              <li key={c.fingerprint} class="key-row">
                <div class="key-main">
                  <strong>{name ?? c.email ?? c.subject}</strong> {c.email && name && <span class="muted">&lt;{c.email}&gt;</span>}
                  <div class="fingerprint"><code>{groupFingerprint(c.fingerprint)}</code></div>
                  <div class="muted">
                    {issuer} · {t('security.certs.valid', { from: day(certificateTime(c.not_before), c.not_before), to: day(until, c.not_after) })}
                    {until && until.getTime() < Date.now() ? ` · ${t('security.certs.expired')}` : ''} ·{' '}
                    {c.has_private_key ? t('security.certs.own') : t('security.certs.theirs')}
                  </div>
                </div>
                <div class="key-actions">
                  <button type="button" class="ghost danger" aria-label={t('security.certs.deleteOf', { who })} onClick={() => setDialog({ remove: c })}>{t('security.delete')}</button>
                </div>
              </li>
            );
          })}
        </ul>
      )}
      {dialog === 'generate' && (
        <Dialog id="smime-generate" title={t('security.certs.generateTitle')} onClose={close}>
          <form onSubmit={generate} class="stack">
            <label>{t('security.name')}<input type="text" required value={form.cn} onInput={(e) => setForm({ ...form, cn: (e.target as HTMLInputElement).value })} /></label>
            <label>{t('security.email')}<input type="email" required value={form.email} onInput={(e) => setForm({ ...form, email: (e.target as HTMLInputElement).value })} /></label>
            <p class="muted">{t('security.certs.selfSignedHelp')}</p>
            <StatusLine message={status.message} />
            <div class="actions">
              <button type="button" class="ghost" onClick={close}>{t('security.cancel')}</button>
              <button type="submit" class="primary" disabled={busy}>{t('security.certs.generate')}</button>
            </div>
          </form>
        </Dialog>
      )}
      {dialog === 'pem' && (
        <Dialog id="smime-pem" title={t('security.certs.pemTitle')} onClose={close} wide>
          <form onSubmit={importPem} class="stack">
            <label>{t('security.certs.pem')}
              <textarea rows={10} required value={form.pem} onInput={(e) => setForm({ ...form, pem: (e.target as HTMLTextAreaElement).value })} />
            </label>
            <StatusLine message={status.message} />
            <div class="actions">
              <button type="button" class="ghost" onClick={pemFile}>{t('security.chooseFile')}</button>
              <button type="button" class="ghost" onClick={close}>{t('security.cancel')}</button>
              <button type="submit" class="primary" disabled={busy}>{t('security.certs.importPem')}</button>
            </div>
          </form>
        </Dialog>
      )}
      {dialog && typeof dialog === 'object' && 'pkcs12' in dialog && (
        <Dialog id="smime-p12" title={t('security.certs.p12Password', { file: dialog.pkcs12 })} onClose={close}>
          <form onSubmit={importBundle} class="stack">
            <label>{t('security.certs.password')}<input ref={pass} type="password" autocomplete="off" data-autofocus /></label>
            <StatusLine message={status.message} />
            <div class="actions">
              <button type="button" class="ghost" onClick={close}>{t('security.cancel')}</button>
              <button type="submit" class="primary" disabled={busy}>{t('security.certs.importP12')}</button>
            </div>
          </form>
        </Dialog>
      )}
      {dialog && typeof dialog === 'object' && 'remove' in dialog && (
        <Dialog id="smime-delete" title={t('security.certs.deleteTitle', { who: dialog.remove.email ?? certificateName(dialog.remove.subject) ?? dialog.remove.subject })} onClose={close}>
          <p>{dialog.remove.has_private_key ? t('security.certs.deleteOwn') : t('security.certs.deleteTheirs')}</p>
          <div class="actions">
            <button type="button" class="ghost" onClick={close}>{t('security.cancel')}</button>
            <button type="button" class="primary danger" disabled={busy} onClick={() => remove(dialog.remove)}>{t('security.delete')}</button>
          </div>
        </Dialog>
      )}
    </section>
  );
}

// Looks a correspondent's key up in their domain's web key directory, or on a key server.
export function KeyDiscovery(props: { bridge: Bridge; initialEmail?: string }) {
  const [email, setEmail] = useState(props.initialEmail ?? '');
  const [server, setServer] = useState('');
  const [found, setFound] = useState<{ via: string; key: PgpKeyInfo | null } | null>(null);
  const pane = usePane();
  const { busy } = pane;
  const status = pane;

  const lookup = async (via: 'wkd' | 'hkp') => {
    const address = email.trim();
    if (!address) return;
    setFound(null);
    await pane.run(async () => {
      const key = via === 'wkd'
        ? await call(props.bridge, 'crypto_lookup_pgp_wkd', { email: address })
        : await call(props.bridge, 'crypto_lookup_pgp_hkp', { email: address, server: server.trim() || null });
      setFound({ via, key });
    });
  };

  return (
    <section aria-labelledby="discover-title" class="key-section">
      <h2 id="discover-title">{t('security.discover.title')}</h2>
      <p class="muted">{t('security.discover.help')}</p>
      <form class="controls" onSubmit={(e) => { e.preventDefault(); void lookup('wkd'); }}>
        <label>{t('security.email')} <input type="email" value={email} onInput={(e) => setEmail((e.target as HTMLInputElement).value)} /></label>
        <button type="submit" class="primary" disabled={busy || !email.trim()}>{t('security.discover.wkd')}</button>
        <label>{t('security.discover.server')} <input type="text" placeholder={t('security.discover.defaultServer')} value={server} onInput={(e) => setServer((e.target as HTMLInputElement).value)} /></label>
        <button type="button" class="ghost" disabled={busy || !email.trim()} onClick={() => lookup('hkp')}>{t('security.discover.hkp')}</button>
      </form>
      <StatusLine message={status.message} />
      {busy && <p role="status">{t('security.discover.looking')}</p>}
      {found && (
        <div role="status" class="panel">
          {found.key ? (
            <>
              <p>{t(found.via === 'wkd' ? 'security.discover.foundWkd' : 'security.discover.foundHkp')}</p>
              <p><strong>{found.key.name ?? found.key.email}</strong> {found.key.email && <span class="muted">&lt;{found.key.email}&gt;</span>}</p>
              <p><code>{groupFingerprint(found.key.fingerprint)}</code></p>
              <p class="muted">{t('security.keys.created', { date: date(found.key.creation_date) })}. {t('security.discover.notStored')}</p>
            </>
          ) : (
            <p>{t('security.discover.none', { email: email.trim() })}</p>
          )}
        </div>
      )}
    </section>
  );
}

export function SecurityScreen(props: { bridge: Bridge; announce?(text: string): void }) {
  const [tab, setTab] = useState<Tab>('pgp');
  const tabs: { id: Tab; label: string }[] = [
    { id: 'pgp', label: t('security.tab.pgp') },
    { id: 'smime', label: t('security.tab.smime') },
    { id: 'discover', label: t('security.tab.discover') },
  ];
  const onKey = (e: KeyboardEvent) => {
    const i = tabs.findIndex((x) => x.id === tab);
    if (e.key === 'ArrowRight' || e.key === 'ArrowLeft') {
      e.preventDefault();
      const next = tabs[(i + (e.key === 'ArrowRight' ? 1 : tabs.length - 1)) % tabs.length];
      setTab(next.id);
      document.getElementById(`security-tab-${next.id}`)?.focus();
    }
  };
  return (
    <section class="screen security" aria-labelledby="security-title">
      <div class="screen-head">
        <h1 id="security-title">{t('security.title')}</h1>
      </div>
      <div role="tablist" aria-label={t('security.title')} class="tabs" onKeyDown={onKey}>
        {tabs.map((x) => (
          <button key={x.id} id={`security-tab-${x.id}`} type="button" role="tab" aria-selected={tab === x.id}
            aria-controls={`security-panel-${x.id}`} tabIndex={tab === x.id ? 0 : -1} class={tab === x.id ? 'tab-h active' : 'tab-h'} onClick={() => setTab(x.id)}>
            {x.label}
          </button>
        ))}
      </div>
      <div role="tabpanel" id={`security-panel-${tab}`} aria-labelledby={`security-tab-${tab}`}>
        {tab === 'pgp' && <PgpKeys bridge={props.bridge} announce={props.announce} />}
        {tab === 'smime' && <SmimeCerts bridge={props.bridge} announce={props.announce} />}
        {tab === 'discover' && <KeyDiscovery bridge={props.bridge} />}
      </div>
    </section>
  );
}
