import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { forwardRef } from 'preact/compat';
import type { Bridge } from '../bridge/bridge';
import { call } from '../api/commands';
import type { Account, AccountHealth, AppSettings, ConnectionState, Email, Folder, SyncStatusEvent } from '../api/types';
import { SettingsScreen } from '../settings/SettingsScreen';
import { DEFAULT_SETTINGS } from '../settings/schema';
import { SafeMailFrame } from '../mail/SafeMailFrame';
import { ComposeHost } from '../compose/ComposeHost';
import type { ComposeRequest } from '../compose/request';
import { AccountForm } from '../accounts/AccountForm';
import { AccountsManager } from '../accounts/AccountsManager';
import { t } from '../strings';
import { NotAvailable } from './NotAvailable';
import { Loaded, useCommand } from './state';
import { applyAppearance } from './theme';
import { healthText } from './health';
import { Action, DEFAULT_KEYS, actionFor, keyMap } from './keys';

type View = 'mail' | 'settings';
type Selection =
  | { kind: 'folder'; folder: Folder }
  | { kind: 'unified'; folderIds: string[] }
  | { kind: 'search'; query: string }
  | null;

const SPECIAL_ORDER = ['Inbox', 'Starred', 'Snoozed', 'Important', 'Drafts', 'Sent', 'Archive', 'Junk', 'Trash'];

