// The message list: a virtual list of fixed-height rows. Only the rows in view (and a few
// around them) are in the DOM; pages are fetched with list_emails as they come into view, and
// the count arrives on its own so the first page is painted without waiting for it.
import { useEffect, useLayoutEffect, useImperativeHandle, useMemo, useRef, useState } from 'preact/hooks';
import { forwardRef, memo } from 'preact/compat';
import type { Bridge } from '../bridge/bridge';
import { errorText, isCommandMissing } from '../bridge/bridge';
import { call } from '../api/commands';
import type { Email, SearchCoverage } from '../api/types';
import { t } from '../strings';
import { NotAvailable } from '../app/NotAvailable';
import type { OptimisticStore } from './optimistic';
import { ListSource, PAGE_SIZE, listArgs as argsOf, pageArgs, sourceKey } from './source';
import type { Opening } from '../app/opening';
import { PageLoader, Selection, clickSelect, pagesFor, scrollToShow, sourceIndex, visibleRange } from './windowing';
import { EMAIL_DRAG_TYPE } from './drag';
import { showsAttachments } from './attachments';
import { Isolated } from '../app/Isolated';
import { shortDate } from '../dates';
import { useDesktopTime } from '../use-desktop-time';
import { rowHeightFor } from './density';
import { previewOf } from './preview';
import { ServerExtent, countLine, formatCount, listExtent, olderNote } from './list-extent';
import { LatestOnly } from './latest-only';

export { countLine, formatCount, listExtent };

export { PAGE_SIZE };
export { rowHeightFor };
export const ROW_HEIGHT = rowHeightFor(14);
const OVERSCAN = 6;
// How soon after a jump of more than a page another one counts as the same fling.
const FLING_SETTLE_MS = 100;
const SEARCH_LIMIT = 500;

export interface MessageListHandle {
  move(step: number): string | null;
  open(): boolean;
  // The messages an action applies to: the selection, or the row under the cursor.
  targets(): string[];
  focus(): void;
  // The row that takes the place of these when they leave the list: the first after the last of
  // them, else the last before the first; null when none is left (or none of them is listed).
  after(ids: string[]): string | null;
  // Puts the cursor on the message's row and scrolls to it, when it is listed.
  reveal(id: string): void;
  clearSelection(): void;
  // The messages listed right after and right before this one (those of them the list has).
  around(id: string): string[];
}

export interface MessageListProps {
  bridge: Bridge;
  store: OptimisticStore;
  source: ListSource | null;
  title: string;
  threadView: boolean;
  // Leave newsletters and marketing out (the inbox shield, for inboxes).
  excludeShield?: boolean;
  // Bumped when the list must be fetched again (messages left it, a sync brought new ones).
  version: number;
  openId: string | null;
  onOpen(id: string): void;
  // Fixed for every row (the windowing depends on it); ROW_HEIGHT when not given.
  rowHeight?: number;
  // One line a row (rowHeight must be the compact one).
  compact?: boolean;
  // The answers asked for at start, taken instead of asking again.
  opening?: Opening;
  // The folder shown as the back end answers for it (folders only): how many messages the server
  // holds and how many its first sync kept, so the list says how many stay on the server.
  server?: ServerExtent | null;
  // Opens the screen where the shield's newsletters and marketing are.
  onShowShielded?(): void;
  // The selected messages still in the list, whenever they change.
  onSelection?(ids: string[]): void;
  // A right click (or the menu key) on a row: the messages it stands for and where to open a menu.
  onRowMenu?(ids: string[], at: { x: number; y: number }): void;
  // The pointer came over a message's row: it may be the next one opened.
  onHover?(id: string): void;
}

// A second count, of the list without the shield, waits for the first rows to be painted.
const SECOND_COUNT_DELAY_MS = 250;

type Count = { kind: 'loading' } | { kind: 'ready'; n: number; incomplete?: boolean } | { kind: 'missing'; command: string } | { kind: 'failed'; text: string };

