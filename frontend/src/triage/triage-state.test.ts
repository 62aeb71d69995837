import { describe, expect, it } from 'vitest';
import type { Email } from '../api/types';
import type { ShieldDebugReport } from '../api/triage-commands';
import { CategoriesAction, CategoriesState, ShieldAction, ShieldState, categoriesReducer, initialCategories, initialShield, paneFormReducer, shieldReducer } from './triage-state';

const mail = (id: string) => ({ id, subject: id }) as Email;
const pageOf = (n: number, from = 0) => Array.from({ length: n }, (_, i) => mail(`e${from + i}`));
const after = (actions: CategoriesAction[], from: CategoriesState = initialCategories()) => actions.reduce(categoriesReducer, from);

describe('the triage categories', () => {
  it.each<[string, CategoriesAction[], Partial<CategoriesState> & { ids?: string[] }]>([
    ['a full first page leaves more to read', [{ type: 'loading' }, { type: 'page', page: pageOf(3), replace: true, size: 3 }], { done: false, busy: false, ids: ['e0', 'e1', 'e2'] }],
    ['a short page is the last', [{ type: 'page', page: pageOf(3), replace: true, size: 3 }, { type: 'page', page: pageOf(1, 3), replace: false, size: 3 }], { done: true, ids: ['e0', 'e1', 'e2', 'e3'] }],
    ['a first page replaces what was shown', [{ type: 'page', page: pageOf(2), replace: true, size: 3 }, { type: 'page', page: pageOf(1, 7), replace: true, size: 3 }], { ids: ['e7'] }],
    ['a page read clears an earlier failure', [{ type: 'failed', text: 'gone' }, { type: 'page', page: [], replace: true, size: 3 }], { error: '', done: true }],
    ['a failure ends the loading and keeps the rows', [{ type: 'page', page: pageOf(3), replace: true, size: 3 }, { type: 'loading' }, { type: 'failed', text: 'gone' }], { error: 'gone', busy: false, ids: ['e0', 'e1', 'e2'] }],
    ['a restart empties the list', [{ type: 'page', page: pageOf(2), replace: true, size: 3 }, { type: 'restart' }], { ids: [] }],
    ['a row moved away goes, and comes back where it was on a refusal', [{ type: 'page', page: pageOf(3), replace: true, size: 3 }, { type: 'row-gone', id: 'e1' }, { type: 'row-back', email: mail('e1'), index: 1 }], { ids: ['e0', 'e1', 'e2'] }],
    ['a sender moved reads the counts and the page again', [{ type: 'moved' }, { type: 'moved' }], { version: 2 }],
  ])('%s', (_name, actions, want) => {
    const { ids, ...rest } = want;
    const s = after(actions);
    expect(s).toMatchObject(rest);
    if (ids) expect(s.rows.map((r) => r.id)).toEqual(ids);
  });

  it('keeps each category\'s counts as they come', () => {
    const s = after([
      { type: 'counts', category: 'marketing', counts: { total: 4, unread: 1 } },
      { type: 'counts', category: 'newsletter', counts: { total: 9, unread: 0 } },
      { type: 'counts', category: 'marketing', counts: { total: 5, unread: 2 } },
    ]);
    expect(s.counts).toEqual({ marketing: { total: 5, unread: 2 }, newsletter: { total: 9, unread: 0 } });
  });
});

describe('the rollup and blocked panes\' forms', () => {
  it('empties the field and what was said once the address is taken', () => {
    const refused = [
      { type: 'text', text: 'spam@x.example' },
      { type: 'error', text: 'Type an address' },
    ].reduce((s, a) => paneFormReducer(s, a as Parameters<typeof paneFormReducer>[1]), { account: 'a1', text: '', error: '' });
    expect(paneFormReducer(refused, { type: 'taken' })).toEqual({ account: 'a1', text: '', error: '' });
    expect(paneFormReducer(refused, { type: 'account', id: 'a2' })).toEqual({ account: 'a2', text: 'spam@x.example', error: 'Type an address' });
  });
});

describe('the shield pane', () => {
  const report = { total_emails: 3 } as ShieldDebugReport;
  it.each<[string, ShieldAction[], Partial<ShieldState>]>([
    ['a scan says it is running', [{ type: 'scanning', text: 'Scanning…' }], { scan: { busy: true, text: 'Scanning…' } }],
    ['a scan done says what it sorted', [{ type: 'scanning', text: 'Scanning…' }, { type: 'scanned', text: '3 sorted' }], { scan: { busy: false, text: '3 sorted' } }],
    ['a scan that fails says why, not that it runs', [{ type: 'scanning', text: 'Scanning…' }, { type: 'scan-failed', text: 'locked' }], { scan: { busy: false, text: '' }, error: 'locked' }],
    ['a report clears an earlier failure', [{ type: 'error', text: 'locked' }, { type: 'reporting' }, { type: 'report', report }], { report, error: '', reporting: false }],
    ['a report that fails keeps the one shown', [{ type: 'report', report }, { type: 'reporting' }, { type: 'report-failed', text: 'locked' }], { report, error: 'locked', reporting: false }],
    ['the switch goes back on a refusal', [{ type: 'enabled', on: false }, { type: 'enabled', on: true }], { enabled: true }],
  ])('%s', (_name, actions, want) => {
    expect(actions.reduce(shieldReducer, initialShield(true, 'a1'))).toMatchObject(want);
  });
});