export function App(props: { bridge: Bridge }) {
  const { bridge } = props;
  const [view, setView] = useState<View>('mail');
  const [settings, setSettings] = useState<AppSettings>(DEFAULT_SETTINGS);
  const [selection, setSelection] = useState<Selection>(null);
  const [openEmail, setOpenEmail] = useState<string | null>(null);
  const [composing, setComposing] = useState<ComposeRequest | null>(null);
  const [helpOpen, setHelpOpen] = useState(false);
  const [sync, setSync] = useState<SyncStatusEvent | null>(null);
  const [queueDepth, setQueueDepth] = useState(0);
  const [health, setHealth] = useState<Record<string, ConnectionState>>({});
  const [accountsVersion, setAccountsVersion] = useState(0);
  const [accountDialog, setAccountDialog] = useState<null | 'add' | 'manage'>(null);
  const [announce, setAnnounce] = useState('');
  const accounts = useCommand<Account[]>('list_accounts', () => call(bridge, 'list_accounts', {}), [bridge, accountsVersion]);
  const accountsChanged = (text: string) => {
    setAnnounce(text);
    setAccountsVersion((v) => v + 1);
  };
  const listRef = useRef<MessageListHandle>(null);
  const searchRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    call(bridge, 'load_settings', {}).then(setSettings, () => undefined);
  }, [bridge]);

  useEffect(() => {
    const media = window.matchMedia?.('(prefers-color-scheme: dark)');
    const apply = () => applyAppearance(document.documentElement, settings, media?.matches ?? false);
    apply();
    media?.addEventListener?.('change', apply);
    return () => media?.removeEventListener?.('change', apply);
  }, [settings]);

  useEffect(() => {
    const offs = [
      bridge.listen('sync-status', (p) => setSync(p as SyncStatusEvent)),
      bridge.listen('account-health-changed', (p) => {
        const h = p as AccountHealth | null;
        if (h && typeof h.account_id === 'string') setHealth((prev) => ({ ...prev, [h.account_id]: h.state }));
      }),
      // A provider sign-in stores the account itself, whichever screen started it.
      bridge.listen('oauth-complete', () => setAccountsVersion((v) => v + 1)),
      bridge.listen('bucket-status', (p) => {
        const list = Array.isArray(p) ? (p as { queue_depth?: number }[]) : [];
        setQueueDepth(list.reduce((n, w) => n + (w.queue_depth ?? 0), 0));
      }),
    ];
    return () => offs.forEach((off) => off());
  }, [bridge]);

  const keys = useMemo(() => keyMap(settings.custom_keybindings), [settings.custom_keybindings]);
  const onKey = useCallback(
    (e: KeyboardEvent) => {
      const action = actionFor(e, keys);
      if (!action) return;
      const handled = run(action);
      if (handled) e.preventDefault();
    },
    [keys, view, helpOpen, composing, openEmail],
  );
  const run = (action: Action): boolean => {
    switch (action) {
      case 'help':
        setHelpOpen(true);
        return true;
      case 'back':
        if (helpOpen) setHelpOpen(false);
        else if (composing) setComposing(null);
        else if (view === 'settings') setView('mail');
        else if (openEmail) setOpenEmail(null);
        else return false;
        return true;
      case 'compose':
        setView('mail');
        setComposing({ mode: 'new' });
        return true;
      case 'settings':
        setView('settings');
        return true;
      case 'search':
        searchRef.current?.focus();
        return true;
      case 'next':
      case 'previous':
        listRef.current?.move(action === 'next' ? 1 : -1);
        return view === 'mail';
      case 'open':
        return listRef.current?.open() ?? false;
    }
  };
  useEffect(() => {
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onKey]);

  return (
    <div class="app" data-ready="true">
      <TitleBar bridge={bridge} searchRef={searchRef} onSearch={(query) => { setSelection(query ? { kind: 'search', query } : null); setOpenEmail(null); setView('mail'); }} onCompose={() => { setView('mail'); setComposing({ mode: 'new' }); }} onSettings={() => setView(view === 'settings' ? 'mail' : 'settings')} view={view} />
      <div class="panes">
        <Sidebar bridge={bridge} accounts={accounts} version={accountsVersion} health={health} selection={selection} onSelect={(s) => { setSelection(s); setOpenEmail(null); setView('mail'); }} onAddAccount={() => setAccountDialog('add')} onManageAccounts={() => setAccountDialog('manage')} />
        {view === 'settings' ? (
          <main class="main-settings">
            <SettingsScreen bridge={bridge} onSaved={setSettings} onClose={() => setView('mail')} />
          </main>
        ) : (
          <>
            <MessageList ref={listRef} bridge={bridge} selection={selection} selected={openEmail} onOpen={setOpenEmail} />
            <main class="reader" aria-label={t('reader.label')}>
              {composing ? (
                <ComposeHost bridge={bridge} settings={settings} request={composing} onClose={() => setComposing(null)} announce={setAnnounce} />
              ) : (
                <ReadingPane bridge={bridge} emailId={openEmail} settings={settings} />
              )}
            </main>
          </>
        )}
      </div>
      <StatusBar sync={sync} queueDepth={queueDepth} announce={announce} />
      {accountDialog === 'manage' && (
        <AccountsManager bridge={bridge} accounts={accounts.kind === 'ready' ? accounts.value : []} onClose={() => setAccountDialog(null)} onAdd={() => setAccountDialog('add')} onChanged={accountsChanged} />
      )}
      {accountDialog === 'add' && <AccountForm bridge={bridge} onClose={() => setAccountDialog(null)} onChanged={accountsChanged} />}
      {helpOpen && <HelpOverlay keys={settings.custom_keybindings} onClose={() => setHelpOpen(false)} />}
    </div>
  );
}