export const MessageList = forwardRef<MessageListHandle, MessageListProps>((props, ref) => {
  const { bridge, store, source } = props;
  const ROW = props.rowHeight ?? ROW_HEIGHT;
  const [sortAsc, setSortAsc] = useState(false);
  const shield = props.excludeShield === true;
  const key = `${sourceKey(source)}|${sortAsc}|${shield}`;
  const [, setTick] = useState(0);
  const rerender = () => setTick((n) => n + 1);
  const ids = useRef<(string | undefined)[]>([]);
  const [rowsVersion, setRowsVersion] = useState(0);
  const bumpRows = () => setRowsVersion((n) => n + 1);
  // The first page and the size the shell put into the page at start, for this very list: the
  // first render shows the rows (no render waiting for them, one style and layout instead of
  // two) and neither is asked for again. Once, at the list's first render.
  const seeded = useRef<{ count?: number } | null | undefined>(undefined);
  if (seeded.current === undefined) {
    seeded.current = null;
    const isPaged = source?.kind === 'folder' || source?.kind === 'unified';
    const page = isPaged ? props.opening?.given('list_emails', pageArgs(source, shield, 0, sortAsc)) : undefined;
    if (page) {
      const rows = page.value.slice(0, PAGE_SIZE);
      store.setTruth(rows, 0);  // as an early answer: what was confirmed since stays over it
      ids.current = rows.map((e) => e.id);
      seeded.current = { count: props.opening?.given('count_emails', argsOf(source, shield))?.value };
    }
  }
  const [count, setCount] = useState<Count>(() => {
    const n = seeded.current?.count;
    return n === undefined ? { kind: 'loading' } : { kind: 'ready', n };
  });
  const [pageError, setPageError] = useState<Count | null>(null);
  // The folder's messages here without the shield's choice (only asked for when the shield is on).
  const [unshielded, setUnshielded] = useState<number | null>(null);
  const [scrollTop, setScrollTop] = useState(0);
  // Where the scroller is, as its scroll events said: read from the element in a render, it
  // would make the engine lay the whole page out there and then (at start, before the rows).
  const scrolledTo = useRef(0);
  // Until the scroller is measured (an effect, after the first frame) the list holds only the rows
  // the window's height could show: rows beyond the view, put in for a scroll, would be styled,
  // laid out and drawn before the first frame for nobody. The window's height needs no layout.
  const [viewport, setViewport] = useState(() => (window.innerHeight > 0 ? window.innerHeight : 640));
  const [measured, setMeasured] = useState(false);
  const [cursor, setCursor] = useState(0);
  const [selection, setSelection] = useState<Selection>({ ids: new Set(), anchor: null });
  // Select all took every message of the list (asked for its ids: the rows not yet fetched too);
  // any other change of the selection ends it.
  const [allSelected, setAllSelected] = useState(false);
  const choose = (next: Selection | ((sel: Selection) => Selection)) => {
    setAllSelected(false);
    setSelection(next);
  };
  const box = useRef<HTMLDivElement>(null);
  const listbox = useRef<HTMLDivElement>(null);
  const threadCounts = useRef(new Map<string, number>());
  const paged = source?.kind === 'folder' || source?.kind === 'unified';
  // The searches asked for, one on its way at a time; the search whose rows the list shows (its
  // words, or its filters' key), which the section says as data-results-for; what it covered.
  const searches = useRef(new LatestOnly());
  const [resultsFor, setResultsFor] = useState<string | null>(null);
  const [coverage, setCoverage] = useState<SearchCoverage | null>(null);
  const shownKind = useRef(source?.kind);

  useEffect(() => store.subscribe(rerender), [store]);

  const listArgs = () => argsOf(source, shield);
  // The same call made at start, when there is one (its rows may predate changes made since,
  // so they take no ticket: what was confirmed stays shown over them).
  const ask = <K extends 'list_emails' | 'count_emails'>(command: K, args: Parameters<typeof call<K>>[2]) =>
    props.opening?.call(command, args) ?? { answer: call(bridge, command, args), early: false };

  const loader = useMemo(
    () =>
      new PageLoader<Email>(
        (page) => {
          const { answer, early } = ask('list_emails', pageArgs(source, shield, page, sortAsc));
          const ticket = early ? 0 : store.ticket();
          return answer.then((rows) => {
            store.setTruth(rows, ticket);
            return rows;
          });
        },
        (page, rows) => {
          const list = ids.current;
          for (let i = 0; i < PAGE_SIZE; i++) {
            if (i < rows.length) list[page * PAGE_SIZE + i] = rows[i].id;
            else delete list[page * PAGE_SIZE + i];
          }
          // A short page is the end of the list, whatever an older count said.
          if (rows.length < PAGE_SIZE) list.length = Math.min(list.length, page * PAGE_SIZE + rows.length);
          setPageError(null);
          bumpRows();
        },
        (err) => setPageError(isCommandMissing(err) ? { kind: 'missing', command: 'list_emails' } : { kind: 'failed', text: errorText(err) }),
        // The back end answers one call after another: one page at a time, so a page scrolled
        // past before it was asked for is never asked for.
        1,
      ),
    [key, bridge, store],
  );

  // The loader of a list left behind drops whatever it still has in flight.
  useEffect(() => () => loader.reset(), [loader]);

  // The given first page has been kept through the first list reset and the first fetch.
  const kept = useRef({ reset: false, fetch: false });

  // A new list: start from the top. (Layout effects, here and below: the calls go out as the
  // list is committed rather than a frame later.)
  useLayoutEffect(() => {
    // The first render's list is the given one, at the top already.
    if (seeded.current && !kept.current.reset) {
      kept.current.reset = true;
      return;
    }
    const searching = (kind: string | undefined) => kind === 'search' || kind === 'advanced';
    const fromSearch = searching(shownKind.current);
    shownKind.current = source?.kind;
    setCoverage(null);
    // From one search to the next the rows stay until the next one's come: words typed one by
    // one would otherwise blank the list at every key.
    if (fromSearch && searching(source?.kind)) {
      setCursor(0);
      setSelection({ ids: new Set(), anchor: null });
      if (box.current && scrolledTo.current !== 0) box.current.scrollTop = 0;
      scrolledTo.current = 0;
      setScrollTop(0);
      return;
    }
    setResultsFor(null);
    ids.current = [];
    setCursor(0);
    choose({ ids: new Set(), anchor: null });
    setScrollTop(0);
    setPageError(null);
    setCount({ kind: 'loading' });
    setUnshielded(null);
    // One never scrolled is at the top already.
    if (box.current && scrolledTo.current !== 0) box.current.scrollTop = 0;
    scrolledTo.current = 0;
    bumpRows();
  }, [key]);

  // Fetch the count (paged lists) or the whole result (search), again whenever version changes.
  useLayoutEffect(() => {
    if (!source) return;
    let live = true;
    if (paged) {
      const given = seeded.current && !kept.current.fetch ? seeded.current : null;
      kept.current.fetch = true;
      loader.reset();
      if (given) loader.have(0);
      loader.want(pagesFor(visibleRange(scrolledTo.current, viewport, ROW, Math.max(1, (ids.current.length || PAGE_SIZE)), OVERSCAN), PAGE_SIZE));
      if (given?.count === undefined)
        ask('count_emails', listArgs()).answer.then(
          (n) => live && setCount({ kind: 'ready', n }),
          (err) => live && setCount(isCommandMissing(err) ? { kind: 'missing', command: 'count_emails' } : { kind: 'failed', text: errorText(err) }),
        );
      if (shield) {
        const timer = setTimeout(() => {
          call(bridge, 'count_emails', argsOf(source, false)).then(
            (n) => live && setUnshielded(n),
            () => undefined,
          );
        }, SECOND_COUNT_DELAY_MS);
        return () => {
          live = false;
          clearTimeout(timer);
        };
      }
    } else {
      let ticket = 0;
      const command = source.kind === 'search' ? 'search_emails' : 'search_emails_advanced';
      const asked = source.kind === 'search' ? { query: source.query } : { filters: source.filters };
      searches.current.run({
        ask: () => {
          ticket = store.ticket();
          return source.kind === 'search'
            ? call(bridge, 'search_emails', { query: source.query, limit: SEARCH_LIMIT })
            : call(bridge, 'search_emails_advanced', { filters: source.filters, limit: SEARCH_LIMIT });
        },
        done: ({ emails: rows, incomplete }) => {
          if (!live) return;
          store.setTruth(rows, ticket);
          ids.current = rows.map((e) => e.id);
          setCount({ kind: 'ready', n: rows.length, incomplete });
          setResultsFor(source.kind === 'search' ? source.query : sourceKey(source));
          bumpRows();
          // What the search covered, unless the words change before it is asked.
          searches.current.run({
            ask: () => call(bridge, 'search_coverage', asked),
            done: (c) => live && setCoverage(c),
            failed: () => undefined,
          });
        },
        failed: (err) => live && setCount(isCommandMissing(err) ? { kind: 'missing', command } : { kind: 'failed', text: errorText(err) }),
      });
      return () => {
        live = false;
        searches.current.cancel();
      };
    }
    return () => {
      live = false;
    };
  }, [key, props.version]);

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => {
      setViewport(el.clientHeight || 640);
      setMeasured(true);
    };
    measure();
    const ro = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(measure) : null;
    ro?.observe(el);
    return () => ro?.disconnect();
  }, []);

  // Rows hidden in place: moved or deleted ones (until the list is fetched again) and, in the
  // thread view, the older messages of a conversation already listed above.
  const removed = store.removedIds();
  const hidden = useMemo(() => {
    if (removed.size === 0 && !props.threadView) return [];
    const out: number[] = [];
    const threads = new Set<string>();
    ids.current.forEach((id, i) => {
      if (id === undefined) return;
      if (removed.has(id)) {
        out.push(i);
        return;
      }
      if (!props.threadView) return;
      const thread = store.get(id)?.thread_id;
      if (!thread) return;
      if (threads.has(thread)) out.push(i);
      else threads.add(thread);
    });
    return out;
  }, [rowsVersion, [...removed].join(','), props.threadView]);

  // The first rows with a message in them, marked once for the start's timing.
  const marked = useRef(false);
  useLayoutEffect(() => {
    if (marked.current || !ids.current.some((id) => id !== undefined)) return;
    marked.current = true;
    performance.mark?.('wrenfold:first-rows');
  });

  const known = ids.current.length;
  const total = count.kind === 'ready' ? (paged ? count.n : known) : known;
  const shown = Math.max(0, total - hidden.length);
  const range = visibleRange(scrollTop, viewport, ROW, shown, measured ? OVERSCAN : 0);
  const idAt = (d: number): string | undefined => ids.current[sourceIndex(d, hidden)];

  // A fling crosses pages every frame: asking for each one it passes keeps the back end reading
  // far pages nobody sees, on the processor the frames need. A first jump of more than a page is
  // asked for at once; what comes soon after it waits until the view has rested a moment.
  const lastJump = useRef({ first: 0, at: -Infinity });
  const settling = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(settling.current), []);
  useLayoutEffect(() => {
    if (!paged || !source) return;
    // Pages by source row: hidden rows push the visible ones further down.
    const src = { first: sourceIndex(range.first, hidden), last: sourceIndex(Math.max(range.first, range.last - 1), hidden) + 1 };
    const ask = () => {
      if (count.kind === 'ready' || src.first === 0) loader.want(pagesFor(src, PAGE_SIZE));
    };
    clearTimeout(settling.current);
    const now = performance.now();
    // Soon after a jump every ask waits, also those of a page landing mid-fling (which would
    // otherwise ask for the page passing by at that moment).
    const flinging = now - lastJump.current.at < FLING_SETTLE_MS;
    const jumped = Math.abs(range.first - lastJump.current.first) > PAGE_SIZE;
    lastJump.current = { first: range.first, at: jumped ? now : lastJump.current.at };
    if (flinging) settling.current = setTimeout(ask, FLING_SETTLE_MS);
    else ask();
  }, [range.first, range.last, loader, count.kind, hidden]);

  // The conversation sizes of the rows in view, asked once per message.
  useEffect(() => {
    if (!props.threadView) return;
    for (let d = range.first; d < range.last; d++) {
      const e = idAt(d) ? store.get(idAt(d)!) : undefined;
      const mid = e?.message_id;
      if (!e?.thread_id || !mid || threadCounts.current.has(mid)) continue;
      threadCounts.current.set(mid, 0);
      call(bridge, 'thread_count', { messageIds: [mid] }).then(
        (n) => {
          threadCounts.current.set(mid, n);
          rerender();
        },
        () => undefined,
      );
    }
  }, [range.first, range.last, rowsVersion, props.threadView]);

  const scrollRowIntoView = (d: number) => {
    const el = box.current;
    if (!el) return;
    const to = scrollToShow(d, el.scrollTop, el.clientHeight || viewport, ROW);
    if (to !== null) {
      el.scrollTop = to;
      scrolledTo.current = to;
      setScrollTop(to);
    }
  };

  const moveCursor = (step: number, extend = false): string | null => {
    if (shown === 0) return null;
    const next = Math.min(shown - 1, Math.max(0, cursor + step));
    setCursor(next);
    scrollRowIntoView(next);
    choose((sel) => clickSelect(sel, next, idAt, { shift: extend, toggle: false }));
    return idAt(next) ?? null;
  };

  // The source this render shows, for answers that come after the user may have moved on.
  const current = useRef(source);
  current.current = source;
  // A row the keys moved to whose message opens once its page has come.
  const pendingOpen = useRef<number | null>(null);
  const openWhenListed = (d: number, id: string | null) => {
    pendingOpen.current = null;
    if (id) props.onOpen(id);
    else if (d >= 0) pendingOpen.current = d;
  };
  useEffect(() => {
    const d = pendingOpen.current;
    if (d === null) return;
    const id = idAt(d);
    if (!id) return;
    pendingOpen.current = null;
    if (d === cursor) props.onOpen(id);
  });

  const pendingReveal = useRef<string | null>(null);
  const revealAt = (d: number) => {
    setCursor(d);
    choose({ ids: new Set(), anchor: d });
    scrollRowIntoView(d);
  };
  useEffect(() => {
    const id = pendingReveal.current;
    if (id === null) return;
    const d = displayIndexNow(id);
    if (d < 0) return;
    pendingReveal.current = null;
    revealAt(d);
  });
  // Where the message's row is by the store as it is now: rows that left it since this render
  // (removed in the same step as the reveal was asked for) count as gone already.
  const displayIndexNow = (id: string): number => {
    const src = ids.current.indexOf(id);
    const gone = store.removedIds();
    if (src < 0 || gone.has(id)) return -1;
    const skipped = new Set(hidden);
    let d = src;
    for (let i = 0; i < src; i++) {
      const other = ids.current[i];
      if (skipped.has(i) || (other !== undefined && gone.has(other))) d--;
    }
    return d;
  };

  useImperativeHandle(ref, () => ({
    move: (step) => moveCursor(step),
    after(ids) {
      const gone = new Set(ids);
      let first = -1;
      let last = -1;
      for (let d = 0; d < shown; d++) {
        const id = idAt(d);
        if (id === undefined || !gone.has(id)) continue;
        if (first < 0) first = d;
        last = d;
      }
      if (last < 0) return null;
      for (let d = last + 1; d < shown; d++) {
        const id = idAt(d);
        if (id !== undefined && !gone.has(id)) return id;
      }
      for (let d = first - 1; d >= 0; d--) {
        const id = idAt(d);
        if (id !== undefined && !gone.has(id)) return id;
      }
      return null;
    },
    // After the next render: the rows it is asked with may be leaving the list in the same
    // step, and a list just asked for has its page still to come.
    reveal(id) {
      pendingReveal.current = id;
      rerender();
    },
    clearSelection: () => choose({ ids: new Set(), anchor: null }),
    around(id) {
      const d = displayIndexNow(id);
      if (d < 0) return [];
      return [idAt(d + 1), d > 0 ? idAt(d - 1) : undefined].filter((n): n is string => n !== undefined);
    },
    open() {
      const id = idAt(cursor);
      if (!id) return false;
      props.onOpen(id);
      return true;
    },
    targets() {
      const sel = [...selection.ids].filter((id) => !removed.has(id));
      if (sel.length > 0) return sel;
      const id = idAt(cursor) ?? props.openId;
      return id ? [id] : [];
    },
    focus: () => listbox.current?.focus(),
  }));

  const onRowClick = (d: number, e: MouseEvent) => {
    const mods = { shift: e.shiftKey, toggle: e.ctrlKey || e.metaKey };
    setCursor(d);
    choose((sel) => clickSelect(sel, d, idAt, mods));
    const id = idAt(d);
    if (id && !mods.shift && !mods.toggle) props.onOpen(id);
  };

  // The menu of the row clicked: the whole selection when the row is part of it, else that row
  // alone, selected as a click would.
  const openRowMenu = (d: number, at: { x: number; y: number }) => {
    const id = idAt(d);
    if (!id || !props.onRowMenu) return;
    const inSelection = selection.ids.has(id) && selectedIds.length > 1;
    if (!inSelection) {
      setCursor(d);
      choose({ ids: new Set([id]), anchor: d });
    }
    props.onRowMenu(inSelection ? selectedIds : [id], at);
  };

  const onListKey = (e: KeyboardEvent) => {
    if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
      e.preventDefault();
      const row = listbox.current?.querySelector<HTMLElement>(`#msg-${cursor}`)?.getBoundingClientRect();
      openRowMenu(cursor, row ? { x: row.left + 24, y: row.top + row.height / 2 } : { x: 0, y: 0 });
      return;
    }
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      moveCursor(e.key === 'ArrowDown' ? 1 : -1, e.shiftKey);
    } else if (e.key === 'Home' || e.key === 'End') {
      e.preventDefault();
      const id = moveCursor(e.key === 'Home' ? -shown : shown, e.shiftKey);
      // The message moved to is opened, as a click on it would; one whose page has still to come
      // opens once it is there.
      if (!e.shiftKey) openWhenListed(e.key === 'Home' ? 0 : shown - 1, id);
    } else if (e.key === ' ') {
      e.preventDefault();
      choose((sel) => clickSelect(sel, cursor, idAt, { shift: false, toggle: true }));
    } else if (e.key === 'a' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      void selectAll();
    }
  };

  // Every message of the list: a paged list's ids come from the back end (its rows not fetched
  // yet too), the results of a search are all here.
  const selectAll = async () => {
    const listed = (): string[] => {
      const out: string[] = [];
      for (let d = 0; d < shown; d++) {
        const id = idAt(d);
        if (id) out.push(id);
      }
      return out;
    };
    let all = listed();
    if (paged && source) {
      try {
        all = await call(bridge, 'list_email_ids', { ...listArgs(), asListed: true });
      } catch {
        // The rows fetched so far are what can be selected; the line says how many that is.
      }
      if (sourceKey(source) !== sourceKey(current.current)) return;
    }
    const gone = store.removedIds();
    setSelection({ ids: new Set(all.filter((id) => !gone.has(id))), anchor: 0 });
    setAllSelected(true);
  };

  const onDragStart = (d: number, e: DragEvent) => {
    const id = idAt(d);
    if (!id || !e.dataTransfer) return;
    const dragged = selection.ids.has(id) ? [...selection.ids] : [id];
    e.dataTransfer.setData(EMAIL_DRAG_TYPE, JSON.stringify(dragged));
    e.dataTransfer.setData('text/plain', dragged.length === 1 ? store.get(id)?.subject ?? '' : t('mail.selected', { n: dragged.length }));
    e.dataTransfer.effectAllowed = 'move';
  };

  // What a row does, read when it happens: the rows get the same object in every render, so that
  // a key re-renders only the rows whose own state it changed (the cursor's old and new row).
  const rowEvents = useRef<RowEvents>(null!);
  rowEvents.current = {
    click: onRowClick,
    dragStart: onDragStart,
    hover: (id) => props.onHover?.(id),
    menu: (d, at) => {
      if (!props.onRowMenu) return false;
      openRowMenu(d, at);
      return true;
    },
  };

  const listed = count.kind === 'ready' && paged ? count.n : null;
  const extent = listed === null ? { older: 0, shielded: 0 } : listExtent(listed, shield ? unshielded : listed, props.server);
  let body;
  if (!source) body = <p class="muted pad">{t('list.pick')}</p>;
  else if (count.kind === 'missing') body = <div class="pad"><NotAvailable what={source.kind === 'folder' || source.kind === 'unified' ? t('list.what') : t('list.search')} command={count.command} /></div>;
  else if (pageError?.kind === 'missing') body = <div class="pad"><NotAvailable what={t('list.what')} command={pageError.command} /></div>;
  else if (count.kind === 'failed' && known === 0) body = <p role="alert" class="error pad">{t('error.generic', { text: count.text })}</p>;
  else if (shown === 0 && (count.kind === 'ready' || (!paged && count.kind !== 'loading'))) body = <p class="muted pad">{t('list.empty')}</p>;
  else if (shown === 0) body = <p class="muted pad" aria-busy="true">…</p>;
  else {
    const items = [];
    // Nodes are recycled: a row that stays in view keeps its node, and one coming into view takes
    // the node of one that left (the same key modulo the rows a window can hold), so a fling
    // changes the text of the rows instead of making new ones.
    const slots = Math.max(range.last - range.first, Math.ceil(viewport / ROW) + 1 + 2 * OVERSCAN);
    for (let d = range.first; d < range.last; d++) {
      const id = idAt(d);
      const raw = id ? store.get(id) : undefined;
      const e = raw ? store.show(raw).email : undefined;
      const n = e?.message_id && props.threadView ? threadCounts.current.get(e.message_id) ?? 0 : 0;
      items.push(
        <ListRow
          key={d % slots}
          d={d}
          id={id}
          email={e}
          threadSize={n}
          compact={props.compact === true}
          height={ROW}
          setSize={shown}
          cursor={d === cursor}
          selected={id !== undefined && selection.ids.has(id)}
          open={id !== undefined && id === props.openId}
          hover={props.onHover !== undefined}
          events={rowEvents}
        />,
      );
    }
    body = (
      <div
        ref={listbox}
        role="listbox"
        aria-multiselectable="true"
        aria-label={props.title}
        aria-keyshortcuts={props.onRowMenu ? 'Shift+F10' : undefined}
        aria-activedescendant={cursor >= range.first && cursor < range.last ? `msg-${cursor}` : undefined}
        tabIndex={0}
        class={props.compact ? 'rows compact' : 'rows'}
        style={{ height: `${shown * ROW}px` }}
        onKeyDown={(ev) => onListKey(ev as KeyboardEvent)}
      >
        {items}
      </div>
    );
    // After the last row, what the list leaves out and why. The rows stay the first child
    // whether the note is there or not: a note that comes with the count must not put a new list
    // in place of the one the user has focused or is clicking into.
    body = (
      <>
        {body}
        {(extent.older > 0 || extent.shielded > 0) && (
          <div class="list-end muted">
            {extent.older > 0 && props.server && <p role="note">{olderNote(extent.older, props.server)}</p>}
            {extent.shielded > 0 && (
              <p class="shield-line">
                {t('list.shielded', { n: formatCount(extent.shielded) })}{' '}
                {props.onShowShielded && (
                  <button type="button" class="link-button" onClick={props.onShowShielded}>{t('list.showShielded')}</button>
                )}
              </p>
            )}
          </div>
        )}
      </>
    );
  }
  const selectedIds = [...selection.ids].filter((id) => !removed.has(id));
  const selected = selectedIds.length;
  const selectedKey = selectedIds.join(',');
  useEffect(() => props.onSelection?.(selectedIds), [selectedKey]);
  // Messages that left the list (moved, archived, deleted) leave the selection for good: the
  // list fetched again no longer hides them, and they are no longer here to be selected.
  const removedKey = [...removed].join(',');
  useEffect(() => {
    if (removed.size === 0) return;
    setSelection((sel) => ([...sel.ids].some((id) => removed.has(id)) ? { ...sel, ids: new Set([...sel.ids].filter((id) => !removed.has(id))) } : sel));
  }, [removedKey]);
  return (
    <section class="message-list" aria-label={t('list.label')} data-results-for={!paged && resultsFor !== null ? resultsFor : undefined}>
      <header class="list-head">
        {/* The title keeps its line; what the count says goes under it. */}
        <div class="list-title">
          <h2>{props.title}</h2>
          {/* Always there, one line: what comes in later does not move the rows under the pointer. */}
          <span class="muted list-count">
            {count.kind !== 'ready'
              ? '\u00a0'
              : !paged && coverage && coverage.matches > shown
                ? t('search.countNewest', { n: formatCount(shown), total: formatCount(coverage.matches) })
                : countLine(shown, extent.older, shield && paged)}
          </span>
        </div>
        {paged && (
          <button type="button" class="ghost small sort" onClick={() => setSortAsc(!sortAsc)}>
            {sortAsc ? t('mail.oldestFirst') : t('mail.newestFirst')}
          </button>
        )}
      </header>
      {!paged && ((coverage && coverage.headers_only > 0) || (count.kind === 'ready' && count.incomplete)) && (
        <div class="search-notes">
          {count.kind === 'ready' && count.incomplete && (
            <p class="muted" role="status">
              {t('list.searchIncomplete')}
            </p>
          )}
          {coverage && coverage.headers_only > 0 && (
            <p class="muted" role="note">
              {t('search.headersOnly', { n: formatCount(coverage.headers_only), searched: formatCount(coverage.searched) })}
            </p>
          )}
        </div>
      )}
      {selected > 1 && (
        <p class="selection-line muted" role="status">
          {allSelected && selected === shown ? t('mail.selectedAll', { n: formatCount(selected) }) : t('mail.selected', { n: formatCount(selected) })}
        </p>
      )}
      <div
        class="scroller"
        ref={box}
        // Kept to whole rows: scrolling within a row changes nothing in the DOM, so it renders nothing.
        onScroll={(e) => {
          scrolledTo.current = (e.currentTarget as HTMLDivElement).scrollTop;
          setScrollTop(Math.floor(scrolledTo.current / ROW) * ROW);
        }}
      >
        {body}
      </div>
      {pageError?.kind === 'failed' && <p role="alert" class="error pad">{t('error.generic', { text: pageError.text })}</p>}
      {count.kind === 'failed' && known > 0 && <p role="alert" class="error pad">{t('error.generic', { text: count.text })}</p>}
    </section>
  );
});

