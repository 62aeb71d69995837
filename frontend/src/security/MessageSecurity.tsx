// The reading pane's security line: encryption and signature state, and "decrypt".
import type { Bridge } from '../bridge/bridge';
import type { Email } from '../api/types';

export interface MessageSecurityProps {
  bridge: Bridge;
  email: Email;
}

export function MessageSecurity(_props: MessageSecurityProps) {
  return null;
}
