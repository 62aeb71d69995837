// The reading pane's triage actions: unsubscribe, block the sender, snooze, the sender's category.
import type { Bridge } from '../bridge/bridge';
import type { Email } from '../api/types';

export interface MessageActionsProps {
  bridge: Bridge;
  email: Email;
  // The message left the view (snoozed, moved) or changed.
  onChanged(): void;
  announce(text: string): void;
}

export function MessageActions(_props: MessageActionsProps) {
  return null;
}
