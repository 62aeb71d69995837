// The main window: the title bar, the sidebar, the list with the pane beside it (or another
// screen in their place), the status bar and the dialogs over them. Its state is two values,
// each changed by one reducer (window-state.ts, connection-state.ts), started from the opening's
// answers (use-opening.ts); the folders and the settings are the back end's answers. What the
// user does goes through the handlers wired here to the parts that show it.
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import { errorText } from '../bridge/bridge';
import { call } from '../api/commands';
import type { Account } from '../api/types';
import type { ComposeRequest } from '../compose/request';
import { useDesktopTime } from '../use-desktop-time';
import { useCommand } from './state';
import { APP_VIEWS } from './all-views';
import type { AppView, ViewContext } from './views';
import { OptimisticStore } from '../mail/optimistic';
import { ReadAhead } from '../mail/read-ahead';
import { mailActions } from '../mail/actions';
import type { ListSource } from '../mail/source';
import { Sidebar } from '../mail/Sidebar';
import type { MessageListHandle } from '../mail/MessageList';
import { DENSITIES, ListDensity } from '../mail/density';
import { remember, remembered } from './remembered';
import { SearchBar } from '../mail/SearchBar';
import { FailureBanner } from './failure';
import { useAnnouncer } from './announce';
import { messageFlow } from './message-flow';
import { TitleBar } from './TitleBar';
import { MailPanes } from './MailPanes';
import { WindowDialogs } from './WindowDialogs';
import { ScreenHost } from './ScreenHost';
import { WindowStatus } from './WindowStatus';
import { firstSyncAt } from './first-sync';
import { useStartSettled, useOpening } from './use-opening';
import { useFolders, useListFollowsFolders } from './use-folders';
import { useAccountSync } from './use-account-sync';
import { useWindowEvents } from './use-window-events';
import { useActionKeys } from './window-keys';
import { useKeptPlace } from './use-kept-place';
import { useOpenMessage } from './use-open-message';
import { sidebarTasks } from './sidebar-tasks';

export { firstSyncAt };
import { useAppearance, useNoWebViewMenu } from './window-hooks';
import '../mail/mail.css';

export { editingMenuWanted } from './window-hooks';

