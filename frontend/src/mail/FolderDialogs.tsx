// The dialogs that create, rename, delete and empty folders.
import { useState } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import { errorText } from '../bridge/bridge';
import { call } from '../api/commands';
import type { Folder } from '../api/types';
import { Dialog } from '../accounts/Dialog';
import { t } from '../strings';
import type { FolderDialogRequest } from './Sidebar';
import { FailureText } from '../app/failure';

// The server's hierarchy separator, as the stored paths show it ('/' when nothing shows it).
export function separatorOf(folders: Folder[], accountId: string): string {
  for (const f of folders) {
    if (f.account_id !== accountId || !f.parent_id) continue;
    const parent = folders.find((p) => p.id === f.parent_id);
    if (parent && f.path.startsWith(parent.path) && f.path.length > parent.path.length) return f.path[parent.path.length];
  }
  return '/';
}

export function childPath(parent: Folder | null, name: string, sep: string): string {
  return parent ? `${parent.path}${sep}${name}` : name;
}

export function renamedPath(folder: Folder, name: string, sep: string): string {
  const cut = folder.path.lastIndexOf(sep);
  return cut < 0 ? name : `${folder.path.slice(0, cut + 1)}${name}`;
}

export function FolderDialog(props: {
  bridge: Bridge;
  request: FolderDialogRequest;
  folders: Folder[];
  onClose(): void;
  // The account's folders as the server lists them after the change (none for emptying).
  onDone(accountId: string, folders: Folder[] | null, text: string): void;
}) {
  const r = props.request;
  const [name, setName] = useState(r.kind === 'rename' ? r.folder.name : '');
  const [state, setState] = useState<null | 'busy' | { error: string }>(null);
  const [invalid, setInvalid] = useState(false);
  const accountId = r.kind === 'create' ? r.account.id : r.folder.account_id;
  const sep = separatorOf(props.folders, accountId);
  const needsName = r.kind === 'create' || r.kind === 'rename';
  const title =
    r.kind === 'create'
      ? r.parent ? t('folder.newSub', { name: r.parent.name }) : t('folder.newIn', { account: r.account.email })
      : r.kind === 'rename' ? t('folder.renameTitle', { name: r.folder.name })
      : r.kind === 'delete' ? t('folder.deleteTitle', { name: r.folder.name })
      : r.kind === 'archive' ? t('folder.archiveTitle', { name: r.folder.name })
      : t('folder.emptyTitle', { name: r.folder.name });

  const submit = async (e: Event) => {
    e.preventDefault();
    const clean = name.trim();
    if (needsName && (!clean || clean.includes(sep))) {
      setInvalid(true);
      return;
    }
    setState('busy');
    try {
      if (r.kind === 'create') {
        const path = childPath(r.parent, clean, sep);
        props.onDone(accountId, await call(props.bridge, 'create_folder', { accountId, folderPath: path }), path);
      } else if (r.kind === 'rename') {
        const newPath = renamedPath(r.folder, clean, sep);
        props.onDone(accountId, await call(props.bridge, 'rename_folder', { accountId, oldPath: r.folder.path, newPath }), newPath);
      } else if (r.kind === 'delete') {
        props.onDone(accountId, await call(props.bridge, 'delete_folder', { accountId, folderPath: r.folder.path }), r.folder.name);
      } else if (r.kind === 'archive') {
        // Stored dates are RFC 3339 texts: everything dated before this moment sorts before it.
        const n = await call(props.bridge, 'archive_folder', { folderId: r.folder.id, beforeDate: new Date().toISOString() });
        props.onDone(accountId, null, t('folder.archived', { n, name: r.folder.name }));
      } else {
        await call(props.bridge, 'empty_folder', { folderId: r.folder.id });
        props.onDone(accountId, null, r.folder.name);
      }
    } catch (err) {
      setState({ error: errorText(err) });
    }
  };
  const confirm =
    r.kind === 'create' ? t('folder.create') : r.kind === 'rename' ? t('folder.save') : r.kind === 'delete' ? t('folder.confirmDelete') : r.kind === 'archive' ? t('folder.confirmArchive') : t('folder.confirmEmpty');
  return (
    <Dialog title={title} id="folder-dialog" onClose={props.onClose}>
      <form onSubmit={submit} noValidate>
        {needsName ? (
          <div class={invalid ? 'form-row invalid' : 'form-row'}>
            <label for="folder-name">{t('folder.name')}</label>
            <input
              id="folder-name"
              data-autofocus
              type="text"
              value={name}
              aria-invalid={invalid}
              aria-describedby={invalid ? 'folder-name-error' : undefined}
              onInput={(e) => {
                setName((e.target as HTMLInputElement).value);
                setInvalid(false);
              }}
            />
            {invalid && <p id="folder-name-error" class="field-error">{t('folder.nameError')}</p>}
          </div>
        ) : (
          <p>{r.kind === 'delete' ? t('folder.deleteBody') : r.kind === 'archive' ? t('folder.archiveBody', { name: r.folder.name }) : t('folder.emptyBody', { name: r.kind === 'empty' ? r.folder.name : '' })}</p>
        )}
        {state && state !== 'busy' && <p role="alert" class="error"><FailureText text={state.error} /></p>}
        <div class="actions">
          <button type="button" class="ghost" data-autofocus={needsName ? undefined : true} onClick={props.onClose}>{t('folder.cancel')}</button>
          <button type="submit" class={needsName ? 'primary' : 'primary danger'} disabled={state === 'busy'}>{confirm}</button>
        </div>
      </form>
    </Dialog>
  );
}
