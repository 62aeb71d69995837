import { describe, expect, it } from 'vitest';
import { ConnectionsAction, NO_CONNECTIONS, connectionsReducer } from './connection-state';
import { statusLine } from '../mail/status';

const after = (actions: ConnectionsAction[]) => actions.reduce(connectionsReducer, NO_CONNECTIONS);

describe('the connection state', () => {
  it('ends a one-account sync that failed without an end only for the account that was syncing', () => {
    const syncing = after([{ type: 'sync', event: { status: 'syncing', account: 'ada@example.org' } }]);
    expect(connectionsReducer(syncing, { type: 'sync-failed', account: 'bob@example.org', text: 'x' })).toBe(syncing);
    const failed = connectionsReducer(syncing, { type: 'sync-failed', account: 'ada@example.org', text: 'IMAP: connection refused' });
    expect(statusLine(failed.sync, null, new Date())).toBe('Sync failed: IMAP: connection refused');
  });

  it('asks for a new sign-in from the sync and the event, until the account signed in again', () => {
    const state = after([
      { type: 'sync', event: { status: 're_auth_required', account_id: 'a1', name: 'Ada' } },
      { type: 'sign-in-needed', account: 'a2' },
    ]);
    expect([...state.reauth]).toEqual(['a1', 'a2']);
    const again = connectionsReducer(state, { type: 'signed-in', account: 'a1' });
    expect([...again.reauth]).toEqual(['a2']);
    expect(connectionsReducer(again, { type: 'signed-in', account: 'a1' })).toBe(again);
  });

  it('keeps an event\'s health over the stored one read at start, and names the offline watchers', () => {
    const state = after([
      { type: 'health', health: { account_id: 'a1', state: 'Connected', last_successful_sync: null } },
      {
        type: 'stored-health',
        rows: [
          { account_id: 'a1', state: { Suspended: { since: '', reason: 'TcpDrop' } }, last_successful_sync: null },
          { account_id: 'a2', state: { Degraded: { since: '', attempts: 2, last_error: 'Timeout' } }, last_successful_sync: null },
        ],
      },
      { type: 'watchers', states: { a1: 'watching', a2: 'offline', a3: 'reconnecting' } },
    ]);
    expect(state.health.a1).toBe('Connected');
    expect(state.health.a2).toEqual({ Degraded: { since: '', attempts: 2, last_error: 'Timeout' } });
    expect([...state.offline]).toEqual(['a2']);
  });
});
