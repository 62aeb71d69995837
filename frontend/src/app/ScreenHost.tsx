// The place beside the sidebar: the Settings screen, another screen the sidebar offers, or the
// mail view (its children). A screen opened from the sidebar takes the focus, so the next key
// works in it.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import type { AppSettings } from '../api/types';
import type { ListDensity } from '../mail/density';
import { t } from '../strings';
import { lazyPart } from './lazy';
import type { AppView, ViewContext } from './views';

// Loaded when first shown (or in the background after the start): the first paint needs none.
const SettingsScreen = lazyPart(() => import('../settings/SettingsScreen').then((m) => m.SettingsScreen));

export interface ScreenHostProps {
  bridge: Bridge;
  settingsShown: boolean;
  // The screen shown in place of the mail view, when one is.
  view: AppView | null;
  context: ViewContext;
  // Set by whoever opens a screen that is to take the focus once shown; cleared here.
  focusNext: { current: boolean };
  onSettingsSaved(settings: AppSettings): void;
  onClose(): void;
  density: ListDensity;
  onDensity(density: ListDensity): void;
  children: ComponentChildren;
}

export function ScreenHost(props: ScreenHostProps) {
  const { view, focusNext } = props;
  const shown = useRef<HTMLElement>(null);
  useEffect(() => {
    if (!focusNext.current || !view) return;
    focusNext.current = false;
    shown.current?.focus({ preventScroll: true });
  }, [view?.id]);
  return props.settingsShown ? (
    <main class="main-settings">
      <SettingsScreen bridge={props.bridge} onSaved={props.onSettingsSaved} onClose={props.onClose} density={props.density} onDensity={props.onDensity} />
    </main>
  ) : view ? (
    <main ref={shown} tabIndex={-1} class="main-view" aria-label={t(view.label)}>
      {view.render(props.context)}
    </main>
  ) : (
    props.children
  );
}
