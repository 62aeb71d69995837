// The command table of listing, reading, flags, moves, deletes, folders, search and sync: arguments and results as the back end encodes them.
import type { Email, Folder, RemoteImage, SearchFilters, SyncStats } from './types';

export interface MailCommands {
  // With asListed, the rows list_emails pages through for the same folders (select all).
  list_email_ids: { args: { folderId?: string; folderIds?: string[]; asListed?: boolean; excludeShield?: boolean }; result: string[] };
  list_thread: { args: { messageIds: string[] }; result: Email[] };
  thread_count: { args: { messageIds: string[] }; result: number };
  search_emails_advanced: { args: { filters: SearchFilters; limit: number }; result: Email[] };
  list_folders: { args: { accountId: string }; result: Folder[] };
  refresh_folder_counts: { args: Record<string, never>; result: Folder[] };
  open_attachment_temp: { args: { filename: string; data: string }; result: null };
  fetch_email_raw_source: { args: { emailId: string }; result: string };
  download_attachment: { args: { emailId: string; attachmentIndex: number; savePath: string }; result: null };
  fetch_remote_image: { args: { url: string }; result: RemoteImage };
  mark_emails_read: { args: { emailIds: string[]; read: boolean }; result: null };
  star_emails: { args: { emailIds: string[]; starred: boolean }; result: null };
  mark_all_seen: { args: { folderId?: string | null; seen: boolean }; result: number };
  move_emails: { args: { emailIds: string[]; targetFolderId: string }; result: null };
  delete_emails: { args: { emailIds: string[] }; result: null };
  archive_emails: { args: { emailIds: string[] }; result: null };
  trigger_sync: { args: Record<string, never>; result: SyncStats };
  trigger_sync_account: { args: { accountId: string }; result: SyncStats };
  empty_folder: { args: { folderId: string }; result: null };
  create_folder: { args: { accountId: string; folderPath: string }; result: Folder[] };
  delete_folder: { args: { accountId: string; folderPath: string }; result: Folder[] };
  rename_folder: { args: { accountId: string; oldPath: string; newPath: string }; result: Folder[] };
  refresh_folders: { args: { accountId: string }; result: Folder[] };
  sync_folder: { args: { accountId: string; folderPath: string }; result: SyncStats };
  // Fetched again from the server (headers only, or whole messages with full); the number rewritten.
  resync_folder: { args: { accountId: string; folderPath: string; full: boolean }; result: number };
  resync_emails: { args: { emailIds: string[]; full: boolean }; result: number };
  // Every message whose stored date sorts before beforeDate goes to the archive; the number chosen.
  archive_folder: { args: { folderId: string; beforeDate: string }; result: number };
  // The number of messages indexed again.
  reindex_search: { args: Record<string, never>; result: number };
}
