// What each of the window's keys does (keys.ts maps a key to its action, the user's own bindings
// first): the help, Escape stepping back one level, the composer, the settings, the search, and
// the list's and the reader's actions on the message at the cursor or the selection.
import { useMemo } from 'preact/hooks';
import type { EmailFlags } from '../api/types';
import type { ComposeRequest } from '../compose/request';
import type { MailActions } from '../mail/actions';
import type { MessageListHandle } from '../mail/MessageList';
import { Action, actionFor, keyMap } from './keys';
import type { WindowAction, WindowState } from './window-state';
import { useWindowKeys } from './window-hooks';

export interface WindowKeyContext {
  state: WindowState;
  dispatch(action: WindowAction): void;
  // As they are when the key comes.
  list: { current: MessageListHandle | null };
  search: { current: HTMLInputElement | null };
  compose(request: ComposeRequest): void;
  // The messages an action takes: the selection, else the one at the cursor or open.
  targets(): string[];
  removeMessages(what: 'archive' | 'delete', ids: string[]): void;
  askMove(ids: string[]): boolean;
  // A message's flags as the window shows them (its changes on their way included).
  shownFlags(id: string): EmailFlags | null;
  actions: MailActions;
}

// True when the action was taken (the key is then the window's alone).
export function runAction(action: Action, c: WindowKeyContext): boolean {
  const { screen, composing, source, selected, openEmail } = c.state;
  const inMail = screen === 'mail' && !composing;
  switch (action) {
    case 'help':
      c.dispatch({ type: 'help', open: true });
      return true;
    case 'back':
      if (c.state.helpOpen) c.dispatch({ type: 'help', open: false });
      else if (document.activeElement === c.search.current) {
        // Escape clears a search: the field empties and the list searched from comes back.
        if (source?.kind === 'search' || source?.kind === 'advanced' || c.search.current?.value) c.dispatch({ type: 'search-cleared' });
        c.search.current?.blur();
        c.list.current?.focus();
      }
      else if (composing) c.dispatch({ type: 'composer-closed', request: composing });
      else if (screen !== 'mail') c.dispatch({ type: 'show', screen: 'mail' });
      else if (selected.length > 1) c.list.current?.clearSelection();
      else if (openEmail) {
        c.dispatch({ type: 'open', id: null });
        c.list.current?.focus();
      } else if (source?.kind === 'search' || source?.kind === 'advanced') {
        // From the results back to the list searched from, with the field emptied.
        c.dispatch({ type: 'search-cleared' });
      } else return false;
      return true;
    case 'compose':
      c.compose({ mode: 'new' });
      return true;
    case 'settings':
      c.dispatch({ type: 'show', screen: 'settings' });
      return true;
    case 'search':
      c.search.current?.focus();
      return true;
    case 'next':
    case 'previous': {
      if (!inMail) return false;
      const id = c.list.current?.move(action === 'next' ? 1 : -1) ?? null;
      if (id && openEmail) c.dispatch({ type: 'open', id });
      return true;
    }
    case 'open':
      return inMail ? c.list.current?.open() ?? false : false;
    case 'archive':
    case 'delete': {
      if (!inMail) return false;
      const ids = c.targets();
      if (ids.length === 0) return false;
      c.removeMessages(action, ids);
      return true;
    }
    case 'move':
      return inMail ? c.askMove(c.targets()) : false;
    case 'star':
    case 'unread': {
      if (!inMail) return false;
      const ids = c.targets();
      if (ids.length === 0) return false;
      const flags = c.shownFlags(ids[0]);
      if (action === 'star') c.actions.setStarred(ids, !(flags?.starred ?? false));
      else c.actions.setRead(ids, !(flags?.seen ?? true));
      return true;
    }
    case 'reply':
    case 'replyAll':
    case 'forward': {
      if (!inMail) return false;
      const id = openEmail ?? c.targets()[0];
      if (!id) return false;
      c.compose({ mode: action, emailId: id });
      return true;
    }
  }
}

export function useActionKeys(custom: Record<string, string>, context: WindowKeyContext): void {
  const keys = useMemo(() => keyMap(custom), [custom]);
  useWindowKeys((e) => {
    const action = actionFor(e, keys);
    return action !== null && action !== undefined && runAction(action, context);
  });
}
