// Screens beside the mail view (triage, contacts, calendar, security, AI, SMS, statistics, logs,
// updates). Each area lists its own screens in its folder's views.ts; the sidebar shows them in
// this order and the window renders the chosen one in place of the message list and reader.
import type { ComponentChildren } from 'preact';
import type { Bridge } from '../bridge/bridge';
import type { AppSettings } from '../api/types';
import type { ComposeRequest } from '../compose/request';

export interface ViewContext {
  bridge: Bridge;
  settings: AppSettings;
  saveSettings(next: AppSettings): Promise<void>;
  // Shows one message in the mail view.
  openEmail(emailId: string): void;
  compose(request: ComposeRequest): void;
  // A short line for the status bar's live region. It goes after a few seconds; one that says
  // work is under way ('replaced') stays until the next line replaces it.
  announce(text: string, until?: 'shown' | 'replaced'): void;
}

export interface AppView {
  id: string;
  // A key of the strings table.
  label: string;
  // The d attribute of a 24×24 SVG path.
  icon: string;
  render(ctx: ViewContext): ComponentChildren;
  // Whether the settings show it at all (a feature switched off is not in the sidebar).
  shown?(settings: AppSettings): boolean;
}
