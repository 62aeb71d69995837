// What the status bar says, worked out from the events the back end sends: the sync's state over
// a whole cycle, the accounts whose server cannot be reached, and the server queue in words.
import type { Account, ConnectionState, SyncStatusEvent, WorkerStatus } from '../api/types';
import { healthText, notAllSynced, signInRefused } from '../app/health';
import { t } from '../strings';
import { NO_PAST_SYNCS, PastSyncs, lastSyncedLine, waitingLine } from './waiting-line';

// A cycle sends "syncing" for each account, "error" for each that failed, then one "completed"
// for them all: the failures are kept until that end, so the end does not read as a success.
export interface SyncState {
  event: SyncStatusEvent | null;
  // The failures of the cycle under way.
  failures: string[];
  // Those of the last cycle that ended.
  lastFailures: string[];
  // The accounts the cycle under way has begun.
  begun: string[];
  // When the last cycle of this run ended.
  endedAt: Date | null;
}

export const NO_SYNC: SyncState = { event: null, failures: [], lastFailures: [], begun: [], endedAt: null };

const ended = (e: SyncStatusEvent | null) => e === null || e.status === 'completed' || e.status === 'idle';

export function syncStateAfter(prev: SyncState, event: SyncStatusEvent): SyncState {
  return syncStateAt(prev, event, new Date());
}

// As syncStateAfter, the event arriving at `now`.
export function syncStateAt(prev: SyncState, event: SyncStatusEvent, now: Date): SyncState {
  switch (event.status) {
    case 'syncing': {
      // A new cycle (after the end of the last, or an account begun a second time, as after a
      // failed sync of one account that sends no end): what came before is history.
      const fresh = ended(prev.event) || prev.begun.includes(event.account);
      return { ...prev, event, failures: fresh ? [] : prev.failures, begun: [...(fresh ? [] : prev.begun), event.account] };
    }
    case 'error':
      return { ...prev, event, failures: [...prev.failures, event.message] };
    case 'completed':
    case 'idle':
      return { event, failures: [], lastFailures: prev.failures, begun: [], endedAt: now };
    default:
      return { ...prev, event };
  }
}

// An account whose server the sync cannot reach now, in words.
export interface Unreachable {
  email: string;
  state: string;
}

// The accounts whose connection is not well: reconnecting, degraded, paused, or an IDLE watcher
// offline. One whose sign-in was refused is left to its own line ("needs you to sign in again"),
// one whose last sync could not do some folders to the sync's own line: its server answers.
export function unreachableAccounts(accounts: Account[], health: Record<string, ConnectionState>, offline: Set<string>): Unreachable[] {
  const out: Unreachable[] = [];
  for (const a of accounts) {
    const state = health[a.id];
    if (signInRefused(state) || notAllSynced(state)) continue;
    const words = healthText(state) ?? (offline.has(a.id) ? t('health.offline') : null);
    if (words) out.push({ email: a.email, state: words });
  }
  return out;
}

// The status line. `firstSyncAt`: when the first sync of this run is due, while none has begun;
// `past`: what the store says of the syncs before this run.
export function statusLine(s: SyncState, firstSyncAt: Date | null, now: Date, unreachable: Unreachable[] = [], past: PastSyncs = NO_PAST_SYNCS): string {
  const e = s.event;
  if (e?.status === 'syncing') return t('status.syncing', { account: e.account });
  if (e?.status === 're_auth_required') return t('status.reauth', { name: e.name });
  if (unreachable.length === 1) return t('status.unreachable', { email: unreachable[0]!.email, state: unreachable[0]!.state });
  if (unreachable.length > 1) return t('status.unreachableMany', { n: unreachable.length });
  if (e?.status === 'error') return t('status.error', { message: e.message });
  if ((e?.status === 'completed' || e?.status === 'idle') && s.lastFailures.length > 0) {
    const [first, ...rest] = s.lastFailures;
    return rest.length === 0 ? first! : t('status.failuresMore', { first: first!, n: rest.length });
  }
  if (e?.status === 'idle') return t('status.idle');
  if (e?.status === 'completed') return lastSyncedLine(s.endedAt ?? now, now);
  return waitingLine(firstSyncAt, now, past);
}

// A folder path as the queue names it: the inbox by its name, the rest as the server has them.
const place = (path: string) => (path.toUpperCase() === 'INBOX' ? t('sidebar.inbox') : path);

// The back end's text of a queued operation ("SetFlags INBOX", "MoveMessages INBOX→Archive (3)")
// in words; a text of another form is shown as it is.
export function operationWords(op: string): string {
  let m: RegExpMatchArray | null;
  if ((m = /^MoveMessages (.*)→(.*) \((\d+)\)$/.exec(op))) return t('queue.op.move', { n: Number(m[3]), from: place(m[1]!), to: place(m[2]!) });
  if ((m = /^DeleteMessages (.*) \((\d+)\)$/.exec(op))) return t('queue.op.delete', { n: Number(m[2]), where: place(m[1]!) });
  if ((m = /^RenameFolder (.*) → (.*)$/.exec(op))) return t('queue.op.rename', { from: m[1]!, to: m[2]! });
  if (op === 'RefreshFolders') return t('queue.op.refresh');
  if ((m = /^(SetFlags|MarkAllseen|MarkAllUnseen|EmptyFolder|CreateFolder|DeleteFolder|AppendMessage|SaveDraft|DeleteDraft) (.*)$/.exec(op)))
    return t(`queue.op.${m[1]}`, { where: place(m[2]!) });
  return op;
}

export interface QueueLine {
  op: string;
  error?: string;
  // A change the server refused for good, kept in the queue until the user drops it.
  entryId?: string;
}

// One account's part of the queue as the panel lists it: what runs now, what waits, and the
// failures that still stand: the changes the server refused (until they are dropped), then the
// other failures of this run (one that the same operation later carried out is gone, and one of
// a queued change only while that change still waits).
export function queueOf(w: WorkerStatus): { now: string | null; waiting: string[]; failures: QueueLine[] } {
  const recent = w.recent_ops ?? [];
  const refused = w.failed_ops ?? [];
  const waiting = new Set((w.queued_ops ?? []).map((q) => q.entry_id).filter(Boolean));
  const failures: QueueLine[] = refused.map((f) => ({ op: operationWords(f.op), error: f.error, entryId: f.entry_id }));
  const others: QueueLine[] = [];
  recent.forEach((r, i) => {
    if (r.success) return;
    if (r.entry_id && !waiting.has(r.entry_id)) return;
    // Newest first: a success before this one in the list came after it.
    if (recent.slice(0, i).some((later) => later.success && later.op === r.op)) return;
    others.push({ op: operationWords(r.op), error: r.error ?? '' });
  });
  return {
    now: w.worker_state?.state === 'executing' ? operationWords(w.worker_state.op) : null,
    waiting: (w.queued_ops ?? []).map((q) => operationWords(q.op)),
    failures: [...failures, ...others.slice(0, 5)],
  };
}

// The changes the server refused while this program ran (each once, by its queue entry): what
// the window tells the user when it happens. A refusal from before, still in the queue, is only
// listed.
export function refusedNow(w: WorkerStatus): { entryId: string; op: string; error: string }[] {
  const refusedIds = new Set((w.recent_ops ?? []).filter((r) => !r.success && r.entry_id).map((r) => r.entry_id));
  return (w.failed_ops ?? []).filter((f) => refusedIds.has(f.entry_id)).map((f) => ({ entryId: f.entry_id, op: operationWords(f.op), error: f.error }));
}
