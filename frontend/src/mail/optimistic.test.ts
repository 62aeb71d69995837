import { describe, expect, it } from 'vitest';
import { OptimisticStore } from './optimistic';
import type { Email } from '../api/types';

const mail = (id: string, flags: Partial<Email['flags']> = {}): Email => ({
  id, account_id: 'a', folder_id: 'f', from: { name: null, email: 'x@y.example' }, to: [], cc: [],
  subject: id, body_text: null, body_html: null, date: '2024-01-01T00:00:00Z', attachments: [],
  flags: { seen: false, starred: false, answered: false, draft: false, deleted: false, ...flags },
  body_fetched: false, snippet: '', thread_id: null,
});

function deferred() {
  let resolve!: () => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<void>((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

function storeWith(...rows: Email[]) {
  const s = new OptimisticStore();
  s.setTruth(rows, s.ticket());
  return s;
}
const starred = (s: OptimisticStore, id: string) => s.show(s.get(id)!).email.flags.starred;

describe('OptimisticStore', () => {
  it('shows a change at once and keeps it when the command succeeds', async () => {
    const s = storeWith(mail('e1'));
    const d = deferred();
    const done = s.apply(['e1'], { starred: true }, () => d.promise);
    expect(starred(s, 'e1')).toBe(true);
    d.resolve();
    expect(await done).toBeNull();
    expect(starred(s, 'e1')).toBe(true);
  });

  it('returns to the truth when the command fails, and hands back the failure', async () => {
    const s = storeWith(mail('e1', { seen: false }), mail('e2'));
    const d = deferred();
    const done = s.apply(['e1', 'e2'], { seen: true, removed: true }, () => d.promise);
    expect(s.isRemoved('e2')).toBe(true);
    expect([...s.removedIds()].sort()).toEqual(['e1', 'e2']);
    d.reject(new Error('Folder not found'));
    expect(((await done) as Error).message).toBe('Folder not found');
    expect(s.show(s.get('e1')!)).toEqual({ email: mail('e1'), removed: false });
    expect(s.isRemoved('e2')).toBe(false);
    expect(s.removedIds().size).toBe(0);
  });

  it('keeps a confirmed move shown as gone until a fresh page no longer lists it', async () => {
    const s = storeWith(mail('e1'), mail('e2'));
    await s.apply(['e1'], { removed: true }, async () => undefined);
    expect([...s.removedIds()]).toEqual(['e1']);
    s.setTruth([mail('e2')], s.ticket());
    expect([...s.removedIds()]).toEqual(['e1']); // the page did not bring e1 back
    s.setTruth([mail('e1')], s.ticket()); // listed again after the move: the server has it here
    expect(s.removedIds().size).toBe(0);
  });

  // Each case: the order in which two opposite changes of one flag settle. The newest intent
  // (the second change, unstar) must be what remains unless it failed.
  it.each([
    { name: 'later success, then earlier failure', settle: ['second-ok', 'first-fail'], want: false },
    { name: 'earlier failure, then later success', settle: ['first-fail', 'second-ok'], want: false },
    { name: 'later success, then earlier success', settle: ['second-ok', 'first-ok'], want: false },
    { name: 'earlier success, then later failure', settle: ['first-ok', 'second-fail'], want: true },
    { name: 'both fail', settle: ['second-fail', 'first-fail'], want: false },
  ])('$name', async ({ settle, want }) => {
    const s = storeWith(mail('e1'));
    const first = deferred();
    const second = deferred();
    const p1 = s.apply(['e1'], { starred: true }, () => first.promise);
    const p2 = s.apply(['e1'], { starred: false }, () => second.promise);
    expect(starred(s, 'e1')).toBe(false);
    for (const step of settle) {
      const d = step.startsWith('first') ? first : second;
      if (step.endsWith('ok')) d.resolve();
      else d.reject(new Error('no'));
      await (step.startsWith('first') ? p1 : p2);
    }
    expect(starred(s, 'e1')).toBe(want);
  });

  it('a late success does not undo a newer change the truth already holds', async () => {
    const s = storeWith(mail('e1'));
    const first = deferred();
    const p1 = s.apply(['e1'], { starred: true }, () => first.promise);
    await s.apply(['e1'], { starred: false }, async () => undefined);
    // A page fetched after that shows the server's (unstarred) state.
    s.setTruth([mail('e1', { starred: false })], s.ticket());
    first.resolve();
    await p1;
    expect(starred(s, 'e1')).toBe(false);
  });

  it('keeps a confirmed change over rows fetched before it, and drops it for rows fetched after', async () => {
    const s = storeWith(mail('e1'));
    const early = s.ticket();
    await s.apply(['e1'], { seen: true }, async () => undefined);
    s.setTruth([mail('e1', { seen: false })], early); // a slow page from before the change
    expect(s.show(s.get('e1')!).email.flags.seen).toBe(true);
    s.setTruth([mail('e1', { seen: false })], s.ticket()); // the server says otherwise now
    expect(s.show(s.get('e1')!).email.flags.seen).toBe(false);
  });

  it('tells its listeners about every change', async () => {
    const s = storeWith(mail('e1'));
    let n = 0;
    const off = s.subscribe(() => n++);
    await s.apply(['e1'], { starred: true }, async () => undefined);
    expect(n).toBe(2); // shown, confirmed
    off();
    await s.apply(['e1'], { starred: false }, async () => undefined);
    expect(n).toBe(2);
  });
});

describe('a message shown with a change over its truth', () => {
  it('is the same record while the message and the change stay, and a new one when either changes', async () => {
    const s = storeWith(mail('e1'));
    await s.apply(['e1'], { seen: true }, async () => null);
    const first = s.show(s.get('e1')!).email;
    expect(first.flags.seen).toBe(true);
    expect(s.show(s.get('e1')!).email).toBe(first);
    await s.apply(['e1'], { starred: true }, async () => null);
    const starredNow = s.show(s.get('e1')!).email;
    expect(starredNow).not.toBe(first);
    expect(starredNow.flags).toMatchObject({ seen: true, starred: true });
    // A new truth is a new record, whatever the change over it.
    s.setTruth([mail('e1', { answered: true })], 0);
    const fresh = s.show(s.get('e1')!).email;
    expect(fresh).not.toBe(starredNow);
    expect(fresh.flags).toMatchObject({ seen: true, starred: true, answered: true });
  });
});
