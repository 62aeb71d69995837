// A toolbar that stays one row: the controls that do not fit, from the last one back, move into
// its "More" menu. Each control's width is measured while it shows and kept, so the row knows
// what fits again when the window grows.
import { cloneElement } from 'preact';
import type { VNode } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { ContextMenu, MenuItem, MenuPlace } from './ContextMenu';
import { t } from '../strings';

export interface ToolbarItem {
  key: string;
  // One element: the row marks and hides it in place.
  node: VNode;
  // What stands for it in the "More" menu; null for what has no place there (a separator).
  menu: MenuItem | null;
  // How much it is wanted in the row when not all fit: lower stays longer (by default, the order).
  rank?: number;
}

// Which controls fit in `available` pixels with `gap` between them and room for the "More"
// button (`more` wide) whenever some are left out: taken in the order of `rank` (the first most
// wanted; by default the order they stand in) as long as the next one fits, so a less wanted one
// never stands in for a more wanted one. A width not known yet counts as nothing: the control
// shows, is measured, and the row is worked out again.
export function fittingItems(widths: (number | undefined)[], available: number, gap: number, more: number, rank?: number[]): Set<number> {
  const order = widths.map((_, i) => i).sort((a, b) => (rank?.[a] ?? a) - (rank?.[b] ?? b));
  const width = (set: number[]) => set.reduce((sum, i, k) => sum + (widths[i] ?? 0) + (k > 0 ? gap : 0), 0);
  if (width(order) <= available) return new Set(order);
  const chosen: number[] = [];
  for (const i of order) {
    if (width([...chosen, i]) + gap + more > available) break;
    chosen.push(i);
  }
  return new Set(chosen);
}

const MORE = '\u0000more';

// What a toolbar made anew in the same place (the reader's, for each message opened) takes over
// from the one before: the controls' widths and which of them showed, so that its first render
// is already the row that fits instead of a row of every control measured and then cut.
export interface ToolbarMemory {
  widths: Map<string, number>;
  shown: Set<string> | null;
}

export function newToolbarMemory(): ToolbarMemory {
  return { widths: new Map(), shown: null };
}

export function OverflowToolbar(props: { label: string; items: ToolbarItem[]; class?: string; memory?: ToolbarMemory }) {
  const { items } = props;
  const box = useRef<HTMLDivElement>(null);
  const more = useRef<HTMLButtonElement>(null);
  const own = useRef<ToolbarMemory | null>(null);
  const memory = props.memory ?? (own.current ??= newToolbarMemory());
  const widths = memory.widths;
  // The positions shown, as a key ("0,1,4"); all of them until the row has been measured.
  const all = items.map((_, i) => i).join(',');
  const [shownKey, setShownKey] = useState(() => {
    const was = memory.shown;
    if (!was || items.some((item) => !memory.widths.has(item.key))) return all;
    return items.map((item, i) => (was.has(item.key) ? i : -1)).filter((i) => i >= 0).join(',');
  });
  const shown = new Set(shownKey === '' ? [] : shownKey.split(',').map(Number));
  const [, setSize] = useState(0);
  const [menuAt, setMenuAt] = useState<MenuPlace | null>(null);

  useEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => setSize(el.clientWidth));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  // After every render: the controls in view are measured again (a label may have changed), then
  // the row is worked out; a change renders once more, before the row is painted.
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    for (const slot of el.querySelectorAll<HTMLElement>(':scope > [data-slot]')) {
      if (!slot.hidden) widths.set(slot.dataset.slot!, slot.offsetWidth);
    }
    if (more.current) widths.set(MORE, more.current.offsetWidth);
    const known = items.map((i) => widths.get(i.key));
    const gap = parseFloat(getComputedStyle(el).columnGap) || 0;
    const rank = items.map((item, i) => item.rank ?? i);
    const fit = known.some((w) => w === undefined) ? all : [...fittingItems(known, el.clientWidth, gap, widths.get(MORE) ?? 0, rank)].sort((a, b) => a - b).join(',');
    const fitting = new Set(fit === '' ? [] : fit.split(',').map(Number));
    memory.shown = new Set(items.filter((_, i) => fitting.has(i)).map((item) => item.key));
    if (fit !== shownKey) setShownKey(fit);
  });

  const hidden = items.filter((_, i) => !shown.has(i)).map((i) => i.menu).filter((m): m is MenuItem => m !== null);
  return (
    <div ref={box} class={`overflow-toolbar ${props.class ?? ''}`} role="toolbar" aria-label={props.label}>
      {items.map((item, i) => cloneElement(item.node, { key: item.key, 'data-slot': item.key, hidden: !shown.has(i) }))}
      {hidden.length > 0 && (
        <button
          ref={more}
          type="button"
          class="ghost"
          aria-haspopup="menu"
          aria-expanded={menuAt !== null}
          onClick={() => {
            const r = more.current!.getBoundingClientRect();
            setMenuAt(menuAt ? null : { x: r.left, y: r.bottom + 4 });
          }}
        >
          {t('toolbar.more')}
        </button>
      )}
      {menuAt && <ContextMenu label={t('toolbar.moreOf', { what: props.label })} at={menuAt} items={hidden} onClose={() => setMenuAt(null)} />}
    </div>
  );
}
