// What the window does on the back end's events: the connection states, a sync's end (counts,
// the list, new mail announced), a click on a new-mail notification, an account that came, a
// draft kept or taken back.
import { useMemo, useRef } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import type { AppSettings } from '../api/types';
import { announceNewMail } from '../mail/new-mail';
import type { ConnectionsAction } from './connection-state';
import type { WindowAction, WindowState } from './window-state';
import { type EventEffects, useBackEndEvents } from './window-hooks';

export interface WindowEventDeps {
  bridge: Bridge;
  settings: AppSettings;
  // The window's state as the last render had it.
  now: { current: WindowState };
  connect(action: ConnectionsAction): void;
  dispatch(action: WindowAction): void;
  refreshCounts(): void;
}

// Returns where the window puts what a notification's click opens (the message, where it is).
export function useWindowEvents({ bridge, settings, now, connect, dispatch, refreshCounts }: WindowEventDeps): { current: (id: string) => void } {
  // For what the back end's events do later: the settings and the opener as this render has them.
  const settingsNow = useRef(settings);
  settingsNow.current = settings;
  const openNotified = useRef<(id: string) => void>(() => undefined);
  const events = useMemo<EventEffects>(
    () => ({
      connections: connect,
      synced: (event) => {
        refreshCounts();
        dispatch({ type: 'list-changed' });
        void announceNewMail(bridge, event, settingsNow.current);
      },
      notificationClicked: (id) => openNotified.current(id),
      accountsChanged: () => dispatch({ type: 'accounts-changed' }),
      // A draft kept or taken back (by the composer, or a send) shows in the Drafts list at once.
      draftChanged: () => {
        refreshCounts();
        const shown = now.current.source;
        if (shown?.kind === 'folder' && shown.folder.special === 'Drafts') dispatch({ type: 'list-changed' });
      },
    }),
    [refreshCounts, bridge],
  );
  useBackEndEvents(bridge, events);
  return openNotified;
}
