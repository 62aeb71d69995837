// Typed calls of the back-end commands the front end uses.
import type { Bridge } from '../bridge/bridge';
import type {
  Account,
  AccountHealth,
  AppSettings,
  CheckedServer,
  ConnectionCheck,
  DiscoveredAccount,
  Email,
  Folder,
  ImportSource,
  MailProviderName,
  SearchAnswer,
} from './types';
import type { MailCommands } from './mail-commands';
import type { ComposeCommands } from './compose-commands';
import type { TriageCommands } from './triage-commands';
import type { ContactsCommands } from './contacts-commands';
import type { CalendarCommands } from './calendar-commands';
import type { SecurityCommands } from './security-commands';
import type { AiCommands } from './ai-commands';
import type { SmsCommands } from './sms-commands';
import type { InsightsCommands } from './insights-commands';

// One table for the whole back end, kept in one file per area so the areas grow apart.
export interface Commands
  extends MailCommands,
    ComposeCommands,
    TriageCommands,
    ContactsCommands,
    CalendarCommands,
    SecurityCommands,
    AiCommands,
    SmsCommands,
    InsightsCommands {
  load_settings: { args: Record<string, never>; result: AppSettings };
  save_settings: { args: { settings: AppSettings }; result: null };
  list_accounts: { args: Record<string, never>; result: Account[] };
  get_account_health: { args: Record<string, never>; result: AccountHealth[] };
  add_account: { args: { account: Account; password: string }; result: null };
  update_account: { args: { account: Account }; result: null };
  delete_account: { args: { accountId: string }; result: null };
  update_password: { args: { accountId: string; password: string }; result: null };
  detect_email_provider: { args: { email: string }; result: MailProviderName };
  // Both servers, or the one named by `server` alone.
  test_connection: { args: { account: Account; password: string; server?: CheckedServer }; result: ConnectionCheck };
  // With `account`: those settings (an edit not saved yet) with the stored password.
  verify_account: { args: { accountId: string; server?: CheckedServer; account?: Account }; result: ConnectionCheck };
  start_oauth: { args: { provider: 'google' | 'microsoft' }; result: null };
  re_auth_oauth: { args: { accountId: string }; result: null };
  import_detect: { args: Record<string, never>; result: ImportSource[] };
  import_accounts: { args: { dbPath: string }; result: DiscoveredAccount[] };
  import_save_account: { args: { discovered: DiscoveredAccount; password: string }; result: null };
  list_all_folders: { args: Record<string, never>; result: Folder[] };
  list_emails: {
    args: {
      folderId?: string | null;
      folderIds?: string[] | null;
      pageSize: number;
      offset: number;
      sortAsc?: boolean;
      excludeShield?: boolean;
    };
    result: Email[];
  };
  count_emails: {
    args: { folderId?: string | null; folderIds?: string[] | null; excludeShield?: boolean };
    result: number;
  };
  search_emails: { args: { query: string; limit: number }; result: SearchAnswer };
  // bodyLimit: each body cut to at most that many bytes (the reader's; see mail/shown-body.ts).
  get_email: { args: { emailId: string; bodyLimit?: number }; result: Email };
  fetch_email_body: { args: { emailId: string }; result: Email };
  // A desktop notification; with emailId a click on it shows the window with that message.
  send_notification: { args: { title: string; body: string; emailId?: string }; result: null };
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

// What the shell itself answers, beside the back end's commands: the window and the native file
// dialogs.
export interface ShellCommands {
  'plugin:window|minimize': { args: Record<string, never>; result: null };
  'plugin:window|toggle_maximize': { args: Record<string, never>; result: null };
  'plugin:window|is_maximized': { args: Record<string, never>; result: boolean };
  'plugin:window|close': { args: Record<string, never>; result: null };
  'plugin:window|start_dragging': { args: Record<string, never>; result: null };
  'plugin:window|start_resize': { args: { edge: string }; result: null };
  // The theme the page shows, for what GTK draws for it (drop-down lists, dialogs).
  'plugin:window|set_theme': { args: { theme: 'dark' | 'light' | 'system' }; result: null };
  // The chosen path, or null when the user cancelled.
  'plugin:dialog|open': { args: { title?: string; filters?: FileFilter[]; defaultPath?: string }; result: string | null };
  'plugin:dialog|save': { args: { title?: string; filters?: FileFilter[]; defaultPath?: string }; result: string | null };
}

// Every name the page calls, with its arguments and result.
export type Calls = Commands & ShellCommands;
export type CommandName = keyof Commands;
export type CallName = keyof Calls;

export function call<K extends CallName>(bridge: Bridge, command: K, args: Calls[K]['args']): Promise<Calls[K]['result']> {
  return bridge.invoke(command, args as Record<string, unknown>) as Promise<Calls[K]['result']>;
}

// The system's file dialog. Resolves with the chosen path, or null when the user cancelled. The
// back end lets the file commands use a path only after it was chosen here.
export async function chooseFile(
  bridge: Bridge,
  options: { title?: string; filters?: FileFilter[]; defaultPath?: string },
): Promise<string | null> {
  return call(bridge, 'plugin:dialog|open', options);
}

export async function chooseSaveFile(
  bridge: Bridge,
  options: { title?: string; filters?: FileFilter[]; defaultPath?: string },
): Promise<string | null> {
  return call(bridge, 'plugin:dialog|save', options);
}