function TitleBar(props: {
  bridge: Bridge;
  view: View;
  searchRef: { current: HTMLInputElement | null };
  onSearch: (query: string) => void;
  onCompose: () => void;
  onSettings: () => void;
}) {
  const shell = (cmd: string, args: Record<string, unknown> = {}) => {
    props.bridge.invoke(`plugin:window|${cmd}`, args).catch(() => undefined);
  };
  return (
    <header
      class="titlebar"
      onMouseDown={(e) => {
        if (e.button === 0 && (e.target as HTMLElement).closest('[data-drag]')) shell('start_dragging');
      }}
      onDblClick={(e) => {
        if ((e.target as HTMLElement).closest('[data-drag]')) shell('toggle_maximize');
      }}
    >
      <div class="brand" data-drag>
        <img src="/tray-icon.png" alt="" width={18} height={18} />
        <span>{t('app.title')}</span>
      </div>
      <button type="button" class="primary compose-button" onClick={props.onCompose} aria-keyshortcuts="c">
        {t('nav.compose')}
      </button>
      <form class="search" role="search" onSubmit={(e) => { e.preventDefault(); props.onSearch(props.searchRef.current?.value.trim() ?? ''); }}>
        <input ref={props.searchRef} type="search" placeholder={t('nav.search')} aria-label={t('nav.search')} aria-keyshortcuts="/" />
      </form>
      <div class="drag-space" data-drag />
      <button type="button" class={props.view === 'settings' ? 'ghost active' : 'ghost'} onClick={props.onSettings} aria-pressed={props.view === 'settings'}>
        {t('nav.settings')}
      </button>
      <div class="window-controls">
        <button type="button" class="wc" aria-label={t('window.minimize')} onClick={() => shell('minimize')}>
          <svg viewBox="0 0 10 10" aria-hidden="true"><path d="M1 5h8" /></svg>
        </button>
        <button type="button" class="wc" aria-label={t('window.maximize')} onClick={() => shell('toggle_maximize')}>
          <svg viewBox="0 0 10 10" aria-hidden="true"><rect x="1.5" y="1.5" width="7" height="7" /></svg>
        </button>
        <button type="button" class="wc close" aria-label={t('window.close')} onClick={() => shell('close')}>
          <svg viewBox="0 0 10 10" aria-hidden="true"><path d="M2 2l6 6M8 2l-6 6" /></svg>
        </button>
      </div>
    </header>
  );
}

function Sidebar(props: {
  bridge: Bridge;
  accounts: Loaded<Account[]>;
  version: number;
  health: Record<string, ConnectionState>;
  selection: Selection;
  onSelect: (s: Selection) => void;
  onAddAccount: () => void;
  onManageAccounts: () => void;
}) {
  const accounts = props.accounts;
  const folders = useCommand<Folder[]>('list_all_folders', () => call(props.bridge, 'list_all_folders', {}), [props.bridge, props.version]);
  const all = folders.kind === 'ready' ? folders.value : [];
  const inboxes = all.filter((f) => f.special === 'Inbox');
  const isSel = (f: Folder) => props.selection?.kind === 'folder' && props.selection.folder.id === f.id;
  return (
    <nav class="sidebar" aria-label={t('sidebar.label')}>
      <Pane state={accounts} what={t('sidebar.accountList')}>
        {(list) =>
          list.length === 0 ? (
            <div class="first-account">
              <p>{t('sidebar.noAccounts')}</p>
              <p class="muted">{t('sidebar.firstAccount')}</p>
              <button type="button" class="primary" onClick={props.onAddAccount}>{t('sidebar.addAccount')}</button>
            </div>
          ) : (
            <ul class="folder-tree" role="tree" aria-label={t('sidebar.label')}>
              {inboxes.length > 1 && (
                <li role="treeitem" aria-selected={props.selection?.kind === 'unified'}>
                  <button type="button" class={props.selection?.kind === 'unified' ? 'folder active' : 'folder'} onClick={() => props.onSelect({ kind: 'unified', folderIds: inboxes.map((f) => f.id) })}>
                    <span>{t('sidebar.unified')}</span>
                    <Count n={inboxes.reduce((n, f) => n + f.unread_count, 0)} />
                  </button>
                </li>
              )}
              {list.map((a) => (
                <li role="treeitem" aria-expanded="true" key={a.id} class="account">
                  <div class="account-name" title={a.email}>{a.name || a.email}</div>
                  {healthText(props.health[a.id]) && <p class="account-health" role="status">{healthText(props.health[a.id])}</p>}
                  <ul role="group">
                    {sortFolders(all.filter((f) => f.account_id === a.id)).map((f) => (
                      <li role="treeitem" aria-selected={isSel(f)} key={f.id}>
                        <button type="button" class={isSel(f) ? 'folder active' : 'folder'} style={{ paddingInlineStart: `${12 + depth(f, all) * 12}px` }} onClick={() => props.onSelect({ kind: 'folder', folder: f })}>
                          <span>{f.name}</span>
                          <Count n={f.unread_count} />
                        </button>
                      </li>
                    ))}
                  </ul>
                  {folders.kind === 'missing' && <NotAvailable what={t('sidebar.folderList')} command={folders.command} />}
                </li>
              ))}
            </ul>
          )
        }
      </Pane>
      {(accounts.kind !== 'ready' || accounts.value.length > 0) && (
        <div class="sidebar-actions">
          <button type="button" class="ghost" onClick={props.onAddAccount}>{t('sidebar.addAccount')}</button>
          {accounts.kind === 'ready' && <button type="button" class="ghost" onClick={props.onManageAccounts}>{t('sidebar.manageAccounts')}</button>}
        </div>
      )}
    </nav>
  );
}

