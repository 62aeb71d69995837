// An account's connection state in plain words; nothing while it is connected.
import type { ConnectionState, FailureKind } from '../api/types';
import { t } from '../strings';

function failureText(kind: FailureKind): string {
  if (typeof kind === 'string') return t(`failure.${kind}`, {}, kind);
  return kind.Unknown;
}

// A sync could not do some of the account's folders: the reason in words (no watcher reports an
// Unknown failure with a trouble of its connection).
export function notAllSynced(state: ConnectionState | undefined): boolean {
  return typeof state === 'object' && state !== null && 'Degraded' in state && typeof state.Degraded.last_error === 'object';
}

export function healthText(state: ConnectionState | undefined): string | null {
  if (state === undefined || state === 'Connected' || typeof state !== 'object') return null;
  if ('Reconnecting' in state) return t('health.reconnecting', { n: state.Reconnecting.attempt });
  if ('Degraded' in state && typeof state.Degraded.last_error === 'object') return t('health.notAllSynced', { why: failureText(state.Degraded.last_error) });
  if ('Degraded' in state) return t('health.degraded', { why: failureText(state.Degraded.last_error) });
  if ('Suspended' in state) return t('health.suspended', { why: failureText(state.Suspended.reason) });
  return null;
}

// The server refused the account's sign-in: only the user can mend that.
export function signInRefused(state: ConnectionState | undefined): boolean {
  return typeof state === 'object' && state !== null && 'Suspended' in state && state.Suspended.reason === 'AuthFailure';
}

// The stored states read once at start-up, under what the events have reported since: an event
// that arrived while the read was under way is newer than the row.
export function withStoredHealth(
  fromEvents: Record<string, ConnectionState>,
  stored: { account_id: string; state: ConnectionState }[],
): Record<string, ConnectionState> {
  const out: Record<string, ConnectionState> = {};
  for (const row of stored) if (typeof row?.account_id === 'string') out[row.account_id] = row.state;
  return { ...out, ...fromEvents };
}
