// The window's folder list and their counts: the opening's list first, read again when the
// accounts change, one account's folders taken in as the server now lists them, and the counts
// recounted by the back end after every change; the list shown follows the folders.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import { errorText, isCommandMissing } from '../bridge/bridge';
import { call } from '../api/commands';
import type { Folder } from '../api/types';
import type { Loaded } from './state';
import type { Opening } from './opening';
import { inboxSource } from '../mail/source';
import type { WindowAction } from './window-state';

export interface WindowFolders {
  folders: Loaded<Folder[]>;
  // One account's folders as the server now lists them, in place of those the list had.
  takeAccountFolders(accountId: string, list: Folder[]): void;
  // Unread counts follow every change: the back end recounts from its store.
  refreshCounts(): void;
}

export function useFolders(bridge: Bridge, opening: Opening, accountsVersion: number): WindowFolders {
  const [folders, setFolders] = useState<Loaded<Folder[]>>(() =>
    opening.answered ? { kind: 'ready', value: opening.answered.folders } : { kind: 'loading' },
  );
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

  const takeAccountFolders = (accountId: string, list: Folder[]) =>
    setFolders((prev) => ({ kind: 'ready', value: [...(prev.kind === 'ready' ? prev.value.filter((f) => f.account_id !== accountId) : []), ...list] }));

  const refreshCounts = useCallback(() => {
    call(bridge, 'refresh_folder_counts', {}).then(
      (list) => setFolders({ kind: 'ready', value: list }),
      () => undefined,
    );
  }, [bridge]);

  return { folders, takeAccountFolders, refreshCounts };
}

// The inbox is shown as soon as there is one: at start, or once the first account's folders have
// come (until the opening has settled, the folder list is not yet the one to pick it from). A
// list whose folders went shows the inbox that is left.
export function useListFollowsFolders(folders: Loaded<Folder[]>, opened: boolean, dispatch: (action: WindowAction) => void): void {
  useEffect(() => {
    if (opened && folders.kind === 'ready') dispatch({ type: 'inbox', source: inboxSource(folders.value) });
  }, [folders, opened]);
  useEffect(() => {
    if (folders.kind === 'ready') dispatch({ type: 'folders', folders: folders.value });
  }, [folders]);
}
