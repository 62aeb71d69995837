// The sign and encrypt switches of the composer, with the recipients' key state.
import type { Bridge } from '../bridge/bridge';

export interface Protection {
  sign: boolean;
  encrypt: boolean;
}

export interface ComposeProtectionProps {
  bridge: Bridge;
  accountId: string;
  from: string;
  recipients: string[];
  value: Protection;
  onChange(next: Protection): void;
}

export function ComposeProtection(_props: ComposeProtectionProps) {
  return null;
}
