// The repetition the event dialog offers (every day, week on chosen days, month or year; for
// ever, until a date or a number of times) and its iCalendar rule (RFC 5545 RRULE). A rule
// another program wrote that the dialog cannot show is kept as it is and described as such.
import { t } from '../strings';
import { wallTime } from './zones';

export type Frequency = 'DAILY' | 'WEEKLY' | 'MONTHLY' | 'YEARLY';
export const FREQUENCIES: readonly Frequency[] = ['DAILY', 'WEEKLY', 'MONTHLY', 'YEARLY'];
export const WEEKDAYS = ['MO', 'TU', 'WE', 'TH', 'FR', 'SA', 'SU'] as const;
export type Weekday = (typeof WEEKDAYS)[number];
export type Ending = 'never' | 'until' | 'count';

export interface Repeat {
  // none: a single event; simple: what the fields below say; custom: `rule`, kept as written.
  kind: 'none' | 'simple' | 'custom';
  freq: Frequency;
  interval: number;
  days: Weekday[]; // weekly only
  ends: Ending;
  until: string; // "YYYY-MM-DD", the last day
  count: number;
  rule: string; // the rule as it came, without its "RRULE:" name
}

// The weekday of a local date.
export function weekdayOf(d: Date): Weekday {
  return WEEKDAYS[(d.getDay() + 6) % 7]!;
}

export function noRepeat(start: Date): Repeat {
  return { kind: 'none', freq: 'WEEKLY', interval: 1, days: [weekdayOf(start)], ends: 'never', until: '', count: 10, rule: '' };
}

// The dialog's form of a stored rule. `zone` reads an UNTIL in UTC as the day it is in the
// event's zone (the server keeps "the end of 30 April in New York" as 1 May, 03:59:59 UTC).
export function readRule(rule: string | null | undefined, start: Date, zone?: string): Repeat {
  const out = noRepeat(start);
  if (!rule) return out;
  const text = rule.replace(/^RRULE:/i, '').trim();
  out.rule = text;
  out.kind = 'custom';
  const parts = new Map<string, string>();
  for (const part of text.split(';')) {
    const at = part.indexOf('=');
    if (at <= 0) return out;
    parts.set(part.slice(0, at).toUpperCase(), part.slice(at + 1).toUpperCase());
  }
  const freq = parts.get('FREQ') as Frequency | undefined;
  if (!freq || !FREQUENCIES.includes(freq)) return out;
  out.freq = freq;
  for (const [key, value] of parts) {
    if (key === 'FREQ') continue;
    if (key === 'INTERVAL' && /^\d+$/.test(value) && +value >= 1) out.interval = +value;
    else if (key === 'COUNT' && /^\d+$/.test(value) && +value >= 1) {
      out.ends = 'count';
      out.count = +value;
    } else if (key === 'UNTIL' && /^\d{8}(T\d{6}Z?)?$/.test(value)) {
      out.ends = 'until';
      out.until = untilDay(value, zone);
    } else if (key === 'BYDAY' && freq === 'WEEKLY' && value.split(',').every((d) => (WEEKDAYS as readonly string[]).includes(d))) {
      out.days = WEEKDAYS.filter((d) => value.split(',').includes(d));
    } else if (key === 'WKST' && value === 'MO') {
      // The default week start.
    } else {
      return out;
    }
  }
  out.kind = 'simple';
  return out;
}

function untilDay(value: string, zone?: string): string {
  const day = `${value.slice(0, 4)}-${value.slice(4, 6)}-${value.slice(6, 8)}`;
  if (!value.endsWith('Z') || !zone) return day;
  const instant = new Date(`${day}T${value.slice(9, 11)}:${value.slice(11, 13)}:${value.slice(13, 15)}Z`);
  return wallTime(instant, zone).slice(0, 10);
}

// The rule the dialog sends; null for a single event. The back end makes an UNTIL day the end of
// that day in the event's zone.
export function ruleOf(r: Repeat): string | null {
  if (r.kind === 'none') return null;
  if (r.kind === 'custom') return r.rule;
  let rule = `FREQ=${r.freq}`;
  if (r.interval > 1) rule += `;INTERVAL=${r.interval}`;
  if (r.freq === 'WEEKLY' && r.days.length > 0) rule += `;BYDAY=${r.days.join(',')}`;
  if (r.ends === 'count') rule += `;COUNT=${Math.max(1, Math.floor(r.count))}`;
  if (r.ends === 'until' && /^\d{4}-\d{2}-\d{2}$/.test(r.until)) rule += `;UNTIL=${r.until.replace(/-/g, '')}`;
  return rule;
}

// What is wrong with the form, as a text key; null when it can be sent.
export function repeatProblem(r: Repeat, firstDay: string): string | null {
  if (r.kind !== 'simple') return null;
  if (!Number.isInteger(r.interval) || r.interval < 1) return 'calendar.repeat.badInterval';
  if (r.freq === 'WEEKLY' && r.days.length === 0) return 'calendar.repeat.noDays';
  if (r.ends === 'count' && (!Number.isInteger(r.count) || r.count < 1)) return 'calendar.repeat.badCount';
  if (r.ends === 'until' && (!/^\d{4}-\d{2}-\d{2}$/.test(r.until) || r.until < firstDay)) return 'calendar.repeat.badUntil';
  return null;
}

// "Every week on Tuesday and Thursday, 20 times", in the window's words.
export function describeRepeat(r: Repeat, dayName: (d: Weekday) => string, dayText: (isoDate: string) => string): string {
  if (r.kind === 'none') return t('calendar.repeat.never');
  if (r.kind === 'custom') return t('calendar.repeat.custom', { rule: r.rule });
  let text = r.interval > 1 ? t(`calendar.repeat.everyN.${r.freq}`, { n: r.interval }) : t(`calendar.repeat.every.${r.freq}`);
  if (r.freq === 'WEEKLY' && r.days.length > 0) text += ' ' + t('calendar.repeat.onDays', { days: listOf(r.days.map(dayName)) });
  if (r.ends === 'count') text += t('calendar.repeat.times', { n: r.count });
  if (r.ends === 'until' && r.until) text += t('calendar.repeat.until', { date: dayText(r.until) });
  return text;
}

function listOf(words: string[]): string {
  if (words.length <= 1) return words.join('');
  return t('calendar.repeat.list', { first: words.slice(0, -1).join(', '), last: words[words.length - 1]! });
}
