// What the sidebar's menus ask of a folder or an account (mark all read, sync, download again,
// read the folder list again): each said in the announcement once done, the counts and the list
// read again after it, a failure in the banner.
import type { Bridge } from '../bridge/bridge';
import { call } from '../api/commands';
import type { Account, Folder } from '../api/types';
import type { AccountTask, FolderTask } from '../mail/Sidebar';
import { t } from '../strings';

export interface SidebarTaskDeps {
  bridge: Bridge;
  announce(text: string): void;
  // A folder changed: its counts and the list are read again.
  changed(): void;
  failed(err: unknown): void;
  syncAccount(a: Account): Promise<void>;
  // One account's folders as the server now lists them.
  takeAccountFolders(accountId: string, list: Folder[]): void;
}

export function sidebarTasks({ bridge, announce, changed, failed, syncAccount, takeAccountFolders }: SidebarTaskDeps) {
  const folderDone = (text: Promise<string>) =>
    text.then((said) => {
      announce(said);
      changed();
    }, failed);
  return {
    markAllRead: (f: Folder) =>
      folderDone(call(bridge, 'mark_all_seen', { folderId: f.id, seen: true }).then((n) => t('folder.markedAllRead', { n, name: f.name }))),
    folderTask: (f: Folder, task: FolderTask) =>
      folderDone(
        task === 'sync'
          ? call(bridge, 'sync_folder', { accountId: f.account_id, folderPath: f.path }).then((s) => t('folder.synced', { name: f.name, n: s.emails_fetched }))
          : call(bridge, 'resync_folder', { accountId: f.account_id, folderPath: f.path, full: true }).then((n) => t('folder.redownloaded', { name: f.name, n })),
      ),
    accountTask: (a: Account, task: AccountTask) => {
      if (task === 'sync') void syncAccount(a);
      else
        call(bridge, 'refresh_folders', { accountId: a.id }).then((list) => {
          announce(t('account.foldersRefreshed', { email: a.email, n: list.length }));
          takeAccountFolders(a.id, list);
        }, failed);
    },
  };
}