interface RowEvents {
  click(d: number, e: MouseEvent): void;
  dragStart(d: number, e: DragEvent): void;
  hover(id: string): void;
  // False when the list has no menu for its rows: the event is left to the page.
  menu(d: number, at: { x: number; y: number }): boolean;
}

// A row as its own state makes it: the list renders again for every key, and a row whose message,
// place, cursor, selection and open look are as they were is left as it is.
const ListRow = memo(function ListRow(props: {
  d: number; id: string | undefined; email: Email | undefined; threadSize: number; compact: boolean; height: number; setSize: number;
  cursor: boolean; selected: boolean; open: boolean; hover: boolean; events: { current: RowEvents };
}) {
  const { d, id, email: e, events } = props;
  return (
    <div
      role="option"
      id={`msg-${d}`}
      data-email-id={id}
      // The selection alone: the open message has a look of its own, so that Space taking it out
      // of the selection shows.
      aria-selected={props.selected}
      aria-posinset={d + 1}
      aria-setsize={props.setSize}
      class={`row${props.cursor ? ' cursor' : ''}${e && !e.flags.seen ? ' unread' : ''}${props.open ? ' open' : ''}`}
      style={{ top: `${d * props.height}px`, height: `${props.height}px` }}
      draggable={id !== undefined}
      onDragStart={(ev) => events.current.dragStart(d, ev as DragEvent)}
      onClick={(ev) => events.current.click(d, ev as MouseEvent)}
      onPointerEnter={id !== undefined && props.hover ? () => events.current.hover(id) : undefined}
      onContextMenu={(ev) => {
        if (events.current.menu(d, { x: (ev as MouseEvent).clientX, y: (ev as MouseEvent).clientY })) ev.preventDefault();
      }}
    >
      {e ? <Row email={e} threadSize={props.threadSize} compact={props.compact} /> : <div class="muted">…</div>}
    </div>
  );
});

