// The status line while no sync has said anything yet (status.ts's statusLine ends with it), in a
// module of its own: the first screen writes it without the rest of the status line's cases.
import { firstText } from '../first-strings';
import { timeOfDay } from '../dates';

// `firstSyncAt`: when the first sync of this run is due, while none has begun.
export function waitingLine(firstSyncAt: Date | null, now: Date): string {
  if (firstSyncAt && firstSyncAt.getTime() > now.getTime()) return firstText('status.firstSyncAt', { time: timeOfDay(firstSyncAt) });
  return firstText('status.waiting');
}
