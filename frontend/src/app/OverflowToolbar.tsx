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
}

// How many of the controls fit in `available` pixels, from the first on, with `gap` between them
// and room for the "More" button (`more` wide) whenever some are left out. A width not known
// yet counts as nothing: the control shows, is measured, and the row is worked out again.
export function fittingCount(widths: (number | undefined)[], available: number, gap: number, more: number): number {
  const total = (n: number) => widths.slice(0, n).reduce<number>((sum, w, i) => sum + (w ?? 0) + (i > 0 ? gap : 0), 0);
  if (total(widths.length) <= available) return widths.length;
  let n = widths.length - 1;
  while (n > 0 && total(n) + gap + more > available) n--;
  return n;
}

const MORE = '\u0000more';

export function OverflowToolbar(props: { label: string; items: ToolbarItem[]; class?: string }) {
  const { items } = props;
  const box = useRef<HTMLDivElement>(null);
  const more = useRef<HTMLButtonElement>(null);
  const widths = useRef(new Map<string, number>());
  const [shown, setShown] = useState(items.length);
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
      if (!slot.hidden) widths.current.set(slot.dataset.slot!, slot.offsetWidth);
    }
    if (more.current) widths.current.set(MORE, more.current.offsetWidth);
    const known = items.map((i) => widths.current.get(i.key));
    const gap = parseFloat(getComputedStyle(el).columnGap) || 0;
    const n = known.some((w) => w === undefined) ? items.length : fittingCount(known, el.clientWidth, gap, widths.current.get(MORE) ?? 0);
    if (n !== shown) setShown(n);
  });

  const hidden = items.slice(shown).map((i) => i.menu).filter((m): m is MenuItem => m !== null);
  return (
    <div ref={box} class={`overflow-toolbar ${props.class ?? ''}`} role="toolbar" aria-label={props.label}>
      {items.map((item, i) => cloneElement(item.node, { key: item.key, 'data-slot': item.key, hidden: i >= shown }))}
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
