// The triage screen's panes as values, and the functions that change them: the category shown
// with its counts and the pages of its mail read so far; the rollup's account and day; the
// blocked senders' account and the address being typed; the shield's switch, its scan and its
// report. Pure: the calls to the back end are the panes'.
import type { Email } from '../api/types';
import type { CategoryCounts, EmailCategory, ShieldDebugReport } from '../api/triage-commands';
import { restoreRow, withoutRow } from './optimistic';

// ----- the categories

export interface CategoriesState {
  category: EmailCategory;
  counts: Partial<Record<EmailCategory, CategoryCounts>>;
  rows: Email[];
  // The last page read was the last one.
  done: boolean;
  busy: boolean;
  error: string;
  // Raised when the counts and the page are to be read again.
  version: number;
}

export const initialCategories = (): CategoriesState => ({ category: 'newsletter', counts: {}, rows: [], done: false, busy: false, error: '', version: 0 });

export type CategoriesAction =
  | { type: 'category'; category: EmailCategory }
  | { type: 'counts'; category: EmailCategory; counts: CategoryCounts }
  // The list is read again from its first page.
  | { type: 'restart' }
  | { type: 'loading' }
  // A page of `size` asked for; `replace`: the first page, in place of what was shown.
  | { type: 'page'; page: Email[]; replace: boolean; size: number }
  | { type: 'failed'; text: string }
  | { type: 'error'; text: string }
  | { type: 'row-gone'; id: string }
  | { type: 'row-back'; email: Email; index: number }
  // A sender moved to another category: other messages of theirs moved too.
  | { type: 'moved' };

export function categoriesReducer(s: CategoriesState, a: CategoriesAction): CategoriesState {
  switch (a.type) {
    case 'category':
      return { ...s, category: a.category };
    case 'counts':
      return { ...s, counts: { ...s.counts, [a.category]: a.counts } };
    case 'restart':
      return { ...s, rows: [] };
    case 'loading':
      return { ...s, busy: true };
    case 'page':
      return { ...s, rows: a.replace ? a.page : [...s.rows, ...a.page], done: a.page.length < a.size, error: '', busy: false };
    case 'failed':
      return { ...s, error: a.text, busy: false };
    case 'error':
      return { ...s, error: a.text };
    case 'row-gone':
      return { ...s, rows: withoutRow(s.rows, a.id) };
    case 'row-back':
      return { ...s, rows: restoreRow(s.rows, a.email, a.index) };
    case 'moved':
      return { ...s, version: s.version + 1 };
  }
}

// ----- the rollup and the blocked senders: an account, a line being typed, what went wrong

export interface PaneForm {
  account: string;
  // The rollup's day ("YYYY-MM-DD", '' for all days), or the address to block.
  text: string;
  error: string;
}

export type PaneFormAction =
  | { type: 'account'; id: string }
  | { type: 'text'; text: string }
  | { type: 'error'; text: string }
  // What was typed was taken: the field is empty again.
  | { type: 'taken' };

export function paneFormReducer(s: PaneForm, a: PaneFormAction): PaneForm {
  switch (a.type) {
    case 'account':
      return { ...s, account: a.id };
    case 'text':
      return { ...s, text: a.text };
    case 'error':
      return { ...s, error: a.text };
    case 'taken':
      return { ...s, text: '', error: '' };
  }
}

// ----- the shield

export interface ShieldState {
  enabled: boolean;
  account: string;
  error: string;
  scan: { busy: boolean; text: string };
  report: ShieldDebugReport | null;
  reporting: boolean;
}

export const initialShield = (enabled: boolean, account: string): ShieldState => ({ enabled, account, error: '', scan: { busy: false, text: '' }, report: null, reporting: false });

export type ShieldAction =
  | { type: 'enabled'; on: boolean }
  | { type: 'account'; id: string }
  | { type: 'error'; text: string }
  | { type: 'scanning'; text: string }
  | { type: 'scanned'; text: string }
  | { type: 'scan-failed'; text: string }
  | { type: 'reporting' }
  | { type: 'report'; report: ShieldDebugReport }
  | { type: 'report-failed'; text: string };

export function shieldReducer(s: ShieldState, a: ShieldAction): ShieldState {
  switch (a.type) {
    case 'enabled':
      return { ...s, enabled: a.on };
    case 'account':
      return { ...s, account: a.id };
    case 'error':
      return { ...s, error: a.text };
    case 'scanning':
      return { ...s, scan: { busy: true, text: a.text } };
    case 'scanned':
      return { ...s, scan: { busy: false, text: a.text } };
    case 'scan-failed':
      return { ...s, scan: { busy: false, text: '' }, error: a.text };
    case 'reporting':
      return { ...s, reporting: true };
    case 'report':
      return { ...s, report: a.report, error: '', reporting: false };
    case 'report-failed':
      return { ...s, error: a.text, reporting: false };
  }
}
