// Opening a message: a draft in the composer, any other in the reader; one opened from another
// screen (triage, a contact's mail) in the folder it is in, with the list's cursor on its row.
import { useEffect, useRef } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import { call } from '../api/commands';
import type { Folder } from '../api/types';
import type { ComposeRequest } from '../compose/request';
import type { MessageListHandle } from '../mail/MessageList';
import type { OptimisticStore } from '../mail/optimistic';
import type { ListSource } from '../mail/source';
import type { WindowAction } from './window-state';

export interface OpenMessageDeps {
  bridge: Bridge;
  store: OptimisticStore;
  folders: Folder[];
  source: ListSource | null;
  list: { current: MessageListHandle | null };
  dispatch(action: WindowAction): void;
  compose(request: ComposeRequest): void;
}

export interface OpenMessage {
  openMessage(id: string): void;
  openWhereItIs(id: string): void;
  // Puts the list's cursor on the message once the list is there (the mail view comes back first).
  reveal(id: string): void;
}

export function useOpenMessage({ bridge, store, folders, source, list, dispatch, compose }: OpenMessageDeps): OpenMessage {
  const select = (s: ListSource | null) => dispatch({ type: 'select', source: s });
  // A draft opens where it is written, in the composer; any other message in the reader.
  const isDraft = (id: string) => {
    const e = store.get(id);
    if (!e) return false;
    if (e.flags.draft) return true;
    return folders.some((f) => f.id === e.folder_id && f.special === 'Drafts');
  };
  const openMessage = (id: string) => {
    if (isDraft(id)) {
      dispatch({ type: 'open', id: null });
      compose({ mode: 'draft', emailId: id });
      return;
    }
    dispatch({ type: 'open', id });
  };
  // The row to put the cursor on once the list is there (the mail view comes back first).
  const revealInList = useRef<string | null>(null);
  useEffect(() => {
    const id = revealInList.current;
    if (id === null || !list.current) return;
    revealInList.current = null;
    list.current.reveal(id);
  });
  // A message opened from another screen (triage, search of a contact's mail): the list shows
  // the folder it is in, with its row, and the reader the message.
  const openWhereItIs = (id: string) => {
    call(bridge, 'get_email', { emailId: id }).then(
      (e) => {
        const home = folders.find((f) => f.id === e.folder_id);
        if (home && !(source?.kind === 'folder' && source.folder.id === home.id)) select({ kind: 'folder', folder: home });
        store.setTruth([e], 0);
        openMessage(id);
        revealInList.current = id;
      },
      () => openMessage(id),
    );
  };
  return {
    openMessage,
    openWhereItIs,
    reveal: (id) => {
      revealInList.current = id;
    },
  };
}
