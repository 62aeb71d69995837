import { describe, expect, it } from 'vitest';
import { folder } from '../mail/testing';
import type { ListSource } from '../mail/source';
import { WindowAction, WindowState, initialWindow, windowReducer } from './window-state';

const inbox = folder('f1', 'Inbox', { special: 'Inbox', path: 'INBOX' });
const work = folder('f3', 'Work', { path: 'Work' });
const inInbox: ListSource = { kind: 'folder', folder: inbox };
const inWork: ListSource = { kind: 'folder', folder: work };
const after = (actions: WindowAction[], from: WindowState = initialWindow(inInbox)) => actions.reduce(windowReducer, from);

describe('the window state', () => {
  it('goes to a list with the reader and the composer emptied, except for a search typed while writing', () => {
    const writing = after([{ type: 'open', id: 'e1' }, { type: 'compose', request: { mode: 'new' } }]);
    expect(writing.composing).toEqual({ mode: 'new' });
    const searched = windowReducer(writing, { type: 'search', query: 'invoice' });
    expect(searched.source).toEqual({ kind: 'search', query: 'invoice' });
    expect(searched.composing).toEqual({ mode: 'new' });
    expect(searched.beforeSearch).toEqual(inInbox);
    const picked = windowReducer(writing, { type: 'select', source: inWork });
    expect([picked.source, picked.composing, picked.openEmail, picked.screen]).toEqual([inWork, null, null, 'mail']);
  });

  it('comes back from a search to the list searched from, by emptying the field or with Escape', () => {
    const one = after([{ type: 'select', source: inWork }, { type: 'search', query: 'a' }, { type: 'search', query: 'ab' }]);
    expect(one.beforeSearch).toEqual(inWork); // a second word does not forget where the search began
    expect(windowReducer(one, { type: 'search', query: '' }).source).toEqual(inWork);
    const escaped = windowReducer(one, { type: 'search-cleared' });
    expect([escaped.source, escaped.searchCleared, escaped.beforeSearch]).toEqual([inWork, 1, null]);
  });

  it('empties the search field when another list is chosen from the results, and only then', () => {
    const searched = after([{ type: 'search', query: 'weekly' }, { type: 'search', query: 'weekly notes' }]);
    expect(searched.searchCleared).toBe(0);
    const picked = windowReducer(searched, { type: 'select', source: inWork });
    expect([picked.source, picked.searchCleared, picked.beforeSearch]).toEqual([inWork, 1, null]);
    const filtered = windowReducer(searched, { type: 'select', source: { kind: 'advanced', filters: { from: 'x' } }, fromSearch: true });
    expect(filtered.searchCleared).toBe(0);
    expect(windowReducer(picked, { type: 'select', source: inInbox }).searchCleared).toBe(1);
  });

  it('takes the inbox found at start only while no list was chosen', () => {
    const none = initialWindow(null);
    expect(windowReducer(none, { type: 'inbox', source: inInbox }).source).toEqual(inInbox);
    expect(windowReducer(none, { type: 'inbox', source: null })).toBe(none);
    const chosen = windowReducer(none, { type: 'select', source: inWork });
    expect(windowReducer(chosen, { type: 'inbox', source: inInbox }).source).toEqual(inWork);
  });

  it.each<[string, ListSource, string[], ListSource | null]>([
    ['a folder still there stays', inWork, ['f1', 'f3'], inWork],
    ['a folder gone gives way to the inbox left', inWork, ['f1'], inInbox],
    ['with no folder left, nothing', inWork, [], null],
    ['all inboxes with one gone', { kind: 'unified', folderIds: ['f1', 'f9'] }, ['f1'], inInbox],
    ['search results stay whatever the folders', { kind: 'search', query: 'x' }, [], { kind: 'search', query: 'x' }],
  ])('%s', (_name, source, ids, shown) => {
    const all = [inbox, work].filter((f) => ids.includes(f.id));
    const state = after([{ type: 'select', source }, { type: 'open', id: 'e1' }]);
    const next = windowReducer(state, { type: 'folders', folders: all });
    expect(next.source).toEqual(shown);
    // The open message stays with the list it was opened from.
    expect(next.openEmail).toBe(JSON.stringify(shown) === JSON.stringify(source) ? 'e1' : null);
  });

  it('lets a composer close only itself, and a failure go only while it is the one shown', () => {
    const first = { mode: 'reply' as const, emailId: 'e1' };
    const second = { mode: 'new' as const };
    const state = after([{ type: 'compose', request: first }, { type: 'compose', request: second }]);
    expect(windowReducer(state, { type: 'composer-closed', request: first }).composing).toBe(second);
    expect(windowReducer(state, { type: 'composer-closed', request: second }).composing).toBeNull();
    const failing = after([{ type: 'failed', text: 'IMAP: connection refused' }]);
    expect(windowReducer(failing, { type: 'failure-gone', text: 'another' }).failure).toBe('IMAP: connection refused');
    expect(windowReducer(failing, { type: 'failure-gone', text: 'IMAP: connection refused' }).failure).toBeNull();
    expect(windowReducer(failing, { type: 'failure-gone' }).failure).toBeNull();
  });
});
