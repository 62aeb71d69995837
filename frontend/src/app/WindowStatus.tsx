// The status bar as the window fills it: the sync and the queue as the back end reports them, when
// the first sync starts, what the store says of the syncs before this run, and the accounts whose
// server cannot be reached now.
import type { Bridge } from '../bridge/bridge';
import type { Account, AppSettings, Folder } from '../api/types';
import { unreachableAccounts } from '../mail/status';
import { StatusBar } from '../mail/StatusBar';
import { knownAccounts, pastSyncs } from '../mail/waiting-line';
import type { ConnectionsState } from './connection-state';
import { firstSyncAt } from './first-sync';
import type { Loaded } from './state';

export interface WindowStatusProps {
  bridge: Bridge;
  connections: ConnectionsState;
  accounts: Loaded<Account[]>;
  folders: Folder[];
  settings: AppSettings;
  // When the page said "app-ready".
  readyAt: number;
  announce: string;
}

export function WindowStatus({ bridge, connections, accounts, folders, settings, readyAt, announce }: WindowStatusProps) {
  const known = accounts.kind === 'ready' ? accounts.value : null;
  return (
    <StatusBar
      bridge={bridge}
      sync={connections.sync}
      workers={connections.workers}
      announce={announce}
      firstSyncAt={firstSyncAt(readyAt, bridge.firstSyncDelay?.(), settings, accounts)}
      past={pastSyncs(knownAccounts(known, folders, connections.healthRows), connections.healthRows)}
      unreachable={known ? unreachableAccounts(known, connections.health, connections.offline) : []}
    />
  );
}
