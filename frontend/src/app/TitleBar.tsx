// The window's own title bar (the window has no frame of the desktop's): the brand to drag by,
// Compose, the search field, Settings and the window buttons.
import type { ComponentChildren } from 'preact';
import type { Bridge } from '../bridge/bridge';
import { call } from '../api/commands';
import { t } from '../strings';

type WindowCall = 'plugin:window|minimize' | 'plugin:window|toggle_maximize' | 'plugin:window|close' | 'plugin:window|start_dragging';

export function TitleBar(props: { bridge: Bridge; settingsShown: boolean; search: ComponentChildren; onCompose(): void; onSettings(): void }) {
  const shell = (cmd: WindowCall) => {
    call(props.bridge, cmd, {}).catch(() => undefined);
  };
  return (
    <header
      class="titlebar"
      onMouseDown={(e) => {
        if (e.button === 0 && (e.target as HTMLElement).closest('[data-drag]')) shell('plugin:window|start_dragging');
      }}
      onDblClick={(e) => {
        if ((e.target as HTMLElement).closest('[data-drag]')) shell('plugin:window|toggle_maximize');
      }}
    >
      <div class="brand" data-drag>
        <img src="/tray-icon.png" alt="" width={18} height={18} />
        <span>{t('app.title')}</span>
      </div>
      <button type="button" class="primary compose-button" onClick={props.onCompose} aria-keyshortcuts="c">
        {t('nav.compose')}
      </button>
      {props.search}
      <div class="drag-space" data-drag />
      <button type="button" class={props.settingsShown ? 'ghost active' : 'ghost'} onClick={props.onSettings} aria-pressed={props.settingsShown}>
        {t('nav.settings')}
      </button>
      <div class="window-controls">
        <button type="button" class="wc" aria-label={t('window.minimize')} onClick={() => shell('plugin:window|minimize')}>
          <svg viewBox="0 0 10 10" aria-hidden="true"><path d="M1 5h8" /></svg>
        </button>
        <button type="button" class="wc" aria-label={t('window.maximize')} onClick={() => shell('plugin:window|toggle_maximize')}>
          <svg viewBox="0 0 10 10" aria-hidden="true"><rect x="1.5" y="1.5" width="7" height="7" /></svg>
        </button>
        <button type="button" class="wc close" aria-label={t('window.close')} onClick={() => shell('plugin:window|close')}>
          <svg viewBox="0 0 10 10" aria-hidden="true"><path d="M2 2l6 6M8 2l-6 6" /></svg>
        </button>
      </div>
    </header>
  );
}
