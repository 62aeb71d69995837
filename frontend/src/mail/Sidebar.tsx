// The sidebar: accounts with their connection state, the inboxes of all accounts together, each
// account's folders (special ones first) with unread counts, folder actions, messages dropped
// onto folders, and the other screens of the app below.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import { errorText } from '../bridge/bridge';
import { call } from '../api/commands';
import type { Account, ConnectionState, Folder } from '../api/types';
import type { AppView } from '../app/views';
import type { Loaded } from '../app/state';
import { NotAvailable } from '../app/NotAvailable';
import { healthText, signInRefused } from '../app/health';
import { t } from '../strings';
import { FolderNode, ListSource, folderTree } from './source';
import { carriesEmails, draggedEmails } from './drag';

export type FolderDialogRequest =
  | { kind: 'create'; account: Account; parent: Folder | null }
  | { kind: 'rename' | 'delete' | 'empty' | 'archive'; folder: Folder };

// Folder work that needs no dialog: a sync pass, or every message fetched again.
export type FolderTask = 'sync' | 'redownload';
// Account work: a sync pass over every due folder, or the server's folder list read again.
export type AccountTask = 'sync' | 'folders';

export interface SidebarProps {
  bridge: Bridge;
  accounts: Loaded<Account[]>;
  folders: Loaded<Folder[]>;
  health: Record<string, ConnectionState>;
  // Accounts whose IDLE watcher is offline.
  offline: Set<string>;
  // Accounts whose sign-in must be renewed.
  reauth: Set<string>;
  source: ListSource | null;
  views: AppView[];
  activeView: string | null;
  onSelect(source: ListSource): void;
  onView(id: string): void;
  onAddAccount(): void;
  onManageAccounts(): void;
  onFolderDialog(request: FolderDialogRequest): void;
  onDropEmails(ids: string[], folder: Folder): void;
  onSignedIn(account: Account): void;
  // A password account whose server refused the sign-in: asks for the password again.
  onChangePassword?(account: Account): void;
  onMarkAllRead(folder: Folder): void;
  onFolderTask?(folder: Folder, task: FolderTask): void;
  onAccountTask?(account: Account, task: AccountTask): void;
  announce(text: string): void;
}

export function Sidebar(props: SidebarProps) {
  const accounts = props.accounts;
  const all = props.folders.kind === 'ready' ? props.folders.value : [];
  const inboxes = all.filter((f) => f.special === 'Inbox');
  const unifiedActive = props.activeView === null && props.source?.kind === 'unified';
  return (
    <nav class="sidebar" aria-label={t('sidebar.label')}>
      {accounts.kind === 'loading' && <p class="muted" aria-busy="true">…</p>}
      {accounts.kind === 'missing' && <NotAvailable what={t('sidebar.accountList')} command={accounts.command} />}
      {accounts.kind === 'failed' && <p role="alert" class="error">{t('error.generic', { text: accounts.text })}</p>}
      {accounts.kind === 'ready' && accounts.value.length === 0 && (
        <div class="first-account">
          <p>{t('sidebar.noAccounts')}</p>
          <p class="muted">{t('sidebar.firstAccount')}</p>
          <button type="button" class="primary" onClick={props.onAddAccount}>{t('sidebar.addAccount')}</button>
        </div>
      )}
      {accounts.kind === 'ready' && accounts.value.length > 0 && (
        <ul class="folder-tree" role="tree" aria-label={t('sidebar.label')}>
          {inboxes.length > 1 && (
            <li role="treeitem" aria-selected={unifiedActive}>
              <button
                type="button"
                class={unifiedActive ? 'folder active' : 'folder'}
                onClick={() => props.onSelect({ kind: 'unified', folderIds: inboxes.map((f) => f.id) })}
              >
                <span>{t('sidebar.unified')}</span>
                <Count n={inboxes.reduce((n, f) => n + f.unread_count, 0)} />
              </button>
            </li>
          )}
          {accounts.value.map((a) => (
            <AccountItem key={a.id} {...props} account={a} accountFolders={folderTree(all.filter((f) => f.account_id === a.id))} />
          ))}
        </ul>
      )}
      {props.folders.kind === 'missing' && <NotAvailable what={t('sidebar.folderList')} command={props.folders.command} />}
      {props.folders.kind === 'failed' && <p role="alert" class="error">{t('error.generic', { text: props.folders.text })}</p>}
      {/* The other screens and the account buttons come with the accounts' folders, in one frame:
          drawn before them, they would move down as the folders come; and their icons are not
          drawn in the first frame, before the window shows its rows. */}
      {accounts.kind !== 'loading' && props.views.length > 0 && (
        <ul class="views" aria-label={t('folder.views')}>
          {props.views.map((v) => (
            <li key={v.id}>
              <button type="button" class={props.activeView === v.id ? 'folder active' : 'folder'} aria-current={props.activeView === v.id ? 'page' : undefined} onClick={() => props.onView(v.id)}>
                <span class="view-label">
                  <svg viewBox="0 0 24 24" aria-hidden="true" class="view-icon"><path d={v.icon} /></svg>
                  {t(v.label)}
                </span>
              </button>
            </li>
          ))}
        </ul>
      )}
      {(accounts.kind === 'missing' || accounts.kind === 'failed' || (accounts.kind === 'ready' && accounts.value.length > 0)) && (
        <div class="sidebar-actions">
          <button type="button" class="ghost" onClick={props.onAddAccount}>{t('sidebar.addAccount')}</button>
          {accounts.kind === 'ready' && <button type="button" class="ghost" onClick={props.onManageAccounts}>{t('sidebar.manageAccounts')}</button>}
        </div>
      )}
    </nav>
  );
}

