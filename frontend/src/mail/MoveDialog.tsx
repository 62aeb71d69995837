// Moving messages without the mouse: the folders of the messages' account, filtered as the user
// types; Enter takes the first folder that matches. Dragging onto the sidebar does the same.
import { useEffect, useState } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import { errorText } from '../bridge/bridge';
import { call } from '../api/commands';
import type { Folder } from '../api/types';
import type { Loaded } from '../app/state';
import { Dialog } from '../accounts/Dialog';
import { t } from '../strings';
import { folderTree } from './source';

export interface MoveRequest {
  ids: string[];
  accountId: string;
  // The folder the messages are in now, left out of the choices (null when they come from
  // several folders, as in the unified inbox).
  fromFolderId: string | null;
}

// The folders a move can go to, in the sidebar's order, those whose name or path contains the
// typed text (in any letter case) and not the one the messages are in.
export function moveTargets(folders: Folder[], typed: string, fromFolderId: string | null): Folder[] {
  const needle = typed.trim().toLocaleLowerCase();
  return folderTree(folders).map((n) => n.folder).filter(
    (f) => f.id !== fromFolderId && (!needle || f.name.toLocaleLowerCase().includes(needle) || f.path.toLocaleLowerCase().includes(needle)),
  );
}

export function MoveDialog(props: { bridge: Bridge; request: MoveRequest; onClose(): void; onMove(folder: Folder): void }) {
  const { bridge, request } = props;
  const [folders, setFolders] = useState<Loaded<Folder[]>>({ kind: 'loading' });
  const [typed, setTyped] = useState('');
  useEffect(() => {
    let live = true;
    call(bridge, 'list_folders', { accountId: request.accountId }).then(
      (list) => live && setFolders({ kind: 'ready', value: list }),
      (err) => live && setFolders({ kind: 'failed', text: errorText(err) }),
    );
    return () => {
      live = false;
    };
  }, [bridge, request.accountId]);
  const targets = folders.kind === 'ready' ? moveTargets(folders.value, typed, request.fromFolderId) : [];
  return (
    <Dialog title={t('move.title', { n: request.ids.length })} id="move" onClose={props.onClose}>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (targets.length > 0) props.onMove(targets[0]);
        }}
      >
        <div class="form-row">
          <label for="move-filter">{t('move.filter')}</label>
          <input id="move-filter" data-autofocus autocomplete="off" value={typed} onInput={(e) => setTyped((e.target as HTMLInputElement).value)} />
        </div>
      </form>
      {folders.kind === 'loading' && <p class="muted" aria-busy="true">…</p>}
      {folders.kind === 'failed' && <p role="alert" class="error">{t('error.generic', { text: folders.text })}</p>}
      {folders.kind === 'ready' && targets.length === 0 && <p class="muted" role="status">{t('move.none')}</p>}
      {targets.length > 0 && (
        <ul class="move-targets" aria-label={t('move.folders')}>
          {targets.map((f) => (
            <li key={f.id}>
              <button type="button" class="ghost" title={f.path} onClick={() => props.onMove(f)}>
                {f.name}
                {f.path !== f.name && <span class="muted"> {f.path}</span>}
              </button>
            </li>
          ))}
        </ul>
      )}
      <div class="actions">
        <button type="button" class="ghost" onClick={props.onClose}>{t('folder.cancel')}</button>
      </div>
    </Dialog>
  );
}
