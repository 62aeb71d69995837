// The command table of statistics, logs and updates: arguments and results as the back end encodes them.

export interface StatsOverview {
  totalMessages: number;
  totalBytes: number;
  totalAttachments: number;
  totalAttachmentBytes: number;
  averageSizeBytes: number;
  accountsCount: number;
  foldersCount: number;
}

export interface FolderSizeStat {
  folderId: string;
  folderName: string;
  folderPath: string;
  special: string | null;
  accountId: string;
  messageCount: number;
  totalBytes: number;
}

export interface SenderStat {
  email: string;
  displayName: string | null;
  messageCount: number;
  totalBytes: number;
}

export interface DomainStat {
  domain: string;
  messageCount: number;
  totalBytes: number;
}

export interface VolumePoint {
  period: string;
  inboxCount: number;
  sentCount: number;
  otherCount: number;
  inboxBytes: number;
  sentBytes: number;
  otherBytes: number;
}

export interface SizeBucket {
  label: string;
  minBytes: number;
  maxBytes: number;
  count: number;
  totalBytes: number;
}

export interface LargeMessage {
  emailId: string;
  subject: string;
  fromEmail: string;
  date: string;
  sizeBytes: number;
  folderPath: string;
}

export interface AttachmentCategoryStat {
  category: string;
  count: number;
  totalBytes: number;
}

export interface AttachmentStat {
  emailId: string;
  filename: string;
  mimeType: string;
  sizeBytes: number;
  fromEmail: string;
  date: string;
}

export type Granularity = 'day' | 'week' | 'month';

export interface LogLine {
  timestamp: string;
  level: string;
  target: string;
  message: string;
}

export interface LogPage {
  lines: LogLine[];
  total_lines: number;
  has_more: boolean;
  filename: string;
}

export interface UpdateInfo {
  version: string;
  body: string | null;
  date: string | null;
  force: boolean;
}

type None = Record<string, never>;
type Account = { accountId?: string | null };

export interface InsightsCommands {
  stats_overview: { args: Account; result: StatsOverview };
  stats_folder_sizes: { args: Account; result: FolderSizeStat[] };
  stats_top_senders: { args: Account & { limit?: number | null; bySize?: boolean | null }; result: SenderStat[] };
  stats_top_domains: { args: Account & { limit?: number | null }; result: DomainStat[] };
  stats_volume: {
    args: Account & { granularity?: Granularity | null; rangeMonths?: number | null };
    result: VolumePoint[];
  };
  stats_size_distribution: { args: Account; result: SizeBucket[] };
  stats_largest_messages: { args: Account & { limit?: number | null }; result: LargeMessage[] };
  stats_attachments: {
    args: Account & { limit?: number | null };
    result: [AttachmentCategoryStat[], AttachmentStat[]];
  };
  // Asks the servers for the sizes of stored messages that have none, so the sizes above count them.
  backfill_email_sizes: { args: None; result: number };
  get_log_path: { args: None; result: string };
  list_log_files: { args: None; result: string[] };
  read_log_lines: {
    args: {
      filename?: string | null;
      offset: number;
      limit: number;
      levelFilter?: string[] | null;
      search?: string | null;
    };
    result: LogPage;
  };
  delete_old_logs: { args: { olderThanDays: number }; result: number };
  open_log_folder: { args: None; result: null };
  check_for_update: { args: None; result: UpdateInfo | null };
  // Whether this build names an update server and its key.
  update_server_configured: { args: None; result: boolean };
  install_update: { args: None; result: null };
}
