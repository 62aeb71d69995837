// What the back end says about the connections, as one value: the sync's state over its cycle,
// each account's connection, the IDLE watchers that are offline, the accounts whose sign-in must
// be renewed, and the queue of changes on their way to the server. The events change it through
// the one function below.
import type { AccountHealth, ConnectionState, SyncStatusEvent, WorkerStatus } from '../api/types';
import type { WatcherState } from '../api/events';
import { NO_SYNC, SyncState, syncStateAfter } from '../mail/status';
import { withStoredHealth } from './health';

export interface ConnectionsState {
  sync: SyncState;
  workers: WorkerStatus[];
  health: Record<string, ConnectionState>;
  // The health rows as stored and reported since, with each account's last successful sync.
  healthRows: AccountHealth[];
  offline: Set<string>;
  reauth: Set<string>;
}

export const NO_CONNECTIONS: ConnectionsState = { sync: NO_SYNC, workers: [], health: {}, healthRows: [], offline: new Set(), reauth: new Set() };

// A report without a sync time (a watcher's) leaves the one known.
function withRow(rows: AccountHealth[], row: AccountHealth): AccountHealth[] {
  const known = rows.find((r) => r.account_id === row.account_id);
  const synced = row.last_successful_sync ?? known?.last_successful_sync ?? null;
  return [...rows.filter((r) => r.account_id !== row.account_id), { ...row, last_successful_sync: synced }];
}

export type ConnectionsAction =
  | { type: 'sync'; event: SyncStatusEvent }
  // A sync of one account the window asked for failed, and the back end sent no end for it.
  | { type: 'sync-failed'; account: string; text: string }
  | { type: 'health'; health: AccountHealth }
  // The stored states read at start, under what events have said since.
  | { type: 'stored-health'; rows: AccountHealth[] }
  | { type: 'watchers'; states: Record<string, WatcherState> }
  | { type: 'workers'; workers: WorkerStatus[] }
  | { type: 'sign-in-needed'; account: string }
  | { type: 'signed-in'; account: string };

export function connectionsReducer(state: ConnectionsState, action: ConnectionsAction): ConnectionsState {
  switch (action.type) {
    case 'sync': {
      const sync = syncStateAfter(state.sync, action.event);
      const e = action.event;
      return { ...state, sync, reauth: e.status === 're_auth_required' ? new Set(state.reauth).add(e.account_id) : state.reauth };
    }
    case 'sync-failed': {
      const now = state.sync.event;
      return now?.status === 'syncing' && now.account === action.account
        ? { ...state, sync: syncStateAfter(state.sync, { status: 'error', message: action.text }) }
        : state;
    }
    case 'health':
      return { ...state, health: { ...state.health, [action.health.account_id]: action.health.state }, healthRows: withRow(state.healthRows, action.health) };
    case 'stored-health': {
      // What events reported meanwhile is newer than the rows.
      let healthRows = action.rows.filter((r) => typeof r?.account_id === 'string');
      for (const r of state.healthRows) healthRows = withRow(healthRows, r);
      return { ...state, health: withStoredHealth(state.health, action.rows), healthRows };
    }
    case 'watchers':
      return { ...state, offline: new Set(Object.entries(action.states).filter(([, v]) => v === 'offline').map(([k]) => k)) };
    case 'workers':
      return { ...state, workers: action.workers };
    case 'sign-in-needed':
      return { ...state, reauth: new Set(state.reauth).add(action.account) };
    case 'signed-in': {
      if (!state.reauth.has(action.account)) return state;
      const reauth = new Set(state.reauth);
      reauth.delete(action.account);
      return { ...state, reauth };
    }
  }
}
