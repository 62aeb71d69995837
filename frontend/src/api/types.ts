// The records the back end sends, as far as the front end reads them.

export type ThemeMode = 'System' | 'Light' | 'Dark';
export type AiProvider = 'openai' | 'anthropic' | 'ollama';

export interface AppSettings {
  sync_interval_minutes: number;
  sync_on_startup: boolean;
  notifications_enabled: boolean;
  notifications_vip_only: boolean;
  default_account_id: string | null;
  font_size: number;
  theme: ThemeMode;
  compose_in_new_window: boolean;
  color_theme: string;
  language: string;
  max_connections_per_account: number;
  sync_batch_size: number;
  prefetch_body_count: number;
  close_to_tray: boolean;
  start_on_login: boolean;
  load_external_images: boolean;
  compact_preview_header: boolean;
  trusted_image_senders: string[];
  ui_scale: number;
  contrast: number;
  brightness: number;
  saturation: number;
  sidebar_opacity: number;
  enable_thread_view: boolean;
  normal_folder_sync_frequency: number;
  low_folder_sync_frequency: number;
  max_host_connections: number;
  maintenance_interval_secs: number;
  log_retention_days: number;
  auto_check_updates: boolean;
  templates_seeded: boolean;
  enable_calendar: boolean;
  smsapi_enabled: boolean;
  smsapi_default_sender: string | null;
  smsapi_default_phone_prefix: string | null;
  undo_send_delay_seconds: number;
  tracking_enabled: boolean;
  tracking_base_url: string | null;
  custom_keybindings: Record<string, string>;
  ai_enabled: boolean;
  ai_provider: AiProvider | null;
  ai_model: string | null;
  ai_ollama_url: string;
  speed_reader_wpm: number;
  speed_reader_scale: number;
  notification_sound: string | null;
  inbox_shield_enabled: boolean;
  shield_marketing_keywords: string[];
  shield_newsletter_snippets: string[];
  gravatar_enabled: boolean;
  bimi_enabled: boolean;
  favicon_enabled: boolean;
  dicebear_enabled: boolean;
  dicebear_style: string;
}

// How a connection to a server is secured: TLS from the first byte, or STARTTLS after the greeting.
export type Security = 'None' | 'Tls' | 'StartTls';

export interface ServerConfig {
  host: string;
  port: number;
  security: Security;
  username: string;
  accept_invalid_certs?: boolean;
}

export type IncomingConfig = { Imap: ServerConfig } | { Jmap: { session_url: string; username: string } };

export type OAuthProviderName = 'Google' | 'Microsoft';
export type AuthMethod = 'Password' | { OAuth2: { provider: OAuthProviderName } };

// The account record as list_accounts gives it and add_account / update_account take it back.
// Lists from older builds may carry only the first fields, so the rest are optional here.
export interface Account {
  id: string;
  name: string;
  email: string;
  is_default: boolean;
  incoming?: IncomingConfig;
  outgoing?: ServerConfig;
  signature?: string | null;
  auth_method?: AuthMethod;
  calendar_config?: unknown;
  calendar_enabled?: boolean;
}

// The answer of test_connection and verify_account: each half on its own.
export interface ConnectionCheck {
  imap_ok: boolean;
  smtp_ok: boolean;
  imap_error: string | null;
  smtp_error: string | null;
  // What went wrong, as a code ('wrong_password', 'password_expired', 'encryption_required',
  // 'not_permitted', 'server_unavailable', 'unknown_host', 'port_closed', 'certificate_name',
  // 'certificate_untrusted', 'expects_tls', 'expects_plain_text', 'timed_out'), and a sentence
  // that says what to change; null when nothing is known.
  imap_problem?: string | null;
  imap_advice?: string | null;
  smtp_problem?: string | null;
  smtp_advice?: string | null;
}

// One of the two servers a connection check can be asked for alone.
export type CheckedServer = 'imap' | 'smtp';

// What detect_email_provider answers.
export type MailProviderName = 'google' | 'microsoft' | 'apple' | 'unknown';

export interface ImportSource {
  name: string;
  db_path: string;
}

export interface DiscoveredAccount {
  display_name: string;
  email: string;
  imap_host: string;
  imap_port: number;
  smtp_host: string;
  smtp_port: number;
  imap_security: Security;
  smtp_security: Security;
  username: string;
  signature: string | null;
  is_oauth: boolean;
}

export interface OAuthComplete {
  account_id: string;
  email: string;
}

export type SpecialFolder =
  | 'Inbox'
  | 'Sent'
  | 'Drafts'
  | 'Trash'
  | 'Junk'
  | 'Archive'
  | 'Snoozed'
  | 'Starred'
  | 'Important';

