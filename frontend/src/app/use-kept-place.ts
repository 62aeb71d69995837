// The place the window keeps for the next start: the list shown, the message open, and a
// composer open when the program ended, with its draft; brought back once the list to start on
// is shown.
import { useEffect, useRef } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import { call } from '../api/commands';
import type { Folder } from '../api/types';
import type { ComposeRequest } from '../compose/request';
import type { OptimisticStore } from '../mail/optimistic';
import type { ListSource } from '../mail/source';
import type { Loaded } from './state';
import type { WindowAction } from './window-state';
import { composerAtStart, openAtStart, rememberComposer, rememberList, rememberOpen } from './place';

export interface KeptPlaceDeps {
  bridge: Bridge;
  store: OptimisticStore;
  // The list to start on is shown (the opening has settled).
  opened: boolean;
  folders: Loaded<Folder[]>;
  source: ListSource | null;
  openEmail: string | null;
  dispatch(action: WindowAction): void;
  compose(request: ComposeRequest): void;
  // Puts the list's cursor on the message once the list is there.
  reveal(id: string): void;
}

export function useKeptPlace({ bridge, store, opened, folders, source, openEmail, dispatch, compose, reveal }: KeptPlaceDeps): void {
  // Once the list to start on is shown: the message that was open, and a composer that was open
  // when the program ended, with its draft. Kept from then on as they change.
  const restored = useRef(false);
  useEffect(() => {
    if (restored.current || !opened || folders.kind !== 'ready') return;
    restored.current = true;
    const known = folders.value;
    const open = openAtStart();
    const draft = composerAtStart();
    void (async () => {
      if (open) {
        try {
          const e = await call(bridge, 'get_email', { emailId: open });
          store.setTruth([e], 0);
          if (!e.flags.draft) {
            dispatch({ type: 'open', id: open });
            reveal(open);
          }
        } catch {
          rememberOpen(null);
        }
      }
      if (draft) {
        try {
          const e = await call(bridge, 'get_email', { emailId: draft });
          if (e.flags.draft || known.some((f) => f.id === e.folder_id && f.special === 'Drafts')) compose({ mode: 'draft', emailId: draft });
          else rememberComposer(null);
        } catch {
          rememberComposer(null);
        }
      }
    })();
  }, [opened, folders]);
  useEffect(() => rememberList(source), [source]);
  useEffect(() => {
    if (restored.current) rememberOpen(openEmail);
  }, [openEmail]);
}
