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

// The delimiter the server puts between folders where the name goes, as LIST gave it: the
// parent's, the folder's own, else the account's inbox's. The back end joins the path with it;
// here it only keeps a name from holding it (null: not known, the back end still refuses one).
export function delimiterFor(folders: Folder[], accountId: string, place: Folder | null): string | null {
  if (place?.delimiter) return place.delimiter;
  const own = folders.filter((f) => f.account_id === accountId);
  return (own.find((f) => f.special === 'Inbox') ?? own.find((f) => f.delimiter))?.delimiter ?? null;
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
  const [invalid, setInvalid] = useState<null | 'empty' | 'delimiter'>(null);
  const accountId = r.kind === 'create' ? r.account.id : r.folder.account_id;
  const delimiter = delimiterFor(props.folders, accountId, r.kind === 'create' ? r.parent : r.folder);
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
    if (needsName && (!clean || (delimiter && clean.includes(delimiter)))) {
      setInvalid(clean ? 'delimiter' : 'empty');
      return;
    }
    setState('busy');
    try {
      if (r.kind === 'create') {
        const args = r.parent ? { accountId, name: clean, parentPath: r.parent.path } : { accountId, name: clean };
        props.onDone(accountId, await call(props.bridge, 'create_folder', args), clean);
      } else if (r.kind === 'rename') {
        props.onDone(accountId, await call(props.bridge, 'rename_folder', { accountId, oldPath: r.folder.path, newName: clean }), clean);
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
              aria-invalid={invalid !== null}
              aria-describedby={invalid ? 'folder-name-error' : undefined}
              onInput={(e) => {
                setName((e.target as HTMLInputElement).value);
                setInvalid(null);
              }}
            />
            {invalid && <p id="folder-name-error" class="field-error">{invalid === 'empty' ? t('folder.nameError') : t('folder.nameDelimiter', { delimiter: delimiter ?? '' })}</p>}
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