function depth(f: Folder, all: Folder[]): number {
  let d = 0;
  let p = f.parent_id;
  while (p && d < 8) {
    const parent = all.find((x) => x.id === p);
    if (!parent) break;
    p = parent.parent_id;
    d++;
  }
  return d;
}

function sortFolders(list: Folder[]): Folder[] {
  const rank = (f: Folder) => (f.special ? SPECIAL_ORDER.indexOf(f.special) : SPECIAL_ORDER.length);
  return [...list].sort((a, b) => rank(a) - rank(b) || a.path.localeCompare(b.path));
}

function Count(props: { n: number }) {
  return props.n > 0 ? <span class="count" aria-label={`${props.n} unread`}>{props.n}</span> : null;
}

function Pane<T>(props: { state: Loaded<T>; what: string; children: (value: T) => preact.ComponentChildren }) {
  const s = props.state;
  if (s.kind === 'loading') return <p class="muted" aria-busy="true">…</p>;
  if (s.kind === 'missing') return <NotAvailable what={props.what} command={s.command} />;
  if (s.kind === 'failed') return <p role="alert" class="error">{t('error.generic', { text: s.text })}</p>;
  if (s.kind === 'idle') return null;
  return <>{props.children(s.value)}</>;
}

interface MessageListHandle {
  move(step: number): void;
  open(): boolean;
}

const PAGE = 100;
const ROW = 64;


