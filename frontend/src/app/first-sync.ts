// When the first sync of this run is due, as the status bar says it (and the first screen written
// before the app's script is loaded).
import type { Account, AppSettings } from '../api/types';
import type { Loaded } from './state';

// When the first sync of this run is due: none when the shell did not say, or no account waits.
export function firstSyncAt(readyAt: number, delayMs: number | undefined, s: AppSettings, accounts: Loaded<Account[]>): Date | null {
  if (delayMs === undefined) return null;
  if (accounts.kind === 'ready' && accounts.value.length === 0) return null;
  const interval = s.sync_on_startup ? 0 : Math.max(1, s.sync_interval_minutes) * 60_000;
  return new Date(readyAt + delayMs + interval);
}