export interface Folder {
  id: string;
  account_id: string;
  name: string;
  path: string;
  special: SpecialFolder | null;
  unread_count: number;
  total_count: number;
  parent_id: string | null;
  // The hierarchy delimiter the server gave in LIST (one character); null when none is known.
  delimiter?: string | null;
  // How many of its newest messages a first sync keeps: the engine's limit, told with every
  // folder; older ones stay on the server.
  first_sync_limit: number;
}

export interface Address {
  name: string | null;
  email: string;
}

export interface Attachment {
  filename: string;
  mime_type: string;
  size_bytes: number;
  content_id: string | null;
}

export interface EmailFlags {
  seen: boolean;
  starred: boolean;
  answered: boolean;
  draft: boolean;
  deleted: boolean;
}

export interface Email {
  id: string;
  account_id: string;
  folder_id: string;
  from: Address;
  to: Address[];
  cc: Address[];
  bcc?: Address[];
  subject: string;
  body_text: string | null;
  body_html: string | null;
  date: string;
  attachments: Attachment[];
  flags: EmailFlags;
  body_fetched: boolean;
  snippet: string;
  // Before the body is stored, "multipart/mixed" when the header announced attachments.
  bodystructure?: string;
  thread_id: string | null;
  message_id?: string | null;
  in_reply_to?: string | null;
  references?: string[];
}

// An attachment the back end wrote into its private folder and had the desktop show.
export interface OpenedAttachment {
    path: string;
    opened: boolean;
}

// An image fetched by the back end for a message, as a data URI the mail frame may show.
export interface RemoteImage {
  data_uri: string;
  url: string;
}

export interface SyncStats {
  folders_synced: number;
  emails_fetched: number;
  junk_emails: number;
  // The accounts a sync of every account could not sync, and why.
  failed_accounts?: FailedAccount[];
}

export interface FailedAccount {
  account_id: string;
  email: string;
  error: string;
  // The server refused the sign-in, or no credentials could be had.
  sign_in_again: boolean;
  // The folders that could not be synced, when the account's sync ran but not every folder did.
  failed_folders?: { path: string; error: string }[];
}

// What both searches answer: the e-mails found, and whether the search index may lack changes
// handed to it (a full disk, another program's changes not yet taken in), so some may be missing.
export interface SearchAnswer {
  emails: Email[];
  incomplete: boolean;
}

// The criteria of search_emails_advanced; every one is optional.
export interface SearchFilters {
  query?: string;
  from?: string;
  to?: string;
  subject?: string;
  after?: string;
  before?: string;
  hasAttachment?: boolean;
  accountId?: string;
  isUnread?: boolean;
  isStarred?: boolean;
  folderId?: string;
  folderIds?: string[];
  sortAsc?: boolean;
  excludeShield?: boolean;
}

// How much of the stored mail a search covered: the messages that match (beyond the list's limit
// too), those its flags, dates and account let it look at, and of these the ones whose text is not
// downloaded, searched by their headers only (0 when no word was looked for in the text).
export interface SearchCoverage {
  matches: number;
  searched: number;
  headers_only: number;
}

export type OpPriority = 'User' | 'Background';

// One account's queue of server operations, as "bucket-status" carries it (the fields the
// front end reads, and those beside them it may meet).
export interface WorkerStatus {
  account_id: string;
  account_email: string;
  worker_state: { state: 'idle' } | { state: 'executing'; op: string; priority?: OpPriority };
  queue_depth: number;
  completed: number;
  failed: number;
  // entry_id: the queued change an operation carried (none for the engine's own).
  recent_ops: { op: string; success: boolean; error: string | null; timestamp_ms: number; priority?: OpPriority; duration_ms?: number; retry_count?: number; entry_id?: string | null }[];
  queued_ops: { op: string; priority?: OpPriority; entry_id?: string | null }[];
  // The changes the server refused for good, newest first, until the user drops them.
  failed_ops?: { entry_id: string; op: string; error: string }[];
}

export type SyncStatusEvent =
  | { status: 'idle' }
  | { status: 'syncing'; account: string }
  | {
      status: 'completed';
      folders: number;
      emails: number;
      junk_emails: number;
      new_unseen: number;
      new_email_summaries: { id: string; sender: string; subject: string }[];
    }
  | { status: 'error'; message: string }
  | { status: 're_auth_required'; account_id: string; name: string };

// Why a connection failed: one of the named kinds, or the server's own words.
export type FailureKind =
  | 'TcpDrop'
  | 'DnsFailure'
  | 'Timeout'
  | 'AuthFailure'
  | 'TlsFailure'
  | { Unknown: string };

export type ConnectionState =
  | 'Connected'
  | { Reconnecting: { attempt: number; next_retry_at: string } }
  | { Degraded: { since: string; attempts: number; last_error: FailureKind } }
  | { Suspended: { since: string; reason: FailureKind } };

export interface AccountHealth {
  account_id: string;
  state: ConnectionState;
  last_successful_sync: string | null;
}