function AccountItem(props: SidebarProps & { account: Account; accountFolders: FolderNode[] }) {
  const a = props.account;
  const [signing, setSigning] = useState<null | 'busy' | { error: string }>(null);
  const [menu, setMenu] = useState(false);
  const task = (which: AccountTask) => {
    setMenu(false);
    props.onAccountTask!(a, which);
  };
  const health = healthText(props.health[a.id]);
  const needsSignIn = props.reauth.has(a.id) || signInRefused(props.health[a.id]);
  // The back end asks for a provider sign-in itself; otherwise a refused password is typed again.
  const byPassword = !props.reauth.has(a.id) && typeof a.auth_method !== 'object' && props.onChangePassword !== undefined;
  const signIn = async () => {
    if (byPassword) {
      props.onChangePassword!(a);
      return;
    }
    setSigning('busy');
    try {
      await call(props.bridge, 're_auth_oauth', { accountId: a.id });
      setSigning(null);
      props.announce(t('accounts.signedInAgain', { email: a.email }));
      props.onSignedIn(a);
    } catch (err) {
      setSigning({ error: errorText(err) });
    }
  };
  return (
    <li role="treeitem" aria-expanded="true" class="account" aria-labelledby={`account-name-${a.id}`}>
      <div class="account-head">
        <div class="account-name" id={`account-name-${a.id}`} title={a.email}>{a.name || a.email}</div>
        <button type="button" class="icon-button" aria-label={t('folder.newIn', { account: a.email })} title={t('folder.new')} onClick={() => props.onFolderDialog({ kind: 'create', account: a, parent: null })}>+</button>
        {props.onAccountTask && (
          <button type="button" class="icon-button" aria-label={t('account.actions', { email: a.email })} aria-haspopup="menu" aria-expanded={menu} onClick={() => setMenu(!menu)}>
            ⋯
          </button>
        )}
      </div>
      {menu && (
        <Menu label={t('account.actions', { email: a.email })} onClose={() => setMenu(false)}>
          <li role="none"><button type="button" role="menuitem" onClick={() => task('sync')}>{t('account.sync')}</button></li>
          <li role="none"><button type="button" role="menuitem" onClick={() => task('folders')}>{t('account.refreshFolders')}</button></li>
        </Menu>
      )}
      {props.offline.has(a.id) && !health && <p class="account-health" role="status">{t('health.offline')}</p>}
      {health && <p class="account-health" role="status">{health}</p>}
      {needsSignIn && (
        <div class="account-health">
          <p role="status">{t('status.reauth', { name: a.name || a.email })}</p>
          <button type="button" class="ghost small" aria-label={t('accounts.signInAgainOf', { email: a.email })} disabled={signing === 'busy'} onClick={signIn}>
            {t('accounts.signInAgain')}
          </button>
          {signing && signing !== 'busy' && <p role="alert" class="error">{signing.error}</p>}
        </div>
      )}
      <ul role="group">
        {props.accountFolders.map((n) => (
          <FolderItem key={n.folder.id} {...props} folder={n.folder} depth={n.depth} />
        ))}
      </ul>
    </li>
  );
}