// `readyAt`: when the page said "app-ready", where that was before this first render (the first
// screen written from the shell's answers, first-screen.ts).
export function App(props: { bridge: Bridge; views?: AppView[]; readyAt?: number }) {
  const { bridge } = props;
  const offered = props.views ?? APP_VIEWS;
  const { opening, state, dispatch, connections, connect, settings, setSettings, saveSettings, opened, readyAt } = useOpening(bridge, props.readyAt);
  // The state as the last render had it, for handlers that run later (a composer that closes, an
  // event that comes).
  const now = useRef(state);
  now.current = state;
  const views = useMemo(() => offered.filter((v) => !v.shown || v.shown(settings)), [offered, settings]);
  const { folders, takeAccountFolders, refreshCounts } = useFolders(bridge, opening, state.accountsVersion);
  useListFollowsFolders(folders, opened, dispatch);
  // How much of each message the list shows; the window's own choice, kept for the next start.
  const [density, setDensity] = useState<ListDensity>(() => remembered('list.density', DENSITIES, 'comfortable'));
  const chooseDensity = (d: ListDensity) => {
    setDensity(d);
    remember('list.density', d);
  };
  const [announce, setAnnounce] = useAnnouncer();
  const accounts = useCommand<Account[]>('list_accounts', () => call(bridge, 'list_accounts', {}), [bridge, state.accountsVersion]);
  const store = useMemo(() => new OptimisticStore(), [bridge]);
  const readAhead = useMemo(() => new ReadAhead(bridge, store), [bridge, store]);
  const listRef = useRef<MessageListHandle>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  // Every screen shows dates: a new desktop clock redraws them all.
  useDesktopTime();
  useAppearance(bridge, settings);
  useNoWebViewMenu();

  const { source, openEmail, screen } = state;
  const allFolders = folders.kind === 'ready' ? folders.value : [];
  const listChanged = () => dispatch({ type: 'list-changed' });
  // Once, in the banner (its alert is what a screen reader hears): not again in the status bar.
  const failedWith = (err: unknown) => dispatch({ type: 'failed', text: errorText(err) });

  // ----- folders and their counts

  const countsAndList = () => {
    refreshCounts();
    listChanged();
  };

  // ----- accounts and their sync

  const { syncAccount, signedIn } = useAccountSync({
    bridge, opening, accounts, connect, dispatch, announce: setAnnounce, changed: countsAndList, failed: failedWith,
  });

  const accountsChanged = (text: string) => {
    setAnnounce(text);
    dispatch({ type: 'accounts-changed' });
  };

  const openNotified = useWindowEvents({ bridge, settings, now, connect, dispatch, refreshCounts });

  // ----- messages

  const actions = useMemo(
    () =>
      mailActions(bridge, store, (text, removed) => {
        if (text !== null) dispatch({ type: 'failed', text });
        refreshCounts();
        if (removed) dispatch({ type: 'list-changed' });
      }),
    [bridge, store, refreshCounts],
  );

  const showMail = () => dispatch({ type: 'show', screen: 'mail' });
  const select = (s: ListSource | null) => dispatch({ type: 'select', source: s });
  const compose = (request: ComposeRequest) => dispatch({ type: 'compose', request });
  const { openMessage, openWhereItIs, reveal } = useOpenMessage({ bridge, store, folders: allFolders, source, list: listRef, dispatch, compose });
  const context: ViewContext = { bridge, settings, saveSettings, openEmail: openWhereItIs, compose, announce: setAnnounce };

  // ----- the place kept for the next start

  useKeptPlace({
    bridge, store, opened, folders, source, openEmail, dispatch, compose,
    reveal,
  });
  // The rows beside the open message are what j, k, Delete, e and # open next: read once the
  // open one is painted, they show in the frame of the key.
  useEffect(() => {
    if (openEmail) readAhead.read(listRef.current?.around(openEmail) ?? []);
  }, [openEmail, state.listVersion, readAhead]);
  openNotified.current = (id) => {
    dispatch({ type: 'show', screen: 'mail' });
    openWhereItIs(id);
  };

  const targets = () => listRef.current?.targets() ?? (openEmail ? [openEmail] : []);
  const shownFlags = (id: string) => {
    const e = store.get(id);
    return e ? store.show(e).email.flags : null;
  };
  const flow = messageFlow({ store, actions, list: () => listRef.current, openEmail, dispatch, announce: setAnnounce, compose });
  const { removeMessages, snoozeMessages, askMove, moveTo, rowMenuItems } = flow;
  const closeRowMenu = useCallback(() => dispatch({ type: 'row-menu', menu: null }), []);

  // ----- keys

  useActionKeys(settings.custom_keybindings, {
    state, dispatch, list: listRef, search: searchRef, compose, targets, removeMessages, askMove, shownFlags, actions,
  });

  // ----- what shows

  const activeView = views.find((v) => v.id === screen) ?? null;
  // A screen opened from the sidebar takes the focus once shown (ScreenHost).
  const focusScreen = useRef(false);
  const tasks = sidebarTasks({ bridge, announce: setAnnounce, changed: countsAndList, failed: failedWith, syncAccount, takeAccountFolders });

  useStartSettled(bridge);

  return (
    <div class="app" data-ready="true">
      <TitleBar
        bridge={bridge}
        settingsShown={screen === 'settings'}
        search={
          <SearchBar
            inputRef={searchRef}
            onSearch={(query) => dispatch({ type: 'search', query })}
            onAdvanced={(filters) => dispatch({ type: 'select', source: { kind: 'advanced', filters }, fromSearch: true })}
            onReindex={() => call(bridge, 'reindex_search', {})}
            cleared={state.searchCleared}
          />
        }
        onCompose={() => compose({ mode: 'new' })}
        onSettings={() => dispatch({ type: 'show', screen: screen === 'settings' ? 'mail' : 'settings' })}
      />
      {state.failure && <FailureBanner text={state.failure} onDismiss={() => dispatch({ type: 'failure-gone' })} />}
      <div class={state.composing && screen === 'mail' ? 'panes composing' : 'panes'}>
        <Sidebar
          bridge={bridge}
          accounts={accounts}
          folders={folders}
          health={connections.health}
          offline={connections.offline}
          reauth={connections.reauth}
          source={source}
          views={views}
          activeView={activeView?.id ?? null}
          onSelect={select}
          onView={(id) => {
            // Opened from the sidebar (a click, or Enter on it): the next key works in the screen.
            focusScreen.current = true;
            dispatch({ type: 'show', screen: id });
          }}
          onAddAccount={() => dispatch({ type: 'account-dialog', dialog: 'add' })}
          onManageAccounts={() => dispatch({ type: 'account-dialog', dialog: 'manage' })}
          onFolderDialog={(request) => dispatch({ type: 'folder-dialog', request })}
          onDropEmails={moveTo}
          onSignedIn={signedIn}
          onChangePassword={(account) => dispatch({ type: 'password-for', account })}
          onMarkAllRead={tasks.markAllRead}
          onFolderTask={tasks.folderTask}
          onAccountTask={tasks.accountTask}
          announce={setAnnounce}
        />
        <ScreenHost
          bridge={bridge}
          settingsShown={screen === 'settings'}
          view={activeView}
          context={context}
          focusNext={focusScreen}
          onSettingsSaved={setSettings}
          onClose={showMail}
          density={density}
          onDensity={chooseDensity}
        >
          <MailPanes
            bridge={bridge}
            opening={opening}
            store={store}
            readAhead={readAhead}
            actions={actions}
            state={state}
            now={now}
            dispatch={dispatch}
            settings={settings}
            saveSettings={saveSettings}
            folders={allFolders}
            density={density}
            triageOffered={views.some((v) => v.id === 'triage')}
            list={listRef}
            flow={flow}
            openMessage={openMessage}
            compose={compose}
            changed={countsAndList}
            announce={setAnnounce}
          />
        </ScreenHost>
      </div>
      <WindowStatus bridge={bridge} connections={connections} accounts={accounts} folders={allFolders} settings={settings} readyAt={readyAt} announce={announce} />
      <WindowDialogs
        bridge={bridge}
        state={state}
        dispatch={dispatch}
        accounts={accounts.kind === 'ready' ? accounts.value : []}
        folders={allFolders}
        keybindings={settings.custom_keybindings}
        accountsChanged={accountsChanged}
        signedIn={signedIn}
        added={(a) => void syncAccount(a, true)}
        folderDone={(accountId, list, text) => {
          setAnnounce(text);
          if (list) {
            takeAccountFolders(accountId, list);
            if (source?.kind === 'folder' && !list.some((f) => f.id === source.folder.id) && source.folder.account_id === accountId) select(null);
          } else countsAndList();
        }}
        moveTo={moveTo}
        snooze={(ids, choice) => void snoozeMessages(ids, choice)}
        rowMenuItems={rowMenuItems}
        closeRowMenu={closeRowMenu}
      />
    </div>
  );
}
