// The main window's ties to the world outside the page's own state: the back end's events, the
// appearance the settings ask for (the page's and GTK's), the web view's own menu refused, and
// the window's keys.
import { useEffect, useLayoutEffect } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import { call } from '../api/commands';
import { listen } from '../api/events';
import type { AppSettings, SyncStatusEvent } from '../api/types';
import { desktopTimeChanged } from '../dates';
import { applyAppearance } from './theme';
import type { ConnectionsAction } from './connection-state';

export interface EventEffects {
  connections(action: ConnectionsAction): void;
  // A sync ended: counts and the list are read again, new mail it brought is announced.
  synced(event: SyncStatusEvent): void;
  // A click on a new-mail notification: the window shows that message.
  notificationClicked(emailId: string): void;
  // An account came (a provider's sign-in stores it itself, whichever screen started it).
  accountsChanged(): void;
  // A draft was kept or taken back.
  draftChanged(): void;
}

// Listening from the first commit, before the page says it is ready: an event the back end sends
// as the window shows would otherwise come before the listeners (effects wait for a frame).
export function useBackEndEvents(bridge: Bridge, effects: EventEffects): void {
  useLayoutEffect(() => {
    const offs = [
      listen(bridge, 'desktop-time-changed', () => desktopTimeChanged()),
      listen(bridge, 'sync-status', (s) => {
        if (!s || typeof s.status !== 'string') return;
        effects.connections({ type: 'sync', event: s });
        if (s.status === 'completed') effects.synced(s);
      }),
      listen(bridge, 'notification-clicked', (p) => {
        if (typeof p?.email_id === 'string') effects.notificationClicked(p.email_id);
      }),
      listen(bridge, 're-auth-required', (p) => {
        if (typeof p?.account_id === 'string') effects.connections({ type: 'sign-in-needed', account: p.account_id });
      }),
      listen(bridge, 'account-health-changed', (h) => {
        if (h && typeof h.account_id === 'string') effects.connections({ type: 'health', health: h });
      }),
      listen(bridge, 'watcher-status', (p) => {
        if (p && typeof p === 'object') effects.connections({ type: 'watchers', states: p });
      }),
      listen(bridge, 'oauth-complete', () => effects.accountsChanged()),
      listen(bridge, 'bucket-status', (p) => effects.connections({ type: 'workers', workers: Array.isArray(p) ? p : [] })),
      listen(bridge, 'draft-changed', () => effects.draftChanged()),
    ];
    return () => offs.forEach((off) => off());
  }, [bridge, effects]);
}

export function useAppearance(bridge: Bridge, settings: AppSettings): void {
  // Before the first frame: a dark theme, a font size or a scale of one's own is there when the
  // window first paints, not a frame later after a light one.
  useLayoutEffect(() => {
    const media = window.matchMedia?.('(prefers-color-scheme: dark)');
    const apply = () => applyAppearance(document.documentElement, settings, media?.matches ?? false);
    apply();
    media?.addEventListener?.('change', apply);
    return () => media?.removeEventListener?.('change', apply);
  }, [settings]);
  // What GTK draws for the page (a drop-down's list, the file dialogs) follows its theme too;
  // "system" leaves GTK to the desktop, so the page's own media query keeps telling the truth.
  useEffect(() => {
    const theme = settings.theme === 'Dark' ? 'dark' : settings.theme === 'Light' ? 'light' : ('system' as const);
    call(bridge, 'plugin:window|set_theme', { theme }).catch(() => undefined);
  }, [bridge, settings.theme]);
}

// Whether a right click on this target is for the web view's editing menu: in a field or an
// editable area, or with text selected.
export function editingMenuWanted(target: EventTarget | null): boolean {
  const el = target instanceof Element ? target : null;
  if (el?.closest('input, textarea, [contenteditable=""], [contenteditable="true"]')) return true;
  const selectedText = document.getSelection?.()?.toString() ?? '';
  return selectedText.trim() !== '';
}

// A right click where the page has no menu of its own shows none: the web view's own would offer
// Back, Forward and Reload, which only break the window. In a field, or on selected text, the
// web view's editing menu stays (cut, copy, paste; the shell keeps only those).
export function useNoWebViewMenu(): void {
  useEffect(() => {
    const onMenu = (e: MouseEvent) => {
      if (e.defaultPrevented || editingMenuWanted(e.target)) return;
      e.preventDefault();
    };
    document.addEventListener('contextmenu', onMenu);
    return () => document.removeEventListener('contextmenu', onMenu);
  }, []);
}

// The window's keys: `handle` says whether it acted on the key (the key then goes no further).
export function useWindowKeys(handle: (e: KeyboardEvent) => boolean): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (handle(e)) e.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });
}