function FolderItem(props: SidebarProps & { account: Account; folder: Folder; depth: number }) {
  const f = props.folder;
  const [menu, setMenu] = useState(false);
  const [over, setOver] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const active = props.activeView === null && props.source?.kind === 'folder' && props.source.folder.id === f.id;
  const special = f.special !== null;
  const open = (request: FolderDialogRequest) => {
    setMenu(false);
    props.onFolderDialog(request);
  };
  return (
    <li role="treeitem" aria-level={props.depth + 2} aria-selected={active} data-folder-id={f.id} class={over ? 'drop-target' : undefined}>
      <div
        class="folder-row"
        onDragOver={(e) => {
          if (!carriesEmails(e.dataTransfer)) return;
          e.preventDefault();
          if (e.dataTransfer) e.dataTransfer.dropEffect = 'move';
          setOver(true);
        }}
        onDragLeave={() => setOver(false)}
        onDrop={(e) => {
          setOver(false);
          const ids = draggedEmails(e.dataTransfer);
          if (ids.length === 0) return;
          e.preventDefault();
          props.onDropEmails(ids, f);
        }}
      >
        <button
          ref={button}
          type="button"
          class={active ? 'folder active' : 'folder'}
          style={{ paddingInlineStart: `${10 + props.depth * 14}px` }}
          aria-current={active ? 'true' : undefined}
          aria-keyshortcuts="Shift+F10"
          onClick={() => props.onSelect({ kind: 'folder', folder: f })}
          // A right click opens the folder's own menu, as the menu key does.
          onContextMenu={(e) => {
            e.preventDefault();
            setMenu(true);
          }}
          onKeyDown={(e) => {
            // The row's menu from the keyboard: the row is one stop of Tab, its menu button none.
            if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
              e.preventDefault();
              setMenu(true);
            }
          }}
        >
          <span class="folder-name">{f.name}</span>
          <Count n={f.unread_count} />
        </button>
        <button type="button" class="icon-button folder-menu-button" tabIndex={-1} aria-label={t('folder.actions', { name: f.name })} aria-haspopup="menu" aria-expanded={menu} onClick={() => setMenu(!menu)}>
          ⋯
        </button>
      </div>
      {menu && (
        <Menu
          label={t('folder.actions', { name: f.name })}
          onClose={() => {
            setMenu(false);
            button.current?.focus();
          }}
        >
          <li role="none"><button type="button" role="menuitem" onClick={() => open({ kind: 'create', account: props.account, parent: f })}>{t('folder.newSub', { name: f.name })}</button></li>
          {!special && <li role="none"><button type="button" role="menuitem" onClick={() => open({ kind: 'rename', folder: f })}>{t('folder.rename')}</button></li>}
          {f.unread_count > 0 && (
            <li role="none">
              <button type="button" role="menuitem" onClick={() => { setMenu(false); props.onMarkAllRead(f); }}>{t('folder.markAllRead')}</button>
            </li>
          )}
          {props.onFolderTask && (
            <>
              <li role="none"><button type="button" role="menuitem" onClick={() => { setMenu(false); props.onFolderTask!(f, 'sync'); }}>{t('folder.sync')}</button></li>
              <li role="none"><button type="button" role="menuitem" onClick={() => { setMenu(false); props.onFolderTask!(f, 'redownload'); }}>{t('folder.redownload')}</button></li>
            </>
          )}
          {f.special !== 'Archive' && f.total_count > 0 && <li role="none"><button type="button" role="menuitem" onClick={() => open({ kind: 'archive', folder: f })}>{t('folder.archiveAll')}</button></li>}
          <li role="none"><button type="button" role="menuitem" onClick={() => open({ kind: 'empty', folder: f })}>{t('folder.empty')}</button></li>
          {!special && <li role="none"><button type="button" role="menuitem" class="danger" onClick={() => open({ kind: 'delete', folder: f })}>{t('folder.delete')}</button></li>}
        </Menu>
      )}
    </li>
  );
}

// A menu below its button: the first item takes the focus, Escape closes it.
function Menu(props: { label: string; onClose(): void; children: ComponentChildren }) {
  const box = useRef<HTMLUListElement>(null);
  useEffect(() => box.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus(), []);
  return (
    <ul
      ref={box}
      role="menu"
      class="folder-menu"
      aria-label={props.label}
      onKeyDown={(e) => {
        if (e.key === 'Escape') {
          e.stopPropagation();
          props.onClose();
        }
      }}
    >
      {props.children}
    </ul>
  );
}

function Count(props: { n: number }) {
  return props.n > 0 ? <span class="count" aria-label={t('mail.unread', { n: props.n })}>{props.n}</span> : null;
}
