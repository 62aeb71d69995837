import { describe, expect, it } from 'vitest';
import { PageLoader, clickSelect, pagesFor, scrollToShow, sourceIndex, visibleRange } from './windowing';

describe('visibleRange', () => {
  // 64 px rows, 640 px viewport (10 rows), overscan 3.
  it.each([
    { name: 'top of the list', scroll: 0, count: 100_000, want: { first: 0, last: 13 } },
    { name: 'in the middle, rows cut at both edges', scroll: 64 * 500 + 20, count: 100_000, want: { first: 497, last: 514 } },
    { name: 'at the very end', scroll: 64 * 99_990, count: 100_000, want: { first: 99_987, last: 100_000 } },
    { name: 'a list shorter than the viewport', scroll: 0, count: 4, want: { first: 0, last: 4 } },
    { name: 'scrolled past the end after the list shrank', scroll: 64 * 5000, count: 10, want: { first: 9, last: 10 } },
    { name: 'an empty list', scroll: 0, count: 0, want: { first: 0, last: 0 } },
    { name: 'elastic overscroll above the top', scroll: -50, count: 100, want: { first: 0, last: 13 } },
  ])('$name', ({ scroll, count, want }) => {
    expect(visibleRange(scroll, 640, 64, count, 3)).toEqual(want);
  });

  it('keeps the DOM small however long the list', () => {
    const r = visibleRange(64 * 54_321, 1080, 64, 100_000, 5);
    expect(r.last - r.first).toBeLessThanOrEqual(Math.ceil(1080 / 64) + 1 + 10);
  });
});

describe('pagesFor', () => {
  it.each([
    { range: { first: 0, last: 13 }, want: [0] },
    { range: { first: 45, last: 60 }, want: [0, 1] },
    { range: { first: 50, last: 100 }, want: [1] },
    { range: { first: 99, last: 101 }, want: [1, 2] },
    { range: { first: 0, last: 0 }, want: [] },
  ])('rows $range.first..$range.last in pages of 50', ({ range, want }) => {
    expect(pagesFor(range, 50)).toEqual(want);
  });
});

describe('scrollToShow', () => {
  it.each([
    { index: 5, scroll: 0, want: null }, // already whole
    { index: 9, scroll: 0, want: null }, // last whole row
    { index: 10, scroll: 0, want: 64 }, // just below: scroll by one row
    { index: 3, scroll: 64 * 4, want: 64 * 3 }, // above: bring it to the top
    { index: 4, scroll: 64 * 4 + 1, want: 64 * 4 }, // cut at the top
  ])('row $index from $scroll', ({ index, scroll, want }) => {
    expect(scrollToShow(index, scroll, 640, 64)).toBe(want);
  });
});

describe('sourceIndex', () => {
  it.each([
    { d: 0, hidden: [], want: 0 },
    { d: 0, hidden: [0], want: 1 },
    { d: 2, hidden: [0, 1], want: 4 },
    { d: 2, hidden: [3], want: 2 },
    { d: 3, hidden: [3, 4, 9], want: 5 },
    { d: 7, hidden: [3, 4, 9], want: 10 },
  ])('display $d with $hidden hidden', ({ d, hidden, want }) => {
    expect(sourceIndex(d, hidden)).toBe(want);
  });
});