const MessageList = forwardRef<MessageListHandle, { bridge: Bridge; selection: Selection; selected: string | null; onOpen: (id: string) => void }>((props, ref) => {
  const sel = props.selection;
  const args = sel?.kind === 'folder' ? { folderId: sel.folder.id } : sel?.kind === 'unified' ? { folderIds: sel.folderIds } : null;
  const query = sel?.kind === 'search' ? sel.query : null;
  const key = JSON.stringify(args ?? query);
  const found = useCommand<Email[]>('search_emails', query ? () => call(props.bridge, 'search_emails', { query, limit: 500 }) : null, [key]);
  const total = useCommand<number>(
    'count_emails',
    args ? () => call(props.bridge, 'count_emails', args) : query ? async () => { return -1; } : null,
    [key],
  );
  const [rows, setRows] = useState<Map<number, Email>>(new Map());
  const [pageState, setPageState] = useState<Loaded<null>>({ kind: 'idle' });
  const [cursor, setCursor] = useState(0);
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(600);
  const box = useRef<HTMLDivElement>(null);
  const pages = useRef<Set<number>>(new Set());

  useEffect(() => {
    setRows(new Map());
    pages.current = new Set();
    setCursor(0);
    setPageState({ kind: 'idle' });
    box.current?.scrollTo?.(0, 0);
  }, [key]);

  const loadPage = (page: number) => {
    if (!args || pages.current.has(page)) return;
    pages.current.add(page);
    setPageState({ kind: 'loading' });
    call(props.bridge, 'list_emails', { ...args, pageSize: PAGE, offset: page * PAGE })
      .then((list) => {
        setRows((prev) => {
          const next = new Map(prev);
          list.forEach((e, i) => next.set(page * PAGE + i, e));
          return next;
        });
        setPageState({ kind: 'ready', value: null });
      })
      .catch((err) => {
        pages.current.delete(page);
        setPageState(err?.notFound ? { kind: 'missing', command: 'list_emails' } : { kind: 'failed', text: String(err?.text ?? err) });
      });
  };

  useEffect(() => {
    if (found.kind === 'ready') setRows(new Map(found.value.map((e, i) => [i, e])));
  }, [found]);
  const count = query ? (found.kind === 'ready' ? found.value.length : 0) : total.kind === 'ready' ? total.value : 0;
  const first = Math.max(0, Math.floor(scrollTop / ROW) - 5);
  const last = Math.min(count, Math.ceil((scrollTop + height) / ROW) + 5);
  useEffect(() => {
    if (count === 0 || query) return;
    for (let p = Math.floor(first / PAGE); p <= Math.floor(Math.max(first, last - 1) / PAGE); p++) loadPage(p);
  }, [first, last, count, key]);
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setHeight(el.clientHeight || 600);
    measure();
    const ro = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(measure) : null;
    ro?.observe(el);
    return () => ro?.disconnect();
  }, []);

  if (ref && typeof ref === 'object') {
    ref.current = {
      move(step) {
        if (count === 0) return;
        const next = Math.min(count - 1, Math.max(0, cursor + step));
        setCursor(next);
        const el = box.current;
        if (el && (next * ROW < el.scrollTop || (next + 1) * ROW > el.scrollTop + el.clientHeight)) el.scrollTop = next * ROW - el.clientHeight / 2;
      },
      open() {
        const e = rows.get(cursor);
        if (!e) return false;
        props.onOpen(e.id);
        return true;
      },
    };
  }

  let body;
  if (query && found.kind !== 'ready') body = <div class="pad"><Pane state={found} what={t('list.search')}>{() => null}</Pane></div>;
  else if (!args && !query) body = <p class="muted pad">{t('list.pick')}</p>;
  else if (!query && total.kind !== 'ready') body = <div class="pad"><Pane state={total} what={t('list.what')}>{() => null}</Pane></div>;
  else if (pageState.kind === 'missing') body = <div class="pad"><NotAvailable what={t('list.what')} command="list_emails" /></div>;
  else if (count === 0) body = <p class="muted pad">{t('list.empty')}</p>;
  else {
    const items = [];
    for (let i = first; i < last; i++) {
      const e = rows.get(i);
      const active = i === cursor;
      items.push(
        <div key={i} role="option" id={`msg-${i}`} aria-selected={e?.id === props.selected} class={`row${active ? ' cursor' : ''}${e && !e.flags.seen ? ' unread' : ''}`} style={{ top: `${i * ROW}px` }} onClick={() => { setCursor(i); if (e) props.onOpen(e.id); }}>
          {e ? (
            <>
              <div class="row-top"><span class="from">{e.from.name || e.from.email}</span><time>{shortDate(e.date)}</time></div>
              <div class="subject">{e.flags.starred ? '★ ' : ''}{e.subject || '(no subject)'}</div>
              <div class="snippet">{e.snippet}</div>
            </>
          ) : <div class="muted">…</div>}
        </div>,
      );
    }
    body = (
      <div role="listbox" aria-label={t('list.label')} aria-activedescendant={`msg-${cursor}`} tabIndex={0} class="rows" style={{ height: `${count * ROW}px` }}>
        {items}
      </div>
    );
  }
  return (
    <section class="message-list" aria-label={t('list.label')}>
      <header class="list-head">
        <h2>{sel?.kind === 'folder' ? sel.folder.name : sel?.kind === 'unified' ? t('sidebar.unified') : sel?.kind === 'search' ? t('list.results', { query: sel.query }) : t('list.label')}</h2>
        {(query ? found.kind === 'ready' : total.kind === 'ready') && <span class="muted">{t('list.count', { n: count })}</span>}
      </header>
      <div class="scroller" ref={box} onScroll={(e) => setScrollTop((e.currentTarget as HTMLDivElement).scrollTop)}>
        {body}
        {pageState.kind === 'failed' && <p role="alert" class="error pad">{t('error.generic', { text: pageState.text })}</p>}
      </div>
    </section>
  );
});