// Rows that stay in view while the list scrolls are not rendered again.
const Row = memo(function Row(props: { email: Email; threadSize: number; compact: boolean }) {
  useDesktopTime();
  const e = props.email;
  const subject = e.subject || t('mail.noSubject');
  const preview = previewOf(e);
  if (props.compact)
    return (
      <>
        <span class="from"><Isolated text={e.from.name || e.from.email} /></span>
        <span class="line">
          <span class="subject"><Isolated text={subject} /></span>
          {preview && <span class="snippet"> — {preview}</span>}
        </span>
        <Marks email={e} threadSize={props.threadSize} />
      </>
    );
  return (
    <>
      <div class="row-top">
        <span class="from"><Isolated text={e.from.name || e.from.email} /></span>
        <Marks email={e} threadSize={props.threadSize} />
      </div>
      <div class="subject"><Isolated text={subject} /></div>
      <div class="snippet">{preview}</div>
    </>
  );
});

function Marks(props: { email: Email; threadSize: number }) {
  const e = props.email;
  return (
    <span class="marks">
      {props.threadSize > 1 && <span class="thread-size" title={t('mail.threadOf', { n: props.threadSize })} aria-label={t('mail.threadOf', { n: props.threadSize })}>{props.threadSize}</span>}
      {showsAttachments(e) && (
        <svg class="mark clip" viewBox="0 0 24 24" role="img" aria-label={t('mail.attachment')}>
          <title>{t('mail.attachment')}</title>
          <path d="M16.5 6.5v10a4.5 4.5 0 0 1-9 0V5a3 3 0 0 1 6 0v10.5a1.5 1.5 0 0 1-3 0V6.5H9v9a3 3 0 0 0 6 0V5a4.5 4.5 0 0 0-9 0v11.5a6 6 0 0 0 12 0v-10z" />
        </svg>
      )}
      {e.flags.answered && <span class="mark" title={t('mail.answered')} aria-label={t('mail.answered')}>↩</span>}
      {e.flags.starred && <span class="mark star" title={t('mail.starred')} aria-label={t('mail.starred')}>★</span>}
      <time dateTime={e.date}>{shortDate(e.date)}</time>
    </span>
  );
}
