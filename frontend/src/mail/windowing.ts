// The arithmetic of the virtual message list: which rows are in the DOM, which pages to fetch,
// where to scroll to keep a row in view, and which answers are too old to use. Rows have one
// fixed height, so none of this needs to measure anything.

export interface RowRange {
  first: number; // the first row in the DOM
  last: number; // one past the last
}

export function visibleRange(
  scrollTop: number,
  viewport: number,
  rowHeight: number,
  count: number,
  overscan: number,
): RowRange {
  if (count <= 0 || rowHeight <= 0) return { first: 0, last: 0 };
  const top = Math.max(0, Math.floor(scrollTop / rowHeight));
  const bottom = Math.ceil((Math.max(0, scrollTop) + Math.max(0, viewport)) / rowHeight);
  const first = Math.min(count - 1, Math.max(0, top - overscan));
  const last = Math.min(count, Math.max(first + 1, bottom + overscan));
  return { first, last };
}

// The pages (of pageSize rows) that hold the rows of the range.
export function pagesFor(range: RowRange, pageSize: number): number[] {
  if (range.last <= range.first) return [];
  const pages: number[] = [];
  for (let p = Math.floor(range.first / pageSize); p <= Math.floor((range.last - 1) / pageSize); p++) pages.push(p);
  return pages;
}

// The scroll position that shows row `index` whole, or null when it already is.
export function scrollToShow(index: number, scrollTop: number, viewport: number, rowHeight: number): number | null {
  const top = index * rowHeight;
  if (top < scrollTop) return top;
  if (top + rowHeight > scrollTop + viewport) return Math.max(0, top + rowHeight - viewport);
  return null;
}

// Fetches pages of one list. A new list (folder, sort order) or a refresh starts a new
// generation: answers of earlier generations are dropped, so a slow page of the folder left
// behind never lands in the one shown now.
//
// With a bound on the pages in flight, each want() replaces the pages still waiting: the back end
// answers one call after another, so a page scrolled past that was never sent is never asked for,
// and the page in view goes next. Pages already sent land and are kept.
export class PageLoader<T> {
  private generation = 0;
  private requested = new Set<number>();
  private waiting: number[] = [];
  private inFlight = 0;

  constructor(
    private readonly fetchPage: (page: number) => Promise<T[]>,
    private readonly onPage: (page: number, rows: T[]) => void,
    private readonly onError: (err: unknown) => void,
    private readonly maxInFlight = Infinity,
  ) {}

  // Forget every page: the next want() fetches again. Pages in flight are ignored when they land.
  reset(): void {
    this.generation++;
    this.requested.clear();
    this.waiting = [];
    this.inFlight = 0;
  }

  // A page the caller already has (given at start): never asked for in this generation.
  have(page: number): void {
    this.requested.add(page);
  }

  // The pages needed now, the most urgent first.
  want(pages: number[]): void {
    this.waiting = pages.filter((p, i) => !this.requested.has(p) && pages.indexOf(p) === i);
    this.pump();
  }

  private pump(): void {
    while (this.inFlight < this.maxInFlight && this.waiting.length > 0) this.send(this.waiting.shift()!);
  }

  private send(page: number): void {
    this.requested.add(page);
    this.inFlight++;
    const gen = this.generation;
    this.fetchPage(page).then(
      (rows) => {
        if (gen !== this.generation) return;
        this.inFlight--;
        this.onPage(page, rows);
        this.pump();
      },
      (err) => {
        if (gen !== this.generation) return;
        this.inFlight--;
        this.requested.delete(page);
        this.onError(err);
      },
    );
  }
}

// Multi-selection as list boxes do it: a click selects one row, ctrl/cmd toggles one, shift
// extends from the anchor (keeping what ctrl added when both are held).
export interface Selection {
  ids: Set<string>;
  anchor: number | null;
}

export function clickSelect(
  sel: Selection,
  index: number,
  idAt: (i: number) => string | undefined,
  mods: { shift: boolean; toggle: boolean },
): Selection {
  const id = idAt(index);
  if (id === undefined) return sel;
  if (mods.shift && sel.anchor !== null) {
    const ids = mods.toggle ? new Set(sel.ids) : new Set<string>();
    const [a, b] = sel.anchor < index ? [sel.anchor, index] : [index, sel.anchor];
    for (let i = a; i <= b; i++) {
      const each = idAt(i);
      if (each !== undefined) ids.add(each);
    }
    return { ids, anchor: sel.anchor };
  }
  if (mods.toggle) {
    const ids = new Set(sel.ids);
    if (ids.has(id)) ids.delete(id);
    else ids.add(id);
    return { ids, anchor: index };
  }
  return { ids: new Set([id]), anchor: index };
}

// Rows hidden in place (removed optimistically) are skipped: display row d shows source row
// sourceIndex(d). `hidden` is sorted ascending.
export function sourceIndex(display: number, hidden: readonly number[]): number {
  let s = display;
  for (const h of hidden) {
    if (h <= s) s++;
    else break;
  }
  return s;
}
