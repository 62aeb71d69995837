// The command table of listing, reading, flags, moves, deletes, folders, search and sync: arguments and results as the back end encodes them.
import type { Email, Folder, OpenedAttachment, RemoteImage, SearchAnswer, SearchCoverage, SearchFilters, SyncStats } from './types';

export interface MailCommands {
  // With asListed, the rows list_emails pages through for the same folders (select all).
  list_email_ids: { args: { folderId?: string; folderIds?: string[]; asListed?: boolean; excludeShield?: boolean }; result: string[] };
  list_thread: { args: { messageIds: string[] }; result: Email[] };
  thread_count: { args: { messageIds: string[] }; result: number };
  search_emails_advanced: { args: { filters: SearchFilters; limit: number }; result: SearchAnswer };
  // The quick search's query, or the advanced search's filters; null when the index did not answer.
  search_coverage: { args: { query?: string; filters?: SearchFilters }; result: SearchCoverage | null };
  list_folders: { args: { accountId: string }; result: Folder[] };
  refresh_folder_counts: { args: Record<string, never>; result: Folder[] };
  // Fetched, written into the private folder and opened by the back end (a risky type's folder
  // shown instead: `opened` false); the attachment never crosses to the page.
  open_attachment: {args: {emailId: string; attachmentIndex: number}; result: OpenedAttachment};
  fetch_email_raw_source: { args: { emailId: string }; result: string };
  // The stored bodies as the reader may show them: bounded by the back end (the HTML one rebuilt,
  // the text cut), and `simplified` when the one shown had to be to fit.
  shown_email_body: { args: { emailId: string }; result: { body_html: string | null; simplified: boolean; body_text: string | null } };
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
  // A whole server path as given (folderPath), or a name the back end places inside parentPath
  // (none: at the top) with the server's own delimiter.
  create_folder: { args: { accountId: string; folderPath?: string | null; name?: string | null; parentPath?: string | null }; result: Folder[] };
  delete_folder: { args: { accountId: string; folderPath: string }; result: Folder[] };
  // A whole new path (newPath), or a new name and/or parent (newParentPath "" : the top) placed by the back end.
  rename_folder: { args: { accountId: string; oldPath: string; newPath?: string | null; newName?: string | null; newParentPath?: string | null }; result: Folder[] };
  // A change the server refused for good, taken out of the queue.
  drop_failed_operation: { args: { entryId: string }; result: null };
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
