// The command table of triage: categories, rollup, snooze, unsubscribe, blocked senders, rules: arguments and results as the back end encodes them.
import type { Email } from './types';

export type EmailCategory = 'personal' | 'newsletter' | 'marketing' | 'transactional';

export type StringMatch =
  | { Contains: string }
  | { Equals: string }
  | { StartsWith: string }
  | { EndsWith: string }
  | { Regex: string };

export type Condition =
  | { From: StringMatch }
  | { To: StringMatch }
  | { Subject: StringMatch }
  | { Body: StringMatch }
  | 'HasAttachment';

export type Priority = 'Normal' | 'Vip' | 'Low';

export type RuleAction =
  | { MoveTo: string }
  | { Label: string }
  | 'MarkRead'
  | 'Star'
  | 'Delete'
  | { SetPriority: Priority };

// A user rule as list_rules gives it and create_rule / update_rule take it back. The order of
// the list is the order the rules run in.
export interface Rule {
  id: string;
  account_id: string | null;
  name: string;
  conditions: Condition[];
  actions: RuleAction[];
  enabled: boolean;
  stop_processing: boolean;
}

export type SnoozeDuration =
  | '5m'
  | '10m'
  | '30m'
  | '1h'
  | '2h'
  | '4h'
  | 'evening'
  | 'tomorrow'
  | '3d'
  | 'weekend'
  | 'next_week';

export interface CategoryCounts {
  total: number;
  unread: number;
}

export interface ShieldScanSummary {
  total: number;
  non_personal: number;
}

export interface ShieldDebugReport {
  total_emails: number;
  unclassified: number;
  categories: { category: string; count: number }[];
  newsletter_marketing_samples: { subject: string; sender: string; category: string }[];
  emails_with_unsub_snippet: number;
}

export interface RollupDigest {
  id: string;
  sender_email: string;
  date: string;
  email_ids: string[];
  email_count: number;
  latest_subject: string;
  is_read: boolean;
}

export interface RollupSender {
  sender_email: string;
  category: string;
  is_rollup_enabled: boolean;
  total_emails: number;
}

export type UnsubscribeResult = { type: 'Success' } | { type: 'Failed'; reason: string };

export interface BlockedSender {
  id: string;
  address: string;
  account_id: string;
  blocked_at: string;
}

export interface TriageCommands {
  list_rules: { args: Record<string, never>; result: Rule[] };
  create_rule: { args: { rule: Rule }; result: null };
  update_rule: { args: { rule: Rule }; result: null };
  delete_rule: { args: { ruleId: string }; result: null };
  run_rules_on_account: { args: { accountId: string }; result: number };
  snooze_email: { args: { emailId: string; duration: SnoozeDuration }; result: null };
  // A wake time of the user's own: RFC 3339 with its offset, later than now.
  snooze_email_until: { args: { emailId: string; until: string }; result: null };
  list_snoozed_emails: { args: { accountId?: string | null }; result: Email[] };
  toggle_inbox_shield: { args: { enabled: boolean }; result: null };
  scan_inbox_for_shield: { args: { accountId: string }; result: ShieldScanSummary };
  debug_inbox_shield: { args: { accountId: string }; result: ShieldDebugReport };
  get_email_category: { args: { emailId: string }; result: EmailCategory };
  set_email_category: {
    args: { emailId: string; category: EmailCategory; applyToSender: boolean };
    result: null;
  };
  list_emails_by_category: {
    args: { accountIds: string[]; category: string; pageSize: number; offset: number };
    result: Email[];
  };
  count_emails_by_category: { args: { accountIds: string[]; category: string }; result: CategoryCounts };
  get_daily_rollup: { args: { accountId: string; date: string }; result: RollupDigest[] };
  mark_rollup_read: { args: { digestId: string }; result: null };
  list_rollup_senders: { args: Record<string, never>; result: RollupSender[] };
  toggle_rollup_sender: { args: { senderEmail: string; enabled: boolean }; result: null };
  check_unsubscribe_header: { args: { emailId: string }; result: string | null };
  unsubscribe_sender: { args: { emailId: string }; result: UnsubscribeResult };
  block_sender: { args: { address: string; accountId: string }; result: BlockedSender };
  unblock_sender: { args: { id: string }; result: null };
  list_blocked_senders: { args: { accountId: string }; result: BlockedSender[] };
}
