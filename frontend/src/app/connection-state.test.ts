import { describe, expect, it } from 'vitest';
import { ConnectionsAction, NO_CONNECTIONS, connectionsReducer } from './connection-state';
import { statusLine, unreachableAccounts } from '../mail/status';
import { healthText } from './health';
import { account } from '../mail/testing';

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

  // A sync that could not do some folders says so as the account's health: not a server that
  // cannot be reached (it answered), so the status line keeps the sync's own words; and a
  // watcher's report, which knows no sync time, leaves the stored one.
  it('tells folders a sync could not do from a server that cannot be reached, and keeps the last sync time', () => {
    const notAll = { Degraded: { since: '2024-12-24T13:00:00Z', attempts: 2, last_error: { Unknown: 'the disk is full (INBOX, Sent)' } } };
    const state = after([
      { type: 'stored-health', rows: [{ account_id: 'a1', state: 'Connected', last_successful_sync: '2024-12-24T12:00:00+00:00' }] },
      { type: 'sync', event: { status: 'syncing', account: 'ada@example.org' } },
      { type: 'sync', event: { status: 'error', message: 'Sync failed for ada@example.org: the disk is full (INBOX, Sent)' } },
      { type: 'health', health: { account_id: 'a1', state: notAll, last_successful_sync: null } },
      { type: 'sync', event: { status: 'completed', folders: 9, emails: 171, junk_emails: 0, new_unseen: 0, new_email_summaries: [] } },
    ]);
    expect(healthText(state.health.a1)).toBe('Not all synced: the disk is full (INBOX, Sent)');
    const accounts = [account('a1', 'ada@example.org')];
    expect(unreachableAccounts(accounts, state.health, state.offline)).toEqual([]);
    expect(statusLine(state.sync, null, new Date(), unreachableAccounts(accounts, state.health, state.offline))).toBe(
      'Sync failed for ada@example.org: the disk is full (INBOX, Sent)',
    );
    expect(state.healthRows).toEqual([{ account_id: 'a1', state: notAll, last_successful_sync: '2024-12-24T12:00:00+00:00' }]);
    // A watcher's trouble still reads as one.
    const down = connectionsReducer(state, { type: 'health', health: { account_id: 'a1', state: { Degraded: { since: '', attempts: 3, last_error: 'TcpDrop' } }, last_successful_sync: null } });
    expect(unreachableAccounts(accounts, down.health, down.offline)).toHaveLength(1);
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
