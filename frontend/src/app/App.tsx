import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import { errorText, isCommandMissing } from '../bridge/bridge';
import { call } from '../api/commands';
import type { Account, AccountHealth, AppSettings, ConnectionState, Folder, SyncStatusEvent, WorkerStatus } from '../api/types';
import { NO_SYNC, SyncState, syncStateAfter, unreachableAccounts } from '../mail/status';
import { DEFAULT_SETTINGS } from '../settings/schema';
import type { ComposeRequest } from '../compose/request';
import { t } from '../strings';
import { dateTime, desktopTimeChanged, useDesktopTime } from '../dates';
import { withStoredHealth } from './health';
import { Loaded, useCommand } from './state';
import { applyAppearance } from './theme';
import { Action, actionFor, keyMap } from './keys';
import { APP_VIEWS } from './all-views';
import type { AppView, ViewContext } from './views';
import { OptimisticStore } from '../mail/optimistic';
import { mailActions } from '../mail/actions';
import { ListSource, inboxSource, shieldFor } from '../mail/source';
import { Opening } from './opening';
import { Sidebar, FolderDialogRequest } from '../mail/Sidebar';
import { FolderDialog } from '../mail/FolderDialogs';
import { MoveDialog, MoveRequest } from '../mail/MoveDialog';
import { MessageList, MessageListHandle } from '../mail/MessageList';
import { DENSITIES, ListDensity, rowHeightFor } from '../mail/density';
import { remember, remembered } from './remembered';
import { SearchBar } from '../mail/SearchBar';
import { StatusBar } from '../mail/StatusBar';
import { HelpOverlay } from '../mail/HelpOverlay';
import { AccountForm } from '../accounts/AccountForm';
import { AccountsManager, PasswordDialog } from '../accounts/AccountsManager';
import { lazyPart } from './lazy';
import { useAnnouncer } from './announce';
import { ContextMenu, MenuItem, MenuPlace } from './ContextMenu';
import { SelectionPane } from '../mail/SelectionPane';
import { SnoozeDialog } from '../triage/SnoozeDialog';
import { SNOOZE_CHOICES, SnoozeChoice, snoozeWakeTime, wakeLabel } from '../triage/snooze';
import '../mail/mail.css';

// Loaded when first shown (or in the background after the start): the first paint needs none.
// The account dialogs stay in the first script: a first start without an account opens them.
const SettingsScreen = lazyPart(() => import('../settings/SettingsScreen').then((m) => m.SettingsScreen));
const ComposeHost = lazyPart(() => import('../compose/ComposeHost').then((m) => m.ComposeHost));
const Reader = lazyPart(() => import('../mail/Reader').then((m) => m.Reader));

// 'mail', 'settings', or the id of one of the screens of APP_VIEWS.
type Screen = string;

