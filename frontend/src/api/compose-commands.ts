// The command table of composing and sending: drafts, send, undo, schedule, signatures, templates: arguments and results as the back end encodes them.
import type { Address, Email } from './types';

// One attachment as the sending commands take it (and read_file_base64 answers it): the
// content travels as base64 text.
export interface OutgoingAttachment {
  filename: string;
  mimeType: string;
  data: string;
  // An inline image: the HTML names it as "cid:<contentId>".
  contentId?: string;
}

export interface FilePayload {
  filename: string;
  mimeType: string;
  data: string;
  size: number;
}

export interface CryptoOptions {
  protocol: string;
  sign: boolean;
  encrypt: boolean;
  signingFingerprint?: string | null;
}

// What a message says and whom it goes to: the part that sending, saving as a draft and
// scheduling share, under the same keys in each.
export interface MessageContent {
  to: Address[];
  cc: Address[];
  bcc: Address[];
  subject: string;
  bodyText?: string | null;
  bodyHtml?: string | null;
  attachments?: OutgoingAttachment[];
  inReplyTo?: string | null;
  references?: string[];
}

export interface SendEmailArgs extends MessageContent {
  accountId: string;
  cryptoOptions?: CryptoOptions | null;
  trackOpens?: boolean;
}

// A draft keeps its files (in its server copy) and the message it answers, so that taking it up
// again has them.
export interface SaveDraftArgs extends MessageContent {
  // Chosen by the composer once; every later save of the same message replaces the stored one.
  draftId: string;
  accountId: string;
  uploadToImap: boolean;
}

// What schedule_email stores for later: sent at its time as send_email sends it.
export interface ComposeEmail extends MessageContent {
  from: Address;
  cryptoOptions?: CryptoOptions | null;
  trackOpens?: boolean;
}

export type ScheduledStatus = 'pending' | 'sent' | 'failed';

export interface ScheduledEmailInfo {
  id: string;
  accountId: string;
  scheduledAt: string;
  fromAddress: string;
  subject: string;
  recipients: string[];
  status: ScheduledStatus;
  errorMessage: string | null;
  sentAt: string | null;
}

export type ScheduledEmailEvent =
  | { type: 'sent'; id: string; subject: string }
  | { type: 'failed'; id: string; subject: string; error: string };

// "send-failed": a held message that failed after the undo delay, kept as a draft.
export interface SendFailedEvent {
  id: string;
  error: string;
  draftId: string;
}

export interface Signature {
  id: string;
  account_id: string;
  name: string;
  content_html: string;
  is_default: boolean;
  created_at: string;
}

export interface EmailTemplate {
  id: string;
  account_id: string | null;
  name: string;
  subject: string | null;
  body_text: string | null;
  body_html: string | null;
  language: string | null;
  created_at: string;
  updated_at: string;
}

// A sent message whose opens and clicks are counted; times are the stored texts.
export interface TrackedEmail {
  id: string;
  message_id: string;
  tracking_id: string;
  account_id: string;
  subject: string;
  recipients: string;
  sent_at: string;
  opened_at: string | null;
  open_count: number;
  last_clicked_at: string | null;
  click_count: number;
}

export interface Contact {
  id: string;
  name: string | null;
  email: string;
  avatar_url: string | null;
  priority: unknown;
  phone: string | null;
  company: string | null;
  notes: string | null;
  vcard_uid: string | null;
  updated_at: string | null;
}

// The stored message with the header fields an answer needs, which the list's record leaves out.
export type StoredEmail = Email & {
  bcc?: Address[];
  message_id?: string | null;
  in_reply_to?: string | null;
  references?: string[];
};

export interface ComposeCommands {
  // The pending-send id for cancel_pending_send; empty when the delay is 0 and it went at once.
  send_email_with_delay: { args: { args: SendEmailArgs }; result: string };
  cancel_pending_send: { args: { id: string }; result: boolean };
  save_draft: { args: { args: SaveDraftArgs }; result: null };
  delete_draft: { args: { draftId: string; accountId: string }; result: null };
  schedule_email: { args: { accountId: string; scheduledAt: string; email: ComposeEmail }; result: string };
  list_scheduled_emails: { args: { accountId?: string | null }; result: ScheduledEmailInfo[] };
  cancel_scheduled_email: { args: { id: string }; result: null };
  delete_scheduled_email: { args: { id: string }; result: null };
  clear_scheduled_emails: { args: { accountId?: string | null }; result: number };
  list_signatures: { args: { accountId: string }; result: Signature[] };
  list_templates: { args: Record<string, never>; result: EmailTemplate[] };
  create_template: { args: { template: EmailTemplate }; result: null };
  update_template: { args: { template: EmailTemplate }; result: null };
  delete_template: { args: { templateId: string }; result: null };
  create_signature: { args: { accountId: string; name: string; contentHtml: string; isDefault: boolean }; result: Signature };
  // Only the fields given change.
  update_signature_entry: { args: { id: string; name?: string | null; contentHtml?: string | null }; result: Signature };
  delete_signature_entry: { args: { id: string }; result: null };
  set_default_signature: { args: { accountId: string; signatureId: string }; result: Signature };
  // The account's own plain signature (null clears it).
  update_signature: { args: { accountId: string; signature: string | null }; result: null };
  // null when the message was sent without tracking.
  get_tracking_status: { args: { messageId: string }; result: TrackedEmail | null };
  list_tracked_emails: { args: { accountId: string; limit: number; offset: number }; result: TrackedEmail[] };
  search_contacts: { args: { query: string; limit: number }; result: Contact[] };
  read_file_base64: { args: { path: string }; result: FilePayload };
}
