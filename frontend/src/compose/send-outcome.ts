// How a send went, told in the status line: the events of one send may arrive after the composer
// has closed.
import type { Bridge } from '../bridge/bridge';
import { listen } from '../api/events';
import { t } from '../strings';

// When the listed events of one send arrive after the composer has closed, the status line
// still says how it went. `ended` tells whether it has said so already.
export function reportOutcome(bridge: Bridge, announce: (text: string) => void, subject: string): { stop(): void; ended(): boolean } {
  const offs: (() => void)[] = [];
  let over = false;
  const stop = () => {
    over = true;
    offs.forEach((off) => off());
    clearTimeout(timer);
  };
  offs.push(
    listen(bridge, 'email-sent', (sent) => {
      announce(t('compose.sent', { subject: sent?.subject || subject || t('compose.noSubject') }));
      stop();
    }),
    listen(bridge, 'send-failed', (failed) => {
      announce(t('compose.sendFailedKept', { subject: subject || t('compose.noSubject'), text: failed?.error ?? '' }));
      stop();
    }),
  );
  // A send that never reports (no Sent folder) stops listening after a while.
  const timer = setTimeout(stop, 10 * 60 * 1000);
  return { stop, ended: () => over };
}
