// The reading pane while several messages are selected: how many, which, and the actions that
// apply to all of them at once.
import type { Email } from '../api/types';
import { t } from '../strings';
import { shortDate } from '../dates';
import { formatCount } from './list-extent';

// How many of the selection are listed by name; the rest are counted.
const LISTED = 8;

export interface SelectionActions {
  setFlag(flag: 'seen' | 'starred', on: boolean): void;
  archive(): void;
  remove(): void;
  move(): void;
  snooze(): void;
  clear(): void;
}

// What a toggle does for the whole selection: mark all read unless all are read already, and
// star all unless all are starred.
export function selectionToggles(shown: Email[]): { read: boolean; star: boolean } {
  return { read: !shown.every((e) => e.flags.seen), star: !shown.every((e) => e.flags.starred) };
}

export function SelectionPane(props: { emails: Email[]; count: number; actions: SelectionActions }) {
  const { emails, actions } = props;
  const next = selectionToggles(emails);
  return (
    <section class="pad selection-pane" aria-labelledby="selection-title">
      <h2 id="selection-title">{t('mail.selectedTitle', { n: formatCount(props.count) })}</h2>
      <div class="reader-toolbar" role="toolbar" aria-label={t('mail.listToolbar')}>
        <button type="button" class="ghost" aria-keyshortcuts="u" onClick={() => actions.setFlag('seen', next.read)}>
          {next.read ? t('mail.markAllRead') : t('mail.markAllUnread')}
        </button>
        <button type="button" class="ghost" aria-keyshortcuts="s" onClick={() => actions.setFlag('starred', next.star)}>
          {next.star ? t('mail.starAll') : t('mail.unstarAll')}
        </button>
        <span class="sep" />
        <button type="button" class="ghost" aria-keyshortcuts="e" onClick={actions.archive}>{t('mail.archive')}</button>
        <button type="button" class="ghost" aria-keyshortcuts="v" aria-haspopup="dialog" onClick={actions.move}>{t('mail.moveTo')}</button>
        <button type="button" class="ghost" aria-haspopup="dialog" onClick={actions.snooze}>{t('mail.snoozeAll')}</button>
        <button type="button" class="ghost danger" aria-keyshortcuts="#" onClick={actions.remove}>{t('mail.delete')}</button>
        <span class="sep" />
        <button type="button" class="ghost" aria-keyshortcuts="Escape" onClick={actions.clear}>{t('mail.clearSelection')}</button>
      </div>
      <ul class="selection-list" aria-label={t('mail.selectedList')}>
        {emails.slice(0, LISTED).map((e) => (
          <li key={e.id} class={e.flags.seen ? undefined : 'unread'}>
            <span class="from">{e.from.name || e.from.email}</span>
            <span class="subject">{e.subject || t('mail.noSubject')}</span>
            <time dateTime={e.date}>{shortDate(e.date)}</time>
          </li>
        ))}
      </ul>
      {props.count > LISTED && <p class="muted">{t('mail.selectedMore', { n: formatCount(props.count - LISTED) })}</p>}
    </section>
  );
}
