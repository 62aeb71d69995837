// An account's connection state in plain words; nothing while it is connected.
import type { ConnectionState, FailureKind } from '../api/types';
import { t } from '../strings';

function failureText(kind: FailureKind): string {
  if (typeof kind === 'string') return t(`failure.${kind}`, {}, kind);
  return kind.Unknown;
}

export function healthText(state: ConnectionState | undefined): string | null {
  if (state === undefined || state === 'Connected' || typeof state !== 'object') return null;
  if ('Reconnecting' in state) return t('health.reconnecting', { n: state.Reconnecting.attempt });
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
