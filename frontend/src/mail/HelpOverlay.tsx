// The list of keyboard shortcuts, as the user's own keys have made them, and the keys the list
// and the composer have of their own.
import { Action, DEFAULT_KEYS, keyMap, keysOf } from '../app/keys';
import { Dialog } from '../accounts/Dialog';
import { t } from '../strings';

const NAMES: Record<string, string> = { ' ': 'Space', ArrowUp: '↑', ArrowDown: '↓', ArrowLeft: '←', ArrowRight: '→', Escape: 'Esc' };
export function shownKey(k: string): string {
  const parts = k.split(/\+(?=.)/);
  // A chord's letter as printed on the key.
  return parts.map((p) => NAMES[p] ?? (parts.length > 1 && p.length === 1 ? p.toUpperCase() : p)).join('+');
}

// Keys of the list and the composer, fixed: [keys, what they do].
const OWN_KEYS: [string, [string[], string][]][] = [
  [
    'help.inList',
    [
      [['ArrowUp', 'ArrowDown'], 'key.listMove'],
      [['Shift+ArrowUp', 'Shift+ArrowDown'], 'key.listExtend'],
      [[' '], 'key.listToggle'],
      [['Home', 'End'], 'key.listEnds'],
      [['Ctrl+a'], 'key.listAll'],
    ],
  ],
  [
    'help.inComposer',
    [
      [['Ctrl+Enter'], 'key.composeSend'],
      [['Escape'], 'key.composeClose'],
      [['Tab', 'Shift+Tab'], 'key.fields'],
    ],
  ],
];

// What the search box takes, [example, what it finds]: the forms the back end's query reader
// declares (src/search/quick_query.h).
export const SEARCH_FORMS: [string, string][] = [
  ['yara kowalski', 'search.helpWords'],
  ['from:yara', 'search.helpFrom'],
  ['to:list@example.org', 'search.helpTo'],
  ['cc:ben', 'search.helpCc'],
  ['subject:invoice', 'search.helpSubject'],
  ['has:attachment', 'search.helpAttachment'],
  ['is:unread', 'search.helpUnread'],
  ['is:starred', 'search.helpStarred'],
  ['after:2025-01-01', 'search.helpAfter'],
  ['before:2025-01-31', 'search.helpBefore'],
];

export function HelpOverlay(props: { keys: Record<string, string>; onClose: () => void }) {
  const bound = keysOf(keyMap(props.keys));
  const row = (keys: string[], label: string) => (
    <>
      <dt>
        {keys.length === 0 ? <span class="muted">{t('help.unbound')}</span> : keys.map((k, i) => <>{i > 0 && ' '}<kbd>{shownKey(k)}</kbd></>)}
      </dt>
      <dd>{t(label)}</dd>
    </>
  );
  return (
    <Dialog title={t('help.title')} id="help" onClose={props.onClose}>
      <dl class="keys" aria-label={t('help.everywhere')}>
        {(Object.keys(DEFAULT_KEYS) as Action[]).map((a) => row(bound[a], `key.${a}`))}
      </dl>
      {OWN_KEYS.map(([title, rows]) => (
        <>
          <h3>{t(title)}</h3>
          <dl class="keys" aria-label={t(title)}>
            {rows.map(([keys, label]) => row(keys, label))}
          </dl>
        </>
      ))}
      <h3>{t('search.helpTitle')}</h3>
      <dl class="keys search-forms" aria-label={t('search.helpTitle')}>
        {SEARCH_FORMS.map(([form, label]) => (
          <>
            <dt>
              <code>{form}</code>
            </dt>
            <dd>{t(label)}</dd>
          </>
        ))}
        {row(['Escape'], 'search.helpClear')}
      </dl>
      <div class="actions">
        {/* The focus starts here (Escape and Enter both leave); the list stays at its top. */}
        <button type="button" class="primary" data-autofocus onClick={props.onClose}>{t('help.close')}</button>
      </div>
    </Dialog>
  );
}
