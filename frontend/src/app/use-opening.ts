// The window's state as the opening starts it. Where the shell put the first answers into the page,
// they are the first render's own (the inbox to show, the settings, the stored health rows), so that
// render is the inbox's and no second one follows it; otherwise the window starts empty and takes
// the opening's answers as they come, before the first paint when they are in by then. The word
// that the start is over ("app-settled") is the window's last effect.
import { useEffect, useLayoutEffect, useMemo, useReducer, useState } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import { call } from '../api/commands';
import type { AppSettings } from '../api/types';
import { DEFAULT_SETTINGS } from '../settings/defaults';
import { Opening } from './opening';
import { initialWindow, windowReducer, type WindowAction, type WindowState } from './window-state';
import { NO_CONNECTIONS, connectionsReducer, type ConnectionsAction, type ConnectionsState } from './connection-state';
import { runWhenSettled } from './settle';

export interface OpenedWindow {
  // Asked for as the window is made: settings, folders, then the inbox's first page.
  opening: Opening;
  state: WindowState;
  dispatch(action: WindowAction): void;
  connections: ConnectionsState;
  connect(action: ConnectionsAction): void;
  settings: AppSettings;
  // The settings another part saved (the Settings screen), shown from now on.
  setSettings(settings: AppSettings): void;
  // Saved by the back end first, then shown.
  saveSettings(next: AppSettings): Promise<void>;
  // The opening has settled: from now on the folder list is the one to pick the inbox from.
  opened: boolean;
  // When the page said "app-ready": the shell starts the sync its delay after that (0: once the
  // page has settled; at the next interval when the settings skip the sync at start).
  readyAt: number;
}

// `readyAt`: where the page said "app-ready" before the window's first render (the first screen
// written from the shell's answers, first-screen.ts); otherwise that render is the moment.
export function useOpening(bridge: Bridge, readyAt?: number): OpenedWindow {
  const opening = useMemo(() => new Opening(bridge), [bridge]);
  // What the shell answered before the page ran, when it did: the first render shows it.
  const answered = opening.answered;
  const [state, dispatch] = useReducer(windowReducer, answered?.source ?? null, initialWindow);
  // The health rows the shell put into the page, when it did: the first render's status line says
  // when the last sync ended, as the first screen did.
  const [connections, connect] = useReducer(connectionsReducer, opening, storedConnections);
  const [settings, setSettings] = useState<AppSettings>(() => answered?.settings ?? DEFAULT_SETTINGS);
  const [opened, setOpened] = useState(answered !== null);
  const [readySince] = useState(() => readyAt ?? Date.now());

  // Taken before the first paint when they are in by then. Answers the first render already
  // showed change nothing (the same values): no second render.
  useLayoutEffect(() => {
    let live = true;
    opening.settings.then((s) => live && s && setSettings(s));
    opening.source.then((s) => {
      if (!live) return;
      dispatch({ type: 'inbox', source: s });
      setOpened(true);
    });
    return () => {
      live = false;
    };
  }, [opening]);

  const saveSettings = async (next: AppSettings) => {
    await call(bridge, 'save_settings', { settings: next });
    setSettings(next);
  };

  return { opening, state, dispatch, connections, connect, settings, setSettings, saveSettings, opened, readyAt: readySince };
}

// The health rows are taken from the opening once, as the first render starts.
function storedConnections(opening: Opening): ConnectionsState {
  const rows = opening.given('get_account_health', {})?.value;
  return Array.isArray(rows) ? connectionsReducer(NO_CONNECTIONS, { type: 'stored-health', rows }) : NO_CONNECTIONS;
}

// Once the first render's effects and what they asked for are done and painted, the back end
// starts its engine. Called last in the window: its effect runs after the window's others (and
// its children's, which run first), when every call they made is on its way.
export function useStartSettled(bridge: Bridge): void {
  useEffect(() => runWhenSettled(bridge.whenQuiet?.bind(bridge), () => bridge.emit('app-settled')), []);
}
