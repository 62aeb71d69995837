// The app's own menu at the pointer (a right click, or the menu key): in place of the web view's,
// which offers only Back, Forward and Reload. The first item takes the focus; arrows, Home and
// End move; Escape, a click elsewhere or a choice close it. An item with a submenu shows its
// items in place, with the way back first.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { t } from '../strings';

export type MenuItem =
  | { label: string; onSelect(): void; danger?: boolean; disabled?: boolean }
  | { label: string; submenu: MenuItem[] }
  | 'separator';

export interface MenuPlace {
  x: number;
  y: number;
}

// Where a menu of this size opens for a click at `at`: below and right of it, moved back inside
// the window where it would leave it.
export function placeMenu(at: MenuPlace, size: { width: number; height: number }, view: { width: number; height: number }): MenuPlace {
  const x = at.x + size.width > view.width ? Math.max(0, view.width - size.width - 4) : at.x;
  const y = at.y + size.height > view.height ? Math.max(0, Math.min(at.y, view.height) - size.height) : at.y;
  return { x, y };
}

export function ContextMenu(props: { label: string; at: MenuPlace; items: MenuItem[]; onClose(): void }) {
  const box = useRef<HTMLUListElement>(null);
  // The submenus opened, innermost last.
  const [path, setPath] = useState<{ label: string; items: MenuItem[] }[]>([]);
  const [place, setPlace] = useState<MenuPlace>(props.at);
  const level = path.length > 0 ? path[path.length - 1]! : { label: props.label, items: props.items };

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    setPlace(placeMenu(props.at, { width: el.offsetWidth, height: el.offsetHeight }, { width: innerWidth, height: innerHeight }));
    el.querySelector<HTMLElement>('[role="menuitem"]:not([disabled])')?.focus();
  }, [props.at.x, props.at.y, path.length]);

  // The focus goes back where it was (the list's row, the folder) when the menu closes.
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    return () => before?.focus?.({ preventScroll: true });
  }, []);

  useEffect(() => {
    const away = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) props.onClose();
    };
    // Escape is the menu's before it is the window's (which would close the message).
    const keys = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopImmediatePropagation();
      props.onClose();
    };
    document.addEventListener('mousedown', away);
    window.addEventListener('keydown', keys, true);
    window.addEventListener('blur', props.onClose);
    return () => {
      document.removeEventListener('mousedown', away);
      window.removeEventListener('keydown', keys, true);
      window.removeEventListener('blur', props.onClose);
    };
  }, [props.onClose]);

  const onKeyDown = (e: KeyboardEvent) => {
    const items = [...(box.current?.querySelectorAll<HTMLElement>('[role="menuitem"]:not([disabled])') ?? [])];
    const i = items.indexOf(document.activeElement as HTMLElement);
    let next: number | null = null;
    if (e.key === 'ArrowDown') next = (i + 1) % items.length;
    else if (e.key === 'ArrowUp') next = (i - 1 + items.length) % items.length;
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = items.length - 1;
    else if (e.key === 'ArrowLeft' && path.length > 0) setPath(path.slice(0, -1));
    else if (e.key === 'Tab') props.onClose();
    else return;
    e.preventDefault();
    e.stopPropagation();
    if (next !== null) items[next]?.focus();
  };

  return (
    <ul
      ref={box}
      role="menu"
      class="context-menu"
      aria-label={level.label}
      style={{ left: `${place.x}px`, top: `${place.y}px` }}
      onKeyDown={onKeyDown}
      onContextMenu={(e) => e.preventDefault()}
    >
      {path.length > 0 && (
        <li role="none">
          <button type="button" role="menuitem" class="menu-back" onClick={() => setPath(path.slice(0, -1))}>
            ‹ {t('menu.back')}
          </button>
        </li>
      )}
      {level.items.map((item, i) =>
        item === 'separator' ? (
          <li key={i} role="separator" />
        ) : 'submenu' in item ? (
          <li key={i} role="none">
            <button type="button" role="menuitem" aria-haspopup="menu" onClick={() => setPath([...path, { label: item.label, items: item.submenu }])}>
              <span>{item.label}</span>
              <span aria-hidden="true">›</span>
            </button>
          </li>
        ) : (
          <li key={i} role="none">
            <button
              type="button"
              role="menuitem"
              class={item.danger ? 'danger' : undefined}
              disabled={item.disabled}
              onClick={() => {
                props.onClose();
                item.onSelect();
              }}
            >
              {item.label}
            </button>
          </li>
        ),
      )}
    </ul>
  );
}
