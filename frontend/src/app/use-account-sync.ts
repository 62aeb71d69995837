// An account's sync asked for from the window (its menu, a new account, a sign-in again) and the
// connection states stored before the first events: what the status bar and the banner say of
// each account's passes.
import { useEffect, useRef } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import { errorText, isCommandMissing } from '../bridge/bridge';
import { call } from '../api/commands';
import type { Account } from '../api/types';
import { t } from '../strings';
import { explainFailure } from './failure';
import type { Loaded } from './state';
import type { Opening } from './opening';
import type { ConnectionsAction } from './connection-state';
import type { WindowAction } from './window-state';

export interface AccountSyncDeps {
  bridge: Bridge;
  opening: Opening;
  accounts: Loaded<Account[]>;
  connect(action: ConnectionsAction): void;
  dispatch(action: WindowAction): void;
  announce(text: string): void;
  // A pass ended: the counts and the list are read again.
  changed(): void;
  failed(err: unknown): void;
}

export interface AccountSync {
  // One account's sync pass now; its folders and counts follow. One the app starts on its own
  // (`quiet`) leaves the announcement of what started it in place, unless it fails.
  syncAccount(a: Account, quiet?: boolean): Promise<void>;
  // Signed in again (a provider's sign-in, or a new password): the account syncs at once.
  signedIn(a: Account): void;
}

export function useAccountSync({ bridge, opening, accounts, connect, dispatch, announce, changed, failed }: AccountSyncDeps): AccountSync {
  // The last known connection states, before the first events; an account without a row is fine.
  useEffect(() => {
    if (accounts.kind !== 'ready') return;
    let live = true;
    opening.call('get_account_health', {}).answer.then(
      (rows) => live && Array.isArray(rows) && connect({ type: 'stored-health', rows }),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [bridge, accounts.kind === 'ready' ? accounts.value : null]);

  // The account whose failed sync the banner shows: a later pass of it that works takes it away.
  const failedSync = useRef<{ account: string; text: string } | null>(null);
  const syncAccount = (a: Account, quiet = false) =>
    call(bridge, 'trigger_sync_account', { accountId: a.id }).then(
      (s) => {
        const shown = failedSync.current;
        if (shown?.account === a.id) {
          failedSync.current = null;
          dispatch({ type: 'failure-gone', text: shown.text });
        }
        if (!quiet) announce(t('account.synced', { email: a.email, n: s.emails_fetched, folders: s.folders_synced }));
        changed();
      },
      (err) => {
        if (quiet && isCommandMissing(err)) return;
        // The pass said it started but sends no end when it fails: the status bar says so.
        connect({ type: 'sync-failed', account: a.email, text: explainFailure(errorText(err)).words });
        failedSync.current = { account: a.id, text: errorText(err) };
        failed(err);
      },
    );

  const signedIn = (a: Account) => {
    connect({ type: 'signed-in', account: a.id });
    void syncAccount(a, true);
  };

  return { syncAccount, signedIn };
}
