// The AI helpers inside the composer (write, improve, translate).
import type { Bridge } from '../bridge/bridge';
import type { AppSettings } from '../api/types';

export interface ComposeAssistProps {
  bridge: Bridge;
  settings: AppSettings;
  subject: string;
  // The body as plain text.
  text: string;
  // Replaces the body with the helper's text.
  onReplace(text: string): void;
}

export function ComposeAssist(_props: ComposeAssistProps) {
  return null;
}
