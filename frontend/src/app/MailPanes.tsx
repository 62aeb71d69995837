// The mail view: the message list of the list shown, and the pane beside it (the composer, the
// selection or the open message). What the user does in them goes to the window's state and to
// the message flow the window gives them.
import type { RefObject } from 'preact';
import type { Bridge } from '../bridge/bridge';
import type { AppSettings, Folder } from '../api/types';
import type { ComposeRequest } from '../compose/request';
import type { OptimisticStore } from '../mail/optimistic';
import type { ReadAhead } from '../mail/read-ahead';
import type { MailActions } from '../mail/actions';
import { ListSource, shieldFor } from '../mail/source';
import { MessageList, MessageListHandle } from '../mail/MessageList';
import { ListDensity, rowHeightFor } from '../mail/density';
import { t } from '../strings';
import type { Opening } from './opening';
import type { MessageFlow } from './message-flow';
import type { AnnounceUntil } from './announce';
import type { WindowAction, WindowState } from './window-state';
import { ReaderPane } from './ReaderPane';

export interface MailPanesProps {
  bridge: Bridge;
  opening: Opening;
  store: OptimisticStore;
  readAhead: ReadAhead;
  actions: MailActions;
  state: WindowState;
  // The window's state as the last render had it, for a composer that closes later.
  now: { current: WindowState };
  dispatch(action: WindowAction): void;
  settings: AppSettings;
  saveSettings(next: AppSettings): Promise<void>;
  folders: Folder[];
  density: ListDensity;
  // Triage is among the screens offered: the list's word on the newsletters the shield keeps
  // there opens it.
  triageOffered: boolean;
  list: RefObject<MessageListHandle>;
  flow: MessageFlow;
  openMessage(id: string): void;
  compose(request: ComposeRequest): void;
  // Something of a message changed: the counts and the list are read again.
  changed(): void;
  announce(text: string, until?: AnnounceUntil): void;
}

export function MailPanes(props: MailPanesProps) {
  const { bridge, store, readAhead, state, dispatch, settings, folders, density, list, flow } = props;
  const { source, openEmail, composing, selected } = state;
  const { removeMessages, snoozeMessages, setFlag, askMove } = flow;
  return (
    <>
      <MessageList
        ref={list}
        bridge={bridge}
        store={store}
        source={source}
        title={listTitle(source, folders)}
        threadView={settings.enable_thread_view}
        excludeShield={shieldFor(source, settings.inbox_shield_enabled)}
        opening={props.opening}
        version={state.listVersion}
        openId={openEmail}
        rowHeight={rowHeightFor(settings.font_size, density)}
        compact={density === 'compact'}
        onOpen={props.openMessage}
        server={source?.kind === 'folder' ? shownFolder(source.folder, folders) : null}
        onShowShielded={props.triageOffered ? () => dispatch({ type: 'show', screen: 'triage' }) : undefined}
        onSelection={(ids) => dispatch({ type: 'selected', ids })}
        onRowMenu={(ids, at) => dispatch({ type: 'row-menu', menu: { ids, at } })}
        onHover={(id) => readAhead.read([id])}
      />
      <ReaderPane
        bridge={bridge}
        settings={settings}
        saveSettings={props.saveSettings}
        store={store}
        actions={props.actions}
        composing={composing}
        selected={selected}
        selection={{
          setFlag: (flag, on) => void setFlag(selected, flag, on),
          archive: () => removeMessages('archive', selected),
          remove: () => removeMessages('delete', selected),
          move: () => void askMove(selected),
          snooze: () => dispatch({ type: 'snooze-for', ids: selected }),
          clear: () => list.current?.clearSelection(),
        }}
        openEmail={openEmail}
        readAhead={readAhead}
        compose={props.compose}
        // A composer closes only itself: one that finishes after another took its place
        // (a sent reply deleting its draft while c opens a new message) leaves that one.
        onComposerClosed={(mine) => {
          const current = props.now.current.composing;
          dispatch({ type: 'composer-closed', request: mine });
          if (current !== mine) return;
          // The keys go on from the list, unless the user has gone elsewhere meanwhile.
          const focused = document.activeElement;
          if (!focused || focused === document.body || focused.closest('form.compose')) list.current?.focus();
        }}
        onOpen={props.openMessage}
        onMove={(id) => void askMove([id])}
        remove={(what, id) => removeMessages(what, [id])}
        snooze={(id, choice) => snoozeMessages([id], choice)}
        onChanged={props.changed}
        announce={props.announce}
      />
    </>
  );
}

// The folder as the folder list now has it (its name and counts as they are), else as chosen.
function shownFolder(folder: Folder, folders: Folder[]): Folder {
  return folders.find((f) => f.id === folder.id) ?? folder;
}

// What the list's head says it holds.
export function listTitle(source: ListSource | null, folders: Folder[]): string {
  switch (source?.kind) {
    case 'folder':
      return shownFolder(source.folder, folders).name;
    case 'unified':
      return t('sidebar.unified');
    case 'search':
      return t('list.results', { query: source.query });
    case 'advanced':
      return t('search.resultsFiltered');
    default:
      return t('list.label');
  }
}
