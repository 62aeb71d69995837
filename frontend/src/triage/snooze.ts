// When a snooze choice brings the message back, as the back end computes it in the same local
// time: shown beside each choice so the menu says the time, not only the name.
import type { SnoozeDuration } from '../api/triage-commands';
import { dateTime, timeOfDay } from '../dates';

// The menu's choices, in its order.
export const SNOOZE_CHOICES: SnoozeDuration[] = ['5m', '10m', '30m', '1h', '2h', '4h', 'evening', 'tomorrow', '3d', 'weekend', 'next_week'];

// A choice of the menu, or a time of the user's own.
export type SnoozeChoice = SnoozeDuration | { until: Date };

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


// What a time the user typed means: the time, or why it cannot be (no time, or not later).
export function customWake(value: string, now: Date): { until: Date } | { problem: 'invalid' | 'past' } {
  const when = new Date(value);
  if (!value || Number.isNaN(when.getTime())) return { problem: 'invalid' };
  if (when.getTime() <= now.getTime()) return { problem: 'past' };
  return { until: when };
}
