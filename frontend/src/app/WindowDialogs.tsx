// The dialogs and menus over the main window: accounts (add, manage, a new password), a folder's
// dialogs, the move picker, the menu of a right click on messages, a snooze of one's own time and
// the list of keys. Which of them is open is the window's state; what they do is the window's.
import type { Bridge } from '../bridge/bridge';
import type { Account, Folder } from '../api/types';
import type { SnoozeChoice } from '../triage/snooze';
import { t } from '../strings';
import { ContextMenu, MenuItem } from './ContextMenu';
import type { WindowAction, WindowState } from './window-state';
import { lazyPart } from './lazy';

// The dialogs are chunks of their own: none shows at start, and the first script the web view
// parses before the first frame is the shorter for them. The first use loads a chunk in a few ms,
// and all are loaded in the background once the window has started. The menu of a right click
// stays here: it opens under the pointer at once.
const AccountForm = lazyPart(() => import('../accounts/AccountForm').then((m) => m.AccountForm), true);
const AccountsManager = lazyPart(() => import('../accounts/AccountsManager').then((m) => m.AccountsManager), true);
const PasswordDialog = lazyPart(() => import('../accounts/AccountsManager').then((m) => m.PasswordDialog), true);
const FolderDialog = lazyPart(() => import('../mail/FolderDialogs').then((m) => m.FolderDialog), true);
const MoveDialog = lazyPart(() => import('../mail/MoveDialog').then((m) => m.MoveDialog), true);
const HelpOverlay = lazyPart(() => import('../mail/HelpOverlay').then((m) => m.HelpOverlay), true);
const SnoozeDialog = lazyPart(() => import('../triage/SnoozeDialog').then((m) => m.SnoozeDialog), true);

export interface WindowDialogsProps {
  bridge: Bridge;
  state: WindowState;
  dispatch(action: WindowAction): void;
  accounts: Account[];
  folders: Folder[];
  keybindings: Record<string, string>;
  accountsChanged(text: string): void;
  signedIn(account: Account): void;
  // A new account syncs at once.
  added(account: Account): void;
  // A folder dialog's change is done: the account's folders as the server now lists them, or
  // none when only messages changed.
  folderDone(accountId: string, folders: Folder[] | null, text: string): void;
  moveTo(ids: string[], folder: Folder): void;
  snooze(ids: string[], choice: SnoozeChoice): void;
  rowMenuItems(ids: string[]): MenuItem[];
  closeRowMenu(): void;
}

export function WindowDialogs(props: WindowDialogsProps) {
  const { bridge, state, dispatch } = props;
  const closeAccounts = () => dispatch({ type: 'account-dialog', dialog: null });
  return (
    <>
      {state.accountDialog === 'manage' && (
        <AccountsManager
          bridge={bridge}
          accounts={props.accounts}
          onClose={closeAccounts}
          onAdd={() => dispatch({ type: 'account-dialog', dialog: 'add' })}
          onChanged={props.accountsChanged}
          onPasswordChanged={props.signedIn}
        />
      )}
      {state.accountDialog === 'add' && <AccountForm bridge={bridge} onClose={closeAccounts} onChanged={props.accountsChanged} onAdded={props.added} />}
      {state.passwordFor && (
        <PasswordDialog
          bridge={bridge}
          account={state.passwordFor}
          onClose={() => dispatch({ type: 'password-for', account: null })}
          onChanged={props.accountsChanged}
          onSaved={props.signedIn}
        />
      )}
      {state.folderDialog && (
        <FolderDialog
          bridge={bridge}
          request={state.folderDialog}
          folders={props.folders}
          onClose={() => dispatch({ type: 'folder-dialog', request: null })}
          onDone={(accountId, list, text) => {
            dispatch({ type: 'folder-dialog', request: null });
            props.folderDone(accountId, list, text);
          }}
        />
      )}
      {state.moveRequest && (
        <MoveDialog
          bridge={bridge}
          request={state.moveRequest}
          onClose={() => dispatch({ type: 'move', request: null })}
          onMove={(folder) => {
            const ids = state.moveRequest!.ids;
            dispatch({ type: 'move', request: null });
            props.moveTo(ids, folder);
          }}
        />
      )}
      {state.rowMenu && (
        <ContextMenu
          label={state.rowMenu.ids.length === 1 ? t('mail.menuOne') : t('mail.menuMany', { n: state.rowMenu.ids.length })}
          at={state.rowMenu.at}
          items={props.rowMenuItems(state.rowMenu.ids)}
          onClose={props.closeRowMenu}
        />
      )}
      {state.snoozeFor && (
        <SnoozeDialog
          count={state.snoozeFor.length}
          onCancel={() => dispatch({ type: 'snooze-for', ids: null })}
          onSnooze={(until) => {
            const ids = state.snoozeFor!;
            dispatch({ type: 'snooze-for', ids: null });
            props.snooze(ids, { until });
          }}
        />
      )}
      {state.helpOpen && <HelpOverlay keys={props.keybindings} onClose={() => dispatch({ type: 'help', open: false })} />}
    </>
  );
}
