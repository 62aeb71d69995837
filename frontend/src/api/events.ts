// The events the back end and the shell push to the page, beside the command table (commands.ts):
// each name with its payload as the back end encodes it. `listen` is the one typed way to hear
// them; a payload still comes from outside, so a handler that reads into it checks what it needs.
import type { Bridge, Unlisten } from '../bridge/bridge';
import type { AccountHealth, Email, OAuthComplete, SyncStatusEvent, WorkerStatus } from './types';
import type { ScheduledEmailEvent, SendFailedEvent } from './compose-commands';
import type { AiStreamChunk, AiStreamEnd, AiStreamError } from './ai-commands';

// An IDLE watcher's state, for each account that has one.
export type WatcherState = 'watching' | 'reconnecting' | 'offline';

export interface Events {
  'sync-status': SyncStatusEvent;
  'account-health-changed': AccountHealth;
  'watcher-status': Record<string, WatcherState>;
  'bucket-status': WorkerStatus[];
  'scheduled-email-event': ScheduledEmailEvent;
  'oauth-complete': OAuthComplete;
  // A sync of every account met one whose sign-in must be renewed (`reason` "scope_upgrade" when
  // it is still synced meanwhile).
  're-auth-required': { account_id: string; name: string; reason?: string };
  // The local Sent copy of a message just sent.
  'email-sent': Email;
  // A held message that failed after the undo delay, kept as a draft.
  'send-failed': SendFailedEvent;
  // A draft was kept or taken back.
  'draft-changed': null;
  ai_stream_chunk: AiStreamChunk;
  ai_stream_end: AiStreamEnd;
  ai_stream_error: AiStreamError;
  // The shell: the desktop's clock or time locale changed (its style sheet says how).
  'desktop-time-changed': null;
  // The shell: the program is about to end; the page keeps its open composers' drafts and
  // answers with "drafts-kept".
  'keep-drafts': null;
  // The shell: a new-mail notification was clicked (the window has come forward).
  'notification-clicked': { email_id: string };
}

export type EventName = keyof Events;

export function listen<E extends EventName>(bridge: Bridge, event: E, handler: (payload: Events[E]) => void): Unlisten {
  return bridge.listen(event, (p) => handler(p as Events[E]));
}