describe('PageLoader', () => {
  function loader() {
    const waiting: { page: number; resolve: (rows: string[]) => void; reject: (e: unknown) => void }[] = [];
    const landed: [number, string[]][] = [];
    const errors: unknown[] = [];
    const l = new PageLoader<string>(
      (page) => new Promise((resolve, reject) => waiting.push({ page, resolve, reject })),
      (page, rows) => landed.push([page, rows]),
      (err) => errors.push(err),
    );
    return { l, waiting, landed, errors };
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it('fetches each page once while it is wanted again and again', () => {
    const { l, waiting } = loader();
    l.want([0, 1]);
    l.want([1, 2]);
    l.want([0]);
    expect(waiting.map((w) => w.page)).toEqual([0, 1, 2]);
  });

  it('drops the answers of a list left behind', async () => {
    const { l, waiting, landed } = loader();
    l.want([0]);
    l.reset(); // the user opened another folder
    l.want([0]);
    waiting[1].resolve(['new']);
    waiting[0].resolve(['old']); // the slow answer for the old folder
    await settle();
    expect(landed).toEqual([[0, ['new']]]);
  });

  it('asks again for a page that failed, and reports the failure once', async () => {
    const { l, waiting, errors } = loader();
    l.want([3]);
    waiting[0].reject(new Error('database is locked'));
    await settle();
    expect(errors).toHaveLength(1);
    l.want([3]);
    expect(waiting).toHaveLength(2);
  });

  // One page in flight at a time, as the list runs it: steps, then the pages sent, in order.
  type Step = ['want', number[]] | ['land' | 'fail', number] | ['reset'];
  it.each([
    {
      name: 'a page scrolled past before it was sent is never asked for; the one in view goes next',
      steps: [['want', [0]], ['want', [40]], ['want', [80, 81]], ['land', 0], ['land', 1]],
      sent: [0, 80, 81],
    },
    { name: 'a page that landed is not asked for again', steps: [['want', [0]], ['land', 0], ['want', [0, 1]]], sent: [0, 1] },
    { name: 'a failed page frees its slot and is asked for again when wanted', steps: [['want', [0, 1]], ['fail', 0], ['want', [0, 1]]], sent: [0, 0] },
    { name: 'a new list does not wait for the old one\'s page', steps: [['want', [0]], ['reset'], ['want', [3]]], sent: [0, 3] },
    { name: 'a page wanted twice in one go is asked for once', steps: [['want', [2, 2]], ['land', 0]], sent: [2] },
  ] as { name: string; steps: Step[]; sent: number[] }[])('bounded: $name', async ({ steps, sent }) => {
    const waiting: { page: number; resolve: (rows: string[]) => void; reject: (e: unknown) => void }[] = [];
    const l = new PageLoader<string>(
      (page) => new Promise((resolve, reject) => waiting.push({ page, resolve, reject })),
      () => undefined,
      () => undefined,
      1,
    );
    for (const step of steps) {
      if (step[0] === 'want') l.want(step[1]);
      else if (step[0] === 'reset') l.reset();
      else if (step[0] === 'land') waiting[step[1]].resolve([]);
      else waiting[step[1]].reject(new Error('database is locked'));
      await settle();
    }
    expect(waiting.map((w) => w.page)).toEqual(sent);
  });

  it('ignores a stale failure', async () => {
    const { l, waiting, errors } = loader();
    l.want([0]);
    l.reset();
    waiting[0].reject(new Error('late'));
    await settle();
    expect(errors).toEqual([]);
  });
});

describe('clickSelect', () => {
  const ids = ['a', 'b', 'c', 'd', 'e'];
  const at = (i: number) => ids[i];
  const none = { ids: new Set<string>(), anchor: null };
  const plain = { shift: false, toggle: false };
  const run = (steps: [number, { shift: boolean; toggle: boolean }][]) =>
    [...steps.reduce((s, [i, m]) => clickSelect(s, i, at, m), none as ReturnType<typeof clickSelect>).ids].sort();

  it.each([
    { name: 'a click selects one', steps: [[1, plain], [3, plain]], want: ['d'] },
    { name: 'ctrl adds and removes', steps: [[0, plain], [2, { shift: false, toggle: true }], [0, { shift: false, toggle: true }]], want: ['c'] },
    { name: 'shift selects the span from the anchor', steps: [[3, plain], [1, { shift: true, toggle: false }]], want: ['b', 'c', 'd'] },
    { name: 'shift again replaces the span, same anchor', steps: [[1, plain], [4, { shift: true, toggle: false }], [2, { shift: true, toggle: false }]], want: ['b', 'c'] },
    { name: 'ctrl+shift adds a span to what is selected', steps: [[0, plain], [3, { shift: false, toggle: true }], [4, { shift: true, toggle: true }]], want: ['a', 'd', 'e'] },
  ] as { name: string; steps: [number, { shift: boolean; toggle: boolean }][]; want: string[] }[])('$name', ({ steps, want }) => {
    expect(run(steps)).toEqual(want);
  });
});
