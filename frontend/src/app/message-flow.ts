// What the window does with messages the user acts on from the list, the reader, the selection
// or a right click: each change shown at once through the store; messages that leave the list
// hand the reader to the one after them; the move picker; the menu of a right click.
import type { Folder } from '../api/types';
import type { ComposeRequest } from '../compose/request';
import type { OptimisticStore } from '../mail/optimistic';
import type { MailActions } from '../mail/actions';
import type { MessageListHandle } from '../mail/MessageList';
import { SNOOZE_CHOICES, SnoozeChoice, snoozeWakeTime, wakeLabel } from '../triage/snooze';
import { dateTime } from '../dates';
import { t } from '../strings';
import { formatCount } from '../mail/list-extent';
import type { MenuItem } from './ContextMenu';
import type { WindowAction } from './window-state';

export interface MessageFlowInput {
  store: OptimisticStore;
  actions: MailActions;
  // The list as it is when a handler runs (none while another screen shows).
  list(): MessageListHandle | null;
  openEmail: string | null;
  dispatch(action: WindowAction): void;
  announce(text: string): void;
  compose(request: ComposeRequest): void;
}

export type MessageFlow = ReturnType<typeof messageFlow>;

export function messageFlow(input: MessageFlowInput) {
  const { store, actions, openEmail, dispatch, announce, compose } = input;
  // Messages leave the list (archived, deleted, moved, snoozed): the one after them takes the
  // open one's place in the reader, so the keys go on from there; the selection is over.
  const leaveList = (ids: string[]) => {
    const list = input.list();
    if (openEmail && ids.includes(openEmail)) {
      const next = list?.after(ids) ?? null;
      dispatch({ type: 'open', id: next });
      if (next) list?.reveal(next);
    }
    list?.clearSelection();
  };
  const removeMessages = (what: 'archive' | 'delete', ids: string[]) => {
    if (ids.length === 0) return;
    leaveList(ids);
    (what === 'archive' ? actions.archive(ids) : actions.remove(ids)).then((fail) => {
      if (fail === null) announce(t(what === 'archive' ? 'mail.archived' : 'mail.deleted', { n: formatCount(ids.length) }));
    });
  };
  const snoozeMessages = (ids: string[], choice: SnoozeChoice) => {
    leaveList(ids);
    return actions.snooze(ids, choice).then((fail) => {
      if (fail === null)
        announce(typeof choice === 'string' ? t('triage.snoozedFor', { when: t(`triage.snooze.${choice}`) }) : t('triage.snoozedUntil', { when: dateTime(choice.until) }));
      return fail;
    });
  };
  const setFlag = (ids: string[], flag: 'seen' | 'starred', on: boolean) => (flag === 'seen' ? actions.setRead(ids, on) : actions.setStarred(ids, on));
  // The move picker for messages of one account; messages of several cannot go to one folder.
  const askMove = (ids: string[]): boolean => {
    const shown = ids.map((id) => store.get(id)).filter((e) => e !== undefined);
    if (shown.length === 0) return false;
    const accountId = shown[0].account_id;
    if (shown.some((e) => e.account_id !== accountId)) {
      announce(t('move.severalAccounts'));
      return true;
    }
    const folderId = shown[0].folder_id;
    dispatch({ type: 'move', request: { ids: shown.map((e) => e.id), accountId, fromFolderId: shown.every((e) => e.folder_id === folderId) ? folderId : null } });
    return true;
  };
  const moveTo = (ids: string[], folder: Folder) => {
    leaveList(ids);
    actions.move(ids, folder.id).then((fail) => fail === null && announce(t('mail.moved', { n: formatCount(ids.length), folder: folder.name })));
  };

  // What a right click on messages offers: for one, what the reader offers; for several, what
  // applies to them all.
  const rowMenuItems = (ids: string[]): MenuItem[] => {
    const shown = ids.map((id) => store.get(id)).filter((e) => e !== undefined).map((e) => store.show(e).email);
    const one = ids.length === 1 ? shown[0] : undefined;
    const allRead = shown.length > 0 && shown.every((e) => e.flags.seen);
    const allStarred = shown.length > 0 && shown.every((e) => e.flags.starred);
    const at = new Date();
    const answer: MenuItem[] =
      one && !one.flags.draft
        ? [
            { label: t('mail.reply'), onSelect: () => compose({ mode: 'reply', emailId: one.id }) },
            { label: t('mail.replyAll'), onSelect: () => compose({ mode: 'replyAll', emailId: one.id }) },
            { label: t('mail.forward'), onSelect: () => compose({ mode: 'forward', emailId: one.id }) },
            'separator',
          ]
        : [];
    return [
      ...answer,
      { label: allRead ? t('mail.markUnread') : t('mail.markRead'), onSelect: () => void setFlag(ids, 'seen', !allRead) },
      { label: allStarred ? t('mail.unstar') : t('mail.star'), onSelect: () => void setFlag(ids, 'starred', !allStarred) },
      {
        label: t('mail.snoozeMenu'),
        submenu: [
          ...SNOOZE_CHOICES.map((d): MenuItem => ({ label: `${t(`triage.snooze.${d}`)} · ${wakeLabel(snoozeWakeTime(d, at), at)}`, onSelect: () => void snoozeMessages(ids, d) })),
          { label: t('triage.snoozeCustom'), onSelect: () => dispatch({ type: 'snooze-for', ids }) },
        ],
      },
      { label: t('mail.moveTo'), onSelect: () => void askMove(ids) },
      'separator',
      { label: t('mail.archive'), onSelect: () => removeMessages('archive', ids) },
      { label: t('mail.delete'), danger: true, onSelect: () => removeMessages('delete', ids) },
    ];
  };
  return { leaveList, removeMessages, snoozeMessages, setFlag, askMove, moveTo, rowMenuItems };
}
