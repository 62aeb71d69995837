// The changes a user makes to messages, shown at once through the optimistic store and sent to
// the back end; a failure comes back as the back end's text after the view has returned to the
// truth.
import type { Bridge } from '../bridge/bridge';
import { errorText } from '../bridge/bridge';
import { call } from '../api/commands';
import type { OptimisticStore } from './optimistic';
import type { SnoozeChoice } from '../triage/snooze';

export interface MailActions {
  setRead(ids: string[], read: boolean): Promise<string | null>;
  setStarred(ids: string[], starred: boolean): Promise<string | null>;
  move(ids: string[], folderId: string): Promise<string | null>;
  remove(ids: string[]): Promise<string | null>;
  archive(ids: string[]): Promise<string | null>;
  // Hidden from the list until the wake time.
  snooze(ids: string[], choice: SnoozeChoice): Promise<string | null>;
}

// `settled` runs after every change, with the failure text or null, and whether messages left
// the list (so it is fetched again).
export function mailActions(
  bridge: Bridge,
  store: OptimisticStore,
  settled: (failure: string | null, removed: boolean) => void,
): MailActions {
  const run = async (ids: string[], change: Parameters<OptimisticStore['apply']>[1], command: () => Promise<unknown>) => {
    if (ids.length === 0) return null;
    const err = await store.apply(ids, change, command);
    const text = err === null ? null : errorText(err);
    settled(text, change.removed === true && text === null);
    return text;
  };
  return {
    setRead: (ids, read) => run(ids, { seen: read }, () => call(bridge, 'mark_emails_read', { emailIds: ids, read })),
    setStarred: (ids, starred) => run(ids, { starred }, () => call(bridge, 'star_emails', { emailIds: ids, starred })),
    move: (ids, folderId) => run(ids, { removed: true }, () => call(bridge, 'move_emails', { emailIds: ids, targetFolderId: folderId })),
    remove: (ids) => run(ids, { removed: true }, () => call(bridge, 'delete_emails', { emailIds: ids })),
    archive: (ids) => run(ids, { removed: true }, () => call(bridge, 'archive_emails', { emailIds: ids })),
    snooze: (ids, choice) =>
      run(ids, { removed: true }, () =>
        Promise.all(
          ids.map((emailId) =>
            typeof choice === 'string'
              ? call(bridge, 'snooze_email', { emailId, duration: choice })
              : call(bridge, 'snooze_email_until', { emailId, until: choice.until.toISOString() }),
          ),
        ),
      ),
  };
}
