// When a snooze choice brings the message back, as the back end computes it in the same local
// time: shown beside each choice so the menu says the time, not only the name.
import type { SnoozeDuration } from '../api/triage-commands';
import { dateTime, timeOfDay } from '../dates';

const MINUTES: Partial<Record<SnoozeDuration, number>> = { '5m': 5, '10m': 10, '30m': 30, '1h': 60, '2h': 120, '4h': 240 };

function at(now: Date, addDays: number, hour: number): Date {
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() + addDays, hour);
}

export function snoozeWakeTime(d: SnoozeDuration, now: Date): Date {
  const m = MINUTES[d];
  if (m !== undefined) return new Date(now.getTime() + m * 60_000);
  const wday = now.getDay(); // 0 Sunday .. 6 Saturday
  switch (d) {
    case 'evening':
      return at(now, now.getHours() >= 18 ? 1 : 0, 18);
    case '3d':
      return at(now, 3, 8);
    case 'weekend':
      return at(now, [6, 5, 4, 3, 2, 1, 7][wday]!, 9);
    case 'next_week':
      return at(now, [1, 7, 6, 5, 4, 3, 2][wday]!, 8);
    default: // tomorrow
      return at(now, 1, 8);
  }
}

// The time alone for today, else the day with it.
export function wakeLabel(when: Date, now: Date): string {
  const sameDay = when.getFullYear() === now.getFullYear() && when.getMonth() === now.getMonth() && when.getDate() === now.getDate();
  return sameDay ? timeOfDay(when) : dateTime(when, now);
}
