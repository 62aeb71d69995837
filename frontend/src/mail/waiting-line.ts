// The status line while no sync has said anything yet (status.ts's statusLine ends with it), in a
// module of its own: the first screen writes it without the rest of the status line's cases.
import type { AccountHealth } from '../api/types';
import { firstText } from '../first-strings';
import { dateTime, timeOfDay } from '../dates';

// What the store says of the accounts' syncs before this run's first: when the last one that
// did everything ended, and whether every account has had one.
export interface PastSyncs {
  lastEnded: Date | null;
  everyAccount: boolean;
}

export const NO_PAST_SYNCS: PastSyncs = { lastEnded: null, everyAccount: false };

// The accounts' ids: the list when it is in, else those the folders and health rows name (the
// first screen's and first render's, before the list is read).
export function knownAccounts(accounts: { id: string }[] | null, folders: { account_id: string }[], rows: { account_id: string }[]): string[] {
  if (accounts) return accounts.map((a) => a.id);
  return [...new Set([...folders.map((f) => f.account_id), ...rows.map((r) => r.account_id)])];
}

// From the accounts (their ids) and the stored health rows' last successful syncs.
export function pastSyncs(accountIds: string[], rows: Pick<AccountHealth, 'account_id' | 'last_successful_sync'>[]): PastSyncs {
  if (accountIds.length === 0) return NO_PAST_SYNCS;
  const ended = new Map<string, number>();
  for (const row of rows) {
    const at = typeof row?.last_successful_sync === 'string' ? Date.parse(row.last_successful_sync) : NaN;
    if (Number.isFinite(at)) ended.set(row.account_id, at);
  }
  let last = -Infinity;
  for (const id of accountIds) {
    const at = ended.get(id);
    if (at === undefined) return { lastEnded: null, everyAccount: false };
    last = Math.max(last, at);
  }
  return { lastEnded: new Date(last), everyAccount: true };
}

// "Last synced at 14:05", or with its day when that was not today.
export function lastSyncedLine(ended: Date, now: Date): string {
  const today = ended.toDateString() === now.toDateString();
  return today ? firstText('status.lastSyncedAt', { time: timeOfDay(ended) }) : firstText('status.lastSynced', { when: dateTime(ended, now) });
}

// `firstSyncAt`: when the first sync of this run is due, while none has begun. Once every account
// has had a sync, the line says when the last ended instead: there is no first sync to wait for.
export function waitingLine(firstSyncAt: Date | null, now: Date, past: PastSyncs = NO_PAST_SYNCS): string {
  if (past.everyAccount && past.lastEnded) return lastSyncedLine(past.lastEnded, now);
  if (firstSyncAt && firstSyncAt.getTime() > now.getTime()) return firstText('status.firstSyncAt', { time: timeOfDay(firstSyncAt) });
  return firstText('status.waiting');
}
