// The composer as the mail view shows it (in the pane, or in its own window when
// `compose_in_new_window` is on).
import { useEffect, useRef } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import type { AppSettings } from '../api/types';
import type { ComposeRequest } from './request';
import { t } from '../strings';

export interface ComposeHostProps {
  bridge: Bridge;
  settings: AppSettings;
  request: ComposeRequest;
  onClose(): void;
  // A short line for the status bar's live region.
  announce(text: string): void;
}

export function ComposeHost(props: ComposeHostProps) {
  const first = useRef<HTMLInputElement>(null);
  useEffect(() => first.current?.focus(), []);
  return (
    <form class="compose pad" aria-label={t('compose.title')} onSubmit={(e) => e.preventDefault()}>
      <h2>{t('compose.title')}</h2>
      <p class="not-available" role="note">{t('compose.notYet')}</p>
      <label>{t('compose.to')}<input ref={first} type="text" /></label>
      <label>{t('compose.cc')}<input type="text" /></label>
      <label>{t('compose.subject')}<input type="text" /></label>
      <label class="grow">{t('compose.body')}<textarea rows={12} /></label>
      <div class="actions">
        <button type="button" class="ghost" onClick={props.onClose}>{t('compose.discard')}</button>
        <button type="submit" class="primary" disabled aria-disabled="true">{t('compose.send')}</button>
      </div>
    </form>
  );
}