function shortDate(iso: string): string {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return '';
  const now = new Date();
  return d.toDateString() === now.toDateString()
    ? d.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' })
    : d.toLocaleDateString(undefined, { day: 'numeric', month: 'short' });
}

function ReadingPane(props: { bridge: Bridge; emailId: string | null; settings: AppSettings }) {
  const email = useCommand<Email>(
    'get_email',
    props.emailId
      ? async () => {
          const e = await call(props.bridge, 'get_email', { emailId: props.emailId! });
          return e.body_fetched ? e : call(props.bridge, 'fetch_email_body', { emailId: props.emailId! });
        }
      : null,
    [props.emailId],
  );
  if (!props.emailId) return <p class="muted pad center">{t('reader.pick')}</p>;
  return (
    <div class="pad reading">
      <Pane state={email} what={t('reader.what')}>
        {(e) => {
          const addr = (list: { name: string | null; email: string }[]) => list.map((a) => (a.name ? `${a.name} <${a.email}>` : a.email)).join(', ');
          return (
            <article aria-label={e.subject}>
              <header class="mail-header">
                <h1>{e.subject || '(no subject)'}</h1>
                <dl>
                  <dt>{t('reader.from')}</dt><dd>{addr([e.from])}</dd>
                  <dt>{t('reader.to')}</dt><dd>{addr(e.to)}</dd>
                  {e.cc.length > 0 && (<><dt>{t('reader.cc')}</dt><dd>{addr(e.cc)}</dd></>)}
                  <dt>{t('reader.date')}</dt><dd>{new Date(e.date).toLocaleString()}</dd>
                </dl>
              </header>
              {e.attachments.length > 0 && (
                <ul class="attachments" aria-label={t('reader.attachments')}>
                  {e.attachments.map((a, i) => <li key={i}>{a.filename} <span class="muted">({Math.ceil(a.size_bytes / 1024)} KB)</span></li>)}
                </ul>
              )}
              {e.body_html ? (
                <SafeMailFrame html={e.body_html} title={e.subject} />
              ) : e.body_text ? (
                <pre class="mail-text">{e.body_text}</pre>
              ) : (
                <p class="muted">{t('reader.noBody')}</p>
              )}
            </article>
          );
        }}
      </Pane>
    </div>
  );
}

function StatusBar(props: { sync: SyncStatusEvent | null; queueDepth: number; announce: string }) {
  const s = props.sync;
  let text = t('status.waiting');
  if (s?.status === 'idle') text = t('status.idle');
  else if (s?.status === 'syncing') text = t('status.syncing', { account: s.account });
  else if (s?.status === 'completed') text = t('status.completed', { emails: s.emails, folders: s.folders, new: s.new_unseen });
  else if (s?.status === 'error') text = t('status.error', { message: s.message });
  else if (s?.status === 're_auth_required') text = t('status.reauth', { name: s.name });
  return (
    <footer class="statusbar">
      <span role="status" aria-live="polite">{text}</span>
      {props.queueDepth > 0 && <span class="muted">{t('status.queue', { n: props.queueDepth })}</span>}
      <span role="status" aria-live="polite" class="announce">{props.announce}</span>
    </footer>
  );
}

function HelpOverlay(props: { keys: Record<string, string>; onClose: () => void }) {
  const keys = { ...DEFAULT_KEYS, ...props.keys } as Record<string, string>;
  const close = useRef<HTMLButtonElement>(null);
  useEffect(() => close.current?.focus(), []);
  return (
    <div class="overlay" role="dialog" aria-modal="true" aria-labelledby="help-title">
      <div class="dialog">
        <h2 id="help-title">{t('help.title')}</h2>
        <dl class="keys">
          {(Object.keys(DEFAULT_KEYS) as Action[]).map((a) => (
            <>
              <dt><kbd>{keys[a] === ' ' ? 'Space' : keys[a]}</kbd></dt>
              <dd>{t(`key.${a}`)}</dd>
            </>
          ))}
        </dl>
        <button ref={close} type="button" class="primary" onClick={props.onClose}>{t('help.close')}</button>
      </div>
    </div>
  );
}