export function App(props: { bridge: Bridge; views?: AppView[] }) {
  const { bridge } = props;
  const views = props.views ?? APP_VIEWS;
  // Asked for as the app is made: settings, folders, then the inbox's first page.
  const opening = useMemo(() => new Opening(bridge), [bridge]);
  // What the shell answered before the page ran, when it did: the first render shows it.
  const answered = opening.answered;
  const [screen, setScreen] = useState<Screen>('mail');
  const [settings, setSettings] = useState<AppSettings>(() => answered?.settings ?? DEFAULT_SETTINGS);
  const [source, setSource] = useState<ListSource | null>(() => answered?.source ?? null);
  const sourceNow = useRef(source);
  sourceNow.current = source;
  const [openEmail, setOpenEmail] = useState<string | null>(null);
  const [composing, setComposing] = useState<ComposeRequest | null>(null);
  const composingNow = useRef<ComposeRequest | null>(null);
  composingNow.current = composing;
  const [helpOpen, setHelpOpen] = useState(false);
  // How much of each message the list shows; the window's own choice, kept for the next start.
  const [density, setDensity] = useState<ListDensity>(() => remembered('list.density', DENSITIES, 'comfortable'));
  const chooseDensity = (d: ListDensity) => {
    setDensity(d);
    remember('list.density', d);
  };
  const [sync, setSync] = useState<SyncState>(NO_SYNC);
  const [workers, setWorkers] = useState<WorkerStatus[]>([]);
  const [health, setHealth] = useState<Record<string, ConnectionState>>({});
  const [offline, setOffline] = useState<Set<string>>(new Set());
  const [reauth, setReauth] = useState<Set<string>>(new Set());
  const [accountsVersion, setAccountsVersion] = useState(0);
  const [accountDialog, setAccountDialog] = useState<null | 'add' | 'manage'>(null);
  // A password account whose sign-in the server refused, while its new password is typed.
  const [passwordFor, setPasswordFor] = useState<Account | null>(null);
  const [folderDialog, setFolderDialog] = useState<FolderDialogRequest | null>(null);
  const [moveRequest, setMoveRequest] = useState<MoveRequest | null>(null);
  // The messages selected in the list (the reader shows the selection when there are several).
  const [selected, setSelected] = useState<string[]>([]);
  // The menu of a right click on messages, and the messages a snooze of one's own time is for.
  const [rowMenu, setRowMenu] = useState<{ ids: string[]; at: MenuPlace } | null>(null);
  const [snoozeFor, setSnoozeFor] = useState<string[] | null>(null);
  const [announce, setAnnounce] = useAnnouncer();
  const [searchCleared, setSearchCleared] = useState(0);
  const [failure, setFailure] = useState<string | null>(null);
  const [listVersion, setListVersion] = useState(0);
  const [folders, setFolders] = useState<Loaded<Folder[]>>(() => (answered ? { kind: 'ready', value: answered.folders } : { kind: 'loading' }));
  const picked = useRef(answered?.source != null);
  // Until the opening has settled, the folder list is not yet the one to pick the inbox from.
  const [opened, setOpened] = useState(answered !== null);
  const accounts = useCommand<Account[]>('list_accounts', () => call(bridge, 'list_accounts', {}), [bridge, accountsVersion]);
  const store = useMemo(() => new OptimisticStore(), [bridge]);
  const listRef = useRef<MessageListHandle>(null);
  // The page says "app-ready" as its first render ends; the shell starts the sync its delay
  // after that (at the next interval when the settings skip the sync at start).
  const [readyAt] = useState(() => Date.now());
  // Every screen shows dates: a new desktop clock redraws them all.
  useDesktopTime();
  const searchRef = useRef<HTMLInputElement>(null);

  // The last known connection states, before the first events; an account without a row is fine.
  useEffect(() => {
    if (accounts.kind !== 'ready') return;
    let live = true;
    call(bridge, 'get_account_health', {}).then(
      (rows) => live && Array.isArray(rows) && setHealth((prev) => withStoredHealth(prev, rows)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [bridge, accounts.kind === 'ready' ? accounts.value : null]);

  const accountsChanged = (text: string) => {
    setAnnounce(text);
    setAccountsVersion((v) => v + 1);
  };

  // The account whose failed sync the banner shows: a later pass of it that works takes it away.
  const failedSync = useRef<{ account: string; text: string } | null>(null);
  // One account's sync pass now; its folders and counts follow. One the app starts on its own
  // (`quiet`) leaves the announcement of what started it in place, unless it fails.
  const syncAccount = (a: Account, quiet = false) =>
    call(bridge, 'trigger_sync_account', { accountId: a.id }).then(
      (s) => {
        const shown = failedSync.current;
        if (shown?.account === a.id) {
          failedSync.current = null;
          setFailure((now) => (now === shown.text ? null : now));
        }
        if (!quiet) setAnnounce(t('account.synced', { email: a.email, n: s.emails_fetched, folders: s.folders_synced }));
        refreshCounts();
        setListVersion((v) => v + 1);
      },
      (err) => {
        if (quiet && isCommandMissing(err)) return;
        // The pass said it started but sends no end when it fails: the status bar says so.
        setSync((now) => (now.event?.status === 'syncing' && now.event.account === a.email ? syncStateAfter(now, { status: 'error', message: errorText(err) }) : now));
        failedSync.current = { account: a.id, text: errorText(err) };
        setFailure(errorText(err));
        setAnnounce(t('mail.failed', { text: errorText(err) }));
      },
    );

  // Signed in again (a provider's sign-in, or a new password): the account syncs at once.
  const signedIn = (a: Account) => {
    setReauth((prev) => {
      const next = new Set(prev);
      next.delete(a.id);
      return next;
    });
    void syncAccount(a, true);
  };

  const firstFolders = useRef(true);
  useLayoutEffect(() => {
    let live = true;
    setFolders((f) => (f.kind === 'ready' ? f : { kind: 'loading' }));
    const asked = firstFolders.current ? opening.folders : call(bridge, 'list_all_folders', {});
    firstFolders.current = false;
    asked.then(
      // The opening's list, shown since the first render, is kept as it is: no second render.
      (list) => live && setFolders((f) => (f.kind === 'ready' && f.value === list ? f : { kind: 'ready', value: list })),
      (err) => live && setFolders(isCommandMissing(err) ? { kind: 'missing', command: 'list_all_folders' } : { kind: 'failed', text: errorText(err) }),
    );
    return () => {
      live = false;
    };
  }, [opening, accountsVersion]);

  // One account's folders as the server now lists them, in place of those the list had.
  const takeAccountFolders = (accountId: string, list: Folder[]) =>
    setFolders((prev) => ({ kind: 'ready', value: [...(prev.kind === 'ready' ? prev.value.filter((f) => f.account_id !== accountId) : []), ...list] }));

  // Unread counts follow every change: the back end recounts from its store.
  const refreshCounts = useCallback(() => {
    call(bridge, 'refresh_folder_counts', {}).then(
      (list) => setFolders({ kind: 'ready', value: list }),
      () => undefined,
    );
  }, [bridge]);

  const actions = useMemo(
    () =>
      mailActions(bridge, store, (text, removed) => {
        if (text !== null) {
          setFailure(text);
          setAnnounce(t('mail.failed', { text }));
        }
        refreshCounts();
        if (removed) setListVersion((v) => v + 1);
      }),
    [bridge, store, refreshCounts],
  );

  useLayoutEffect(() => {
    let live = true;
    opening.settings.then((s) => live && s && setSettings(s));
    opening.source.then((s) => {
      if (!live) return;
      if (s && !picked.current) {
        picked.current = true;
        setSource(s);
      }
      setOpened(true);
    });
    return () => {
      live = false;
    };
  }, [opening]);
  const saveSettings = async (next: AppSettings) => {
    await call(bridge, 'save_settings', { settings: next });
    setSettings(next);
  };

  // Before the first frame: a dark theme, a font size or a scale of one's own is there when the
  // window first paints, not a frame later after a light one.
  useLayoutEffect(() => {
    const media = window.matchMedia?.('(prefers-color-scheme: dark)');
    const apply = () => applyAppearance(document.documentElement, settings, media?.matches ?? false);
    apply();
    media?.addEventListener?.('change', apply);
    return () => media?.removeEventListener?.('change', apply);
  }, [settings]);
  // What GTK draws for the page (a drop-down's list, the file dialogs) follows its theme too;
  // "system" leaves GTK to the desktop, so the page's own media query keeps telling the truth.
  useEffect(() => {
    const theme = settings.theme === 'Dark' ? 'dark' : settings.theme === 'Light' ? 'light' : 'system';
    bridge.invoke('plugin:window|set_theme', { theme }).catch(() => undefined);
  }, [bridge, settings.theme]);

  // Listening from the first commit, before the page says it is ready: an event the back end
  // sends as the window shows would otherwise come before the listeners (effects wait for a frame).
  useLayoutEffect(() => {
    const offs = [
      bridge.listen('desktop-time-changed', () => desktopTimeChanged()),
      bridge.listen('sync-status', (p) => {
        const s = p as SyncStatusEvent;
        if (s && typeof s.status === 'string') setSync((prev) => syncStateAfter(prev, s));
        if (s?.status === 'completed') {
          refreshCounts();
          setListVersion((v) => v + 1);
        }
        if (s?.status === 're_auth_required') setReauth((prev) => new Set(prev).add(s.account_id));
      }),
      bridge.listen('re-auth-required', (p) => {
        const id = (p as { account_id?: unknown } | null)?.account_id;
        if (typeof id === 'string') setReauth((prev) => new Set(prev).add(id));
      }),
      bridge.listen('account-health-changed', (p) => {
        const h = p as AccountHealth | null;
        if (h && typeof h.account_id === 'string') setHealth((prev) => ({ ...prev, [h.account_id]: h.state }));
      }),
      bridge.listen('watcher-status', (p) => {
        if (!p || typeof p !== 'object') return;
        setOffline(new Set(Object.entries(p as Record<string, unknown>).filter(([, v]) => v === 'offline').map(([k]) => k)));
      }),
      // A provider sign-in stores the account itself, whichever screen started it.
      bridge.listen('oauth-complete', () => setAccountsVersion((v) => v + 1)),
      bridge.listen('bucket-status', (p) => setWorkers(Array.isArray(p) ? (p as WorkerStatus[]) : [])),
      // A draft kept or taken back (by the composer, or a send) shows in the Drafts list at once.
      bridge.listen('draft-changed', () => {
        refreshCounts();
        const shown = sourceNow.current;
        if (shown?.kind === 'folder' && shown.folder.special === 'Drafts') setListVersion((v) => v + 1);
      }),
    ];
    return () => offs.forEach((off) => off());
  }, [bridge, refreshCounts]);

  // A right click where the page has no menu of its own shows none: the web view's own would
  // offer Back, Forward and Reload, which only break the window. In a field, or on selected text,
  // the web view's editing menu stays (cut, copy, paste; the shell keeps only those).
  useEffect(() => {
    const onMenu = (e: MouseEvent) => {
      if (e.defaultPrevented || editingMenuWanted(e.target)) return;
      e.preventDefault();
    };
    document.addEventListener('contextmenu', onMenu);
    return () => document.removeEventListener('contextmenu', onMenu);
  }, []);

  // The list the user was in before searching, to go back to when the search is cleared.
  const beforeSearch = useRef<ListSource | null>(null);

  // The inbox is shown as soon as there is one: at start (above), or once the first account's
  // folders have come.
  useEffect(() => {
    if (!opened || picked.current || folders.kind !== 'ready') return;
    const inbox = inboxSource(folders.value);
    if (!inbox) return;
    picked.current = true;
    setSource(inbox);
  }, [folders, opened]);

  // A list whose folders went (its account deleted, the folder removed on the server) shows the
  // inbox that is left, or nothing: never the rows of a folder that no longer exists.
  useEffect(() => {
    if (folders.kind !== 'ready' || !source) return;
    const have = new Set(folders.value.map((f) => f.id));
    const gone = source.kind === 'folder' ? !have.has(source.folder.id) : source.kind === 'unified' ? source.folderIds.some((id) => !have.has(id)) : false;
    if (!gone) return;
    setSource(inboxSource(folders.value));
    setOpenEmail(null);
  }, [folders]);

  const showMail = () => setScreen('mail');
  // A search fills the list and leaves the composer be: it may have been opened while the
  // words were still waiting for the pause in typing.
  const select = (s: ListSource | null, fromSearch = false) => {
    picked.current = true;
    const searching = (x: ListSource | null) => x?.kind === 'search' || x?.kind === 'advanced';
    if (searching(s) && !searching(source)) beforeSearch.current = source;
    if (!searching(s)) beforeSearch.current = null;
    setSource(s);
    setOpenEmail(null);
    if (!fromSearch) setComposing(null);
    showMail();
  };
  const compose = (request: ComposeRequest) => {
    showMail();
    setComposing(request);
  };
  // A draft opens where it is written, in the composer; any other message in the reader.
  const isDraft = (id: string) => {
    const e = store.get(id);
    if (!e) return false;
    if (e.flags.draft) return true;
    return folders.kind === 'ready' && folders.value.some((f) => f.id === e.folder_id && f.special === 'Drafts');
  };
  const openMessage = (id: string) => {
    if (isDraft(id)) {
      setOpenEmail(null);
      compose({ mode: 'draft', emailId: id });
      return;
    }
    showMail();
    setComposing(null);
    setOpenEmail(id);
  };
  // The row to put the cursor on once the list is there (the mail view comes back first).
  const revealInList = useRef<string | null>(null);
  useEffect(() => {
    const id = revealInList.current;
    if (id === null || !listRef.current) return;
    revealInList.current = null;
    listRef.current.reveal(id);
  });
  // A message opened from another screen (triage, search of a contact's mail): the list shows
  // the folder it is in, with its row, and the reader the message.
  const openWhereItIs = (id: string) => {
    call(bridge, 'get_email', { emailId: id }).then(
      (e) => {
        const home = allFolders.find((f) => f.id === e.folder_id);
        if (home && !(source?.kind === 'folder' && source.folder.id === home.id)) select({ kind: 'folder', folder: home });
        store.setTruth([e], 0);
        openMessage(id);
        revealInList.current = id;
      },
      () => openMessage(id),
    );
  };
  const context: ViewContext = {
    bridge,
    settings,
    saveSettings,
    openEmail: openWhereItIs,
    compose,
    announce: setAnnounce,
  };

  const targets = () => listRef.current?.targets() ?? (openEmail ? [openEmail] : []);
  const shownFlags = (id: string) => {
    const e = store.get(id);
    return e ? store.show(e).email.flags : null;
  };
  // Messages leave the list (archived, deleted, moved, snoozed): the one after them takes the
  // open one's place in the reader, so the keys go on from there; the selection is over.
  const leaveList = (ids: string[]) => {
    const list = listRef.current;
    if (openEmail && ids.includes(openEmail)) {
      const next = list?.after(ids) ?? null;
      setOpenEmail(next);
      if (next) list?.reveal(next);
    }
    list?.clearSelection();
  };
  const removeMessages = (what: 'archive' | 'delete', ids: string[]) => {
    if (ids.length === 0) return;
    leaveList(ids);
    (what === 'archive' ? actions.archive(ids) : actions.remove(ids)).then((fail) => {
      if (fail === null) setAnnounce(t(what === 'archive' ? 'mail.archived' : 'mail.deleted', { n: ids.length }));
    });
  };
  const snoozeMessages = (ids: string[], choice: SnoozeChoice) => {
    leaveList(ids);
    return actions.snooze(ids, choice).then((fail) => {
      if (fail === null)
        setAnnounce(typeof choice === 'string' ? t('triage.snoozedFor', { when: t(`triage.snooze.${choice}`) }) : t('triage.snoozedUntil', { when: dateTime(choice.until) }));
      return fail;
    });
  };
  const setFlag = (ids: string[], flag: 'seen' | 'starred', on: boolean) => (flag === 'seen' ? actions.setRead(ids, on) : actions.setStarred(ids, on));
  // The move picker for messages of one account; messages of several cannot go to one folder.
  const askMove = (ids: string[]): boolean => {
    const shown = ids.map((id) => store.get(id)).filter((e) => e !== undefined);
    if (shown.length === 0) return false;
    const accountId = shown[0].account_id;
    if (shown.some((e) => e.account_id !== accountId)) {
      setAnnounce(t('move.severalAccounts'));
      return true;
    }
    const folderId = shown[0].folder_id;
    setMoveRequest({ ids: shown.map((e) => e.id), accountId, fromFolderId: shown.every((e) => e.folder_id === folderId) ? folderId : null });
    return true;
  };
  const moveTo = (ids: string[], folder: Folder) => {
    leaveList(ids);
    actions.move(ids, folder.id).then((fail) => fail === null && setAnnounce(t('mail.moved', { n: ids.length, folder: folder.name })));
  };

  // What a right click on messages offers: for one, what the reader offers; for several, what
  // applies to them all.
  const rowMenuItems = (ids: string[]): MenuItem[] => {
    const shown = ids.map((id) => store.get(id)).filter((e) => e !== undefined).map((e) => store.show(e).email);
    const one = ids.length === 1 ? shown[0] : undefined;
    const allRead = shown.length > 0 && shown.every((e) => e.flags.seen);
    const allStarred = shown.length > 0 && shown.every((e) => e.flags.starred);
    const now = new Date();
    const answer: MenuItem[] =
      one && !one.flags.draft
        ? [
            { label: t('mail.reply'), onSelect: () => compose({ mode: 'reply', emailId: one.id }) },
            { label: t('mail.replyAll'), onSelect: () => compose({ mode: 'replyAll', emailId: one.id }) },
            { label: t('mail.forward'), onSelect: () => compose({ mode: 'forward', emailId: one.id }) },
            'separator',
          ]
        : [];
    return [
      ...answer,
      { label: allRead ? t('mail.markUnread') : t('mail.markRead'), onSelect: () => void setFlag(ids, 'seen', !allRead) },
      { label: allStarred ? t('mail.unstar') : t('mail.star'), onSelect: () => void setFlag(ids, 'starred', !allStarred) },
      {
        label: t('mail.snoozeMenu'),
        submenu: [
          ...SNOOZE_CHOICES.map((d): MenuItem => ({ label: `${t(`triage.snooze.${d}`)} · ${wakeLabel(snoozeWakeTime(d, now), now)}`, onSelect: () => void snoozeMessages(ids, d) })),
          { label: t('triage.snoozeCustom'), onSelect: () => setSnoozeFor(ids) },
        ],
      },
      { label: t('mail.moveTo'), onSelect: () => void askMove(ids) },
      'separator',
      { label: t('mail.archive'), onSelect: () => removeMessages('archive', ids) },
      { label: t('mail.delete'), danger: true, onSelect: () => removeMessages('delete', ids) },
    ];
  };
  const closeRowMenu = useCallback(() => setRowMenu(null), []);

  const keys = useMemo(() => keyMap(settings.custom_keybindings), [settings.custom_keybindings]);
  const run = (action: Action): boolean => {
    const inMail = screen === 'mail' && !composing;
    switch (action) {
      case 'help':
        setHelpOpen(true);
        return true;
      case 'back':
        if (helpOpen) setHelpOpen(false);
        else if (document.activeElement === searchRef.current) listRef.current?.focus() ?? searchRef.current?.blur();
        else if (composing) setComposing(null);
        else if (screen !== 'mail') showMail();
        else if (selected.length > 1) listRef.current?.clearSelection();
        else if (openEmail) {
          setOpenEmail(null);
          listRef.current?.focus();
        } else if (source?.kind === 'search' || source?.kind === 'advanced') {
          // From the results back to the list searched from, with the field emptied.
          setSearchCleared((n) => n + 1);
          select(beforeSearch.current);
        } else return false;
        return true;
      case 'compose':
        compose({ mode: 'new' });
        return true;
      case 'settings':
        setScreen('settings');
        return true;
      case 'search':
        searchRef.current?.focus();
        return true;
      case 'next':
      case 'previous': {
        if (!inMail) return false;
        const id = listRef.current?.move(action === 'next' ? 1 : -1) ?? null;
        if (id && openEmail) setOpenEmail(id);
        return true;
      }
      case 'open':
        return inMail ? listRef.current?.open() ?? false : false;
      case 'archive':
      case 'delete': {
        if (!inMail) return false;
        const ids = targets();
        if (ids.length === 0) return false;
        removeMessages(action, ids);
        return true;
      }
      case 'move':
        return inMail ? askMove(targets()) : false;
      case 'star':
      case 'unread': {
        if (!inMail) return false;
        const ids = targets();
        if (ids.length === 0) return false;
        const flags = shownFlags(ids[0]);
        if (action === 'star') actions.setStarred(ids, !(flags?.starred ?? false));
        else actions.setRead(ids, !(flags?.seen ?? true));
        return true;
      }
      case 'reply':
      case 'replyAll':
      case 'forward': {
        if (!inMail) return false;
        const id = openEmail ?? targets()[0];
        if (!id) return false;
        compose({ mode: action, emailId: id });
        return true;
      }
    }
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const action = actionFor(e, keys);
      if (action && run(action)) e.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  const allFolders = folders.kind === 'ready' ? folders.value : [];
  const listTitle =
    source?.kind === 'folder'
      ? (allFolders.find((f) => f.id === source.folder.id) ?? source.folder).name
      : source?.kind === 'unified'
        ? t('sidebar.unified')
        : source?.kind === 'search'
          ? t('list.results', { query: source.query })
          : source?.kind === 'advanced'
            ? t('search.resultsFiltered')
            : t('list.label');
  const activeView = views.find((v) => v.id === screen) ?? null;

  return (
    <div class="app" data-ready="true">
      <TitleBar
        bridge={bridge}
        screen={screen}
        search={
          <SearchBar
            inputRef={searchRef}
            onSearch={(query) => select(query ? { kind: 'search', query } : beforeSearch.current, true)}
            onAdvanced={(filters) => select({ kind: 'advanced', filters }, true)}
            onReindex={() => call(bridge, 'reindex_search', {})}
            cleared={searchCleared}
          />
        }
        onCompose={() => compose({ mode: 'new' })}
        onSettings={() => setScreen(screen === 'settings' ? 'mail' : 'settings')}
      />
      {failure && (
        <div class="failure-banner" role="alert">
          <span>{t('mail.failed', { text: failure })}</span>
          <button type="button" class="ghost small" onClick={() => setFailure(null)}>{t('mail.dismiss')}</button>
        </div>
      )}
      <div class="panes">
        <Sidebar
          bridge={bridge}
          accounts={accounts}
          folders={folders}
          health={health}
          offline={offline}
          reauth={reauth}
          source={source}
          views={views}
          activeView={activeView?.id ?? null}
          onSelect={select}
          onView={(id) => setScreen(id)}
          onAddAccount={() => setAccountDialog('add')}
          onManageAccounts={() => setAccountDialog('manage')}
          onFolderDialog={setFolderDialog}
          onDropEmails={moveTo}
          onSignedIn={signedIn}
          onChangePassword={setPasswordFor}
          onMarkAllRead={(f) =>
            call(bridge, 'mark_all_seen', { folderId: f.id, seen: true }).then(
              (n) => {
                setAnnounce(t('folder.markedAllRead', { n, name: f.name }));
                refreshCounts();
                setListVersion((v) => v + 1);
              },
              (err) => {
                setFailure(errorText(err));
                setAnnounce(t('mail.failed', { text: errorText(err) }));
              },
            )
          }
          onFolderTask={(f, task) => {
            const done = (text: string) => {
              setAnnounce(text);
              refreshCounts();
              setListVersion((v) => v + 1);
            };
            const failed = (err: unknown) => {
              setFailure(errorText(err));
              setAnnounce(t('mail.failed', { text: errorText(err) }));
            };
            if (task === 'sync')
              call(bridge, 'sync_folder', { accountId: f.account_id, folderPath: f.path }).then((s) => done(t('folder.synced', { name: f.name, n: s.emails_fetched })), failed);
            else call(bridge, 'resync_folder', { accountId: f.account_id, folderPath: f.path, full: true }).then((n) => done(t('folder.redownloaded', { name: f.name, n })), failed);
          }}
          onAccountTask={(a, task) => {
            const failed = (err: unknown) => {
              setFailure(errorText(err));
              setAnnounce(t('mail.failed', { text: errorText(err) }));
            };
            if (task === 'sync') void syncAccount(a);
            else
              call(bridge, 'refresh_folders', { accountId: a.id }).then((list) => {
                setAnnounce(t('account.foldersRefreshed', { email: a.email, n: list.length }));
                takeAccountFolders(a.id, list);
              }, failed);
          }}
          announce={setAnnounce}
        />
        {screen === 'settings' ? (
          <main class="main-settings">
            <SettingsScreen bridge={bridge} onSaved={setSettings} onClose={showMail} density={density} onDensity={chooseDensity} />
          </main>
        ) : activeView ? (
          <main class="main-view" aria-label={t(activeView.label)}>
            {activeView.render(context)}
          </main>
        ) : (
          <>
            <MessageList
              ref={listRef}
              bridge={bridge}
              store={store}
              source={source}
              title={listTitle}
              threadView={settings.enable_thread_view}
              excludeShield={shieldFor(source, settings.inbox_shield_enabled)}
              opening={opening}
              version={listVersion}
              openId={openEmail}
              rowHeight={rowHeightFor(settings.font_size, density)}
              compact={density === 'compact'}
              onOpen={openMessage}
              serverTotal={source?.kind === 'folder' ? (allFolders.find((f) => f.id === source.folder.id) ?? source.folder).total_count : null}
              onShowShielded={views.some((v) => v.id === 'triage') ? () => setScreen('triage') : undefined}
              onSelection={setSelected}
              onRowMenu={(ids, at) => setRowMenu({ ids, at })}
            />
            <main class="reader" aria-label={t('reader.label')}>
              {composing ? (
                <ComposeHost
                  bridge={bridge}
                  settings={settings}
                  request={composing}
                  // A composer closes only itself: one that finishes after another took its place
                  // (a sent reply deleting its draft while c opens a new message) leaves that one.
                  onClose={((mine) => () => {
                    setComposing((c) => (c === mine ? null : c));
                    if (composingNow.current !== mine) return;
                    // The keys go on from the list, unless the user has gone elsewhere meanwhile.
                    const at = document.activeElement;
                    if (!at || at === document.body || at.closest('form.compose')) listRef.current?.focus();
                  })(composing)}
                  announce={setAnnounce}
                />
              ) : selected.length > 1 ? (
                <SelectionPane
                  count={selected.length}
                  emails={selected.map((id) => store.get(id)).filter((e) => e !== undefined).map((e) => store.show(e).email)}
                  actions={{
                    setFlag: (flag, on) => void setFlag(selected, flag, on),
                    archive: () => removeMessages('archive', selected),
                    remove: () => removeMessages('delete', selected),
                    move: () => void askMove(selected),
                    snooze: () => setSnoozeFor(selected),
                    clear: () => listRef.current?.clearSelection(),
                  }}
                />
              ) : !openEmail ? (
                // The reader's own empty state, without waiting for its chunk.
                <p class="muted pad center">{t('reader.pick')}</p>
              ) : (
                <Reader
                  bridge={bridge}
                  store={store}
                  emailId={openEmail}
                  settings={settings}
                  saveSettings={saveSettings}
                  actions={actions}
                  compose={compose}
                  onOpen={openMessage}
                  onMove={(id) => askMove([id])}
                  remove={(what, id) => removeMessages(what, [id])}
                  snooze={(id, choice) => snoozeMessages([id], choice)}
                  onChanged={() => {
                    refreshCounts();
                    setListVersion((v) => v + 1);
                  }}
                  announce={setAnnounce}
                />
              )}
            </main>
          </>
        )}
      </div>
      <StatusBar
        bridge={bridge}
        sync={sync}
        workers={workers}
        announce={announce}
        firstSyncAt={firstSyncAt(readyAt, bridge.firstSyncDelay?.(), settings, accounts)}
        unreachable={accounts.kind === 'ready' ? unreachableAccounts(accounts.value, health, offline) : []}
      />
      {accountDialog === 'manage' && (
        <AccountsManager bridge={bridge} accounts={accounts.kind === 'ready' ? accounts.value : []} onClose={() => setAccountDialog(null)} onAdd={() => setAccountDialog('add')} onChanged={accountsChanged} onPasswordChanged={signedIn} />
      )}
      {accountDialog === 'add' && <AccountForm bridge={bridge} onClose={() => setAccountDialog(null)} onChanged={accountsChanged} onAdded={(a) => void syncAccount(a, true)} />}
      {passwordFor && <PasswordDialog bridge={bridge} account={passwordFor} onClose={() => setPasswordFor(null)} onChanged={accountsChanged} onSaved={signedIn} />}
      {folderDialog && (
        <FolderDialog
          bridge={bridge}
          request={folderDialog}
          folders={allFolders}
          onClose={() => setFolderDialog(null)}
          onDone={(accountId, list, text) => {
            setFolderDialog(null);
            setAnnounce(text);
            if (list) {
              takeAccountFolders(accountId, list);
              if (source?.kind === 'folder' && !list.some((f) => f.id === source.folder.id) && source.folder.account_id === accountId) select(null);
            } else {
              refreshCounts();
              setListVersion((v) => v + 1);
            }
          }}
        />
      )}
      {moveRequest && (
        <MoveDialog
          bridge={bridge}
          request={moveRequest}
          onClose={() => setMoveRequest(null)}
          onMove={(folder) => {
            setMoveRequest(null);
            moveTo(moveRequest.ids, folder);
          }}
        />
      )}
      {rowMenu && (
        <ContextMenu
          label={rowMenu.ids.length === 1 ? t('mail.menuOne') : t('mail.menuMany', { n: rowMenu.ids.length })}
          at={rowMenu.at}
          items={rowMenuItems(rowMenu.ids)}
          onClose={closeRowMenu}
        />
      )}
      {snoozeFor && (
        <SnoozeDialog
          count={snoozeFor.length}
          onCancel={() => setSnoozeFor(null)}
          onSnooze={(until) => {
            const ids = snoozeFor;
            setSnoozeFor(null);
            void snoozeMessages(ids, { until });
          }}
        />
      )}
      {helpOpen && <HelpOverlay keys={settings.custom_keybindings} onClose={() => setHelpOpen(false)} />}
    </div>
  );
}

// Whether a right click on this target is for the web view's editing menu: in a field or an
// editable area, or with text selected.
export function editingMenuWanted(target: EventTarget | null): boolean {
  const el = target instanceof Element ? target : null;
  if (el?.closest('input, textarea, [contenteditable=""], [contenteditable="true"]')) return true;
  const selectedText = document.getSelection?.()?.toString() ?? '';
  return selectedText.trim() !== '';
}

// When the first sync of this run is due: none when the shell did not say, or no account waits.
export function firstSyncAt(readyAt: number, delayMs: number | undefined, s: AppSettings, accounts: Loaded<Account[]>): Date | null {
  if (delayMs === undefined) return null;
  if (accounts.kind === 'ready' && accounts.value.length === 0) return null;
  const interval = s.sync_on_startup ? 0 : Math.max(1, s.sync_interval_minutes) * 60_000;
  return new Date(readyAt + delayMs + interval);
}

function TitleBar(props: {
  bridge: Bridge;
  screen: Screen;
  search: preact.ComponentChildren;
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
      {props.search}
      <div class="drag-space" data-drag />
      <button type="button" class={props.screen === 'settings' ? 'ghost active' : 'ghost'} onClick={props.onSettings} aria-pressed={props.screen === 'settings'}>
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
