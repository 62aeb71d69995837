// The main window's state as one value and the one function that changes it: which screen and
// which list show, what the reader holds (a message, the composer, or nothing), the dialogs and
// menus open, the selection, the failure banner, and the versions that make the list and the
// accounts be read again. Pure: the window's tests and the window itself go through it alike.
import type { Account, Folder } from '../api/types';
import type { ComposeRequest } from '../compose/request';
import type { FolderDialogRequest } from '../mail/Sidebar';
import type { MoveRequest } from '../mail/MoveDialog';
import { ListSource, inboxSource } from '../mail/source';
import type { MenuPlace } from './ContextMenu';

// 'mail', 'settings', or the id of one of the screens of APP_VIEWS.
export type Screen = string;

export interface WindowState {
  screen: Screen;
  source: ListSource | null;
  // The list the user was in before searching, to go back to when the search is cleared.
  beforeSearch: ListSource | null;
  // A list was chosen (by the user, or at start): the inbox no longer replaces it on its own.
  picked: boolean;
  openEmail: string | null;
  composing: ComposeRequest | null;
  helpOpen: boolean;
  accountDialog: null | 'add' | 'manage';
  // A password account whose sign-in the server refused, while its new password is typed.
  passwordFor: Account | null;
  folderDialog: FolderDialogRequest | null;
  moveRequest: MoveRequest | null;
  // The menu of a right click on messages, and the messages a snooze of one's own time is for.
  rowMenu: { ids: string[]; at: MenuPlace } | null;
  snoozeFor: string[] | null;
  // The messages selected in the list (the reader shows the selection when there are several).
  selected: string[];
  failure: string | null;
  listVersion: number;
  searchCleared: number;
  accountsVersion: number;
}

export function initialWindow(source: ListSource | null): WindowState {
  return {
    screen: 'mail',
    source,
    beforeSearch: null,
    picked: source !== null,
    openEmail: null,
    composing: null,
    helpOpen: false,
    accountDialog: null,
    passwordFor: null,
    folderDialog: null,
    moveRequest: null,
    rowMenu: null,
    snoozeFor: null,
    selected: [],
    failure: null,
    listVersion: 0,
    searchCleared: 0,
    accountsVersion: 0,
  };
}

export type WindowAction =
  | { type: 'show'; screen: Screen }
  // A list chosen; one a search fills leaves the composer be (it may have been opened while the
  // words were still waiting for the pause in typing).
  | { type: 'select'; source: ListSource | null; fromSearch?: boolean }
  // The search field's words changed: their results, or the list searched from once it is empty.
  | { type: 'search'; query: string }
  // The search emptied (Escape from the results): back to the list searched from, the field too.
  | { type: 'search-cleared' }
  // The list the opening found at start, or the inbox once the first folders have come: taken
  // only while no list was chosen.
  | { type: 'inbox'; source: ListSource | null }
  // The folders as they now are: a list whose folders went shows the inbox that is left.
  | { type: 'folders'; folders: Folder[] }
  | { type: 'open'; id: string | null }
  | { type: 'compose'; request: ComposeRequest }
  // A composer closes only itself: one that finishes after another took its place leaves that one.
  | { type: 'composer-closed'; request: ComposeRequest }
  | { type: 'help'; open: boolean }
  | { type: 'account-dialog'; dialog: null | 'add' | 'manage' }
  | { type: 'password-for'; account: Account | null }
  | { type: 'folder-dialog'; request: FolderDialogRequest | null }
  | { type: 'move'; request: MoveRequest | null }
  | { type: 'row-menu'; menu: WindowState['rowMenu'] }
  | { type: 'snooze-for'; ids: string[] | null }
  | { type: 'selected'; ids: string[] }
  | { type: 'failed'; text: string }
  // Dismissed (no text), or taken away because what failed has worked since (its text).
  | { type: 'failure-gone'; text?: string }
  // Messages left the list or came into it: it is read again.
  | { type: 'list-changed' }
  | { type: 'accounts-changed' };

const searching = (s: ListSource | null) => s?.kind === 'search' || s?.kind === 'advanced';

export function windowReducer(state: WindowState, action: WindowAction): WindowState {
  switch (action.type) {
    case 'show':
      return state.screen === action.screen ? state : { ...state, screen: action.screen };
    case 'select': {
      const beforeSearch = searching(action.source) ? (searching(state.source) ? state.beforeSearch : state.source) : null;
      // Leaving a search for another list empties the search field.
      const leaving = searching(state.source) && !searching(action.source);
      return {
        ...state,
        searchCleared: leaving ? state.searchCleared + 1 : state.searchCleared,
        picked: true,
        source: action.source,
        beforeSearch,
        openEmail: null,
        composing: action.fromSearch ? state.composing : null,
        screen: 'mail',
      };
    }
    case 'search':
      return windowReducer(state, { type: 'select', source: action.query ? { kind: 'search', query: action.query } : state.beforeSearch, fromSearch: true });
    case 'search-cleared':
      return windowReducer({ ...state, searchCleared: state.searchCleared + (searching(state.source) ? 0 : 1) }, { type: 'select', source: state.beforeSearch });
    case 'inbox':
      return state.picked || !action.source ? state : { ...state, picked: true, source: action.source };
    case 'folders': {
      const s = state.source;
      if (!s) return state;
      const have = new Set(action.folders.map((f) => f.id));
      const gone = s.kind === 'folder' ? !have.has(s.folder.id) : s.kind === 'unified' ? s.folderIds.some((id) => !have.has(id)) : false;
      return gone ? { ...state, source: inboxSource(action.folders), openEmail: null } : state;
    }
    case 'open':
      return action.id === null ? { ...state, openEmail: null } : { ...state, screen: 'mail', composing: null, openEmail: action.id };
    case 'compose':
      return { ...state, screen: 'mail', composing: action.request };
    case 'composer-closed':
      return state.composing === action.request ? { ...state, composing: null } : state;
    case 'help':
      return { ...state, helpOpen: action.open };
    case 'account-dialog':
      return { ...state, accountDialog: action.dialog };
    case 'password-for':
      return { ...state, passwordFor: action.account };
    case 'folder-dialog':
      return { ...state, folderDialog: action.request };
    case 'move':
      return { ...state, moveRequest: action.request };
    case 'row-menu':
      return { ...state, rowMenu: action.menu };
    case 'snooze-for':
      return { ...state, snoozeFor: action.ids };
    case 'selected':
      return state.selected.join(',') === action.ids.join(',') ? state : { ...state, selected: action.ids };
    case 'failed':
      return { ...state, failure: action.text };
    case 'failure-gone':
      return action.text === undefined || state.failure === action.text ? { ...state, failure: null } : state;
    case 'list-changed':
      return { ...state, listVersion: state.listVersion + 1 };
    case 'accounts-changed':
      return { ...state, accountsVersion: state.accountsVersion + 1 };
  }
}
