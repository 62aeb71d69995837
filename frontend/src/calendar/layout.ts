// Where events go on the week and month grids. Everything is in the local time of the window:
// days start at local midnight (computed by calendar arithmetic, so a day with a clock change is
// 23 or 25 hours long) and a timed event sits at its wall-clock times.
import type { CalendarEvent, EventTime } from '../api/calendar-commands';

export const DAY_MINUTES = 24 * 60;

export function startOfDay(d: Date): Date {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate());
}

export function addDays(d: Date, n: number): Date {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + n, d.getHours(), d.getMinutes(), d.getSeconds(), d.getMilliseconds());
}

// "YYYY-MM-DD" of a local date.
export function dateText(d: Date): string {
  const p = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

// Local midnight of a "YYYY-MM-DD" text; null for anything else.
export function parseDate(text: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(text);
  if (!m) return null;
  return new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
}

// An instant as the back end reads it: RFC 3339 in UTC, whole seconds.
export function instantText(d: Date): string {
  return d.toISOString().replace(/\.\d{3}Z$/, 'Z');
}

// Monday-first weeks.
export function weekDays(anchor: Date): Date[] {
  const day = startOfDay(anchor);
  const back = (day.getDay() + 6) % 7;
  const monday = addDays(day, -back);
  return Array.from({ length: 7 }, (_, i) => addDays(monday, i));
}

// Six Monday-first weeks covering the anchor's month.
export function monthGrid(anchor: Date): Date[][] {
  const first = new Date(anchor.getFullYear(), anchor.getMonth(), 1);
  const start = weekDays(first)[0]!;
  return Array.from({ length: 6 }, (_, w) => Array.from({ length: 7 }, (_, d) => addDays(start, w * 7 + d)));
}

// The event's span as local instants, end exclusive. An all-day event covers whole local days
// (its end date is the first day after it; an end on or before the start means one day). A
// timed event that ends before it starts is shown as a moment.
export function eventSpan(e: Pick<CalendarEvent, 'start' | 'end' | 'all_day'>): { start: Date; end: Date; allDay: boolean } | null {
  const allDay = e.all_day || 'AllDay' in e.start;
  const read = (t: EventTime): Date | null => ('AllDay' in t ? parseDate(t.AllDay) : new Date(t.DateTime));
  const start = read(e.start);
  let end = read(e.end);
  if (!start || Number.isNaN(start.getTime())) return null;
  if (!end || Number.isNaN(end.getTime())) end = start;
  if (allDay) {
    const s = startOfDay(start);
    let x = startOfDay(end);
    if (x <= s) x = addDays(s, 1);
    return { start: s, end: x, allDay: true };
  }
  return { start, end: end < start ? start : end, allDay: false };
}

// The text range to ask list_calendar_events for: the stored times are UTC texts compared as
// text, so the range is widened by a day each side to cover any time zone, and the grid keeps
// only what touches its days.
export function queryRange(days: Date[]): { start: string; end: string } {
  const first = addDays(days[0]!, -1);
  const after = addDays(days[days.length - 1]!, 2);
  return { start: instantText(first).slice(0, 10), end: instantText(after).slice(0, 10) };
}

export interface TimedBlock<E extends CalendarEvent = CalendarEvent> {
  event: E;
  // Minutes from the day's midnight by the wall clock, end exclusive, at most DAY_MINUTES.
  top: number;
  bottom: number;
  // Side by side with the events it overlaps: its column among `columns`.
  column: number;
  columns: number;
  // The event goes on from the day before / into the next day.
  continues: { before: boolean; after: boolean };
}

function wallMinutes(d: Date): number {
  return d.getHours() * 60 + d.getMinutes();
}

const MIN_HEIGHT = 15;

// The timed events of one day as blocks, overlapping ones in columns.
export function layoutDay<E extends CalendarEvent>(events: E[], day: Date): TimedBlock<E>[] {
  const dayStart = startOfDay(day);
  const next = addDays(dayStart, 1);
  const blocks: TimedBlock<E>[] = [];
  for (const event of events) {
    const span = eventSpan(event);
    if (!span || span.allDay) continue;
    const touches = span.start < next && (span.end > dayStart || (span.end.getTime() === span.start.getTime() && span.start >= dayStart));
    if (!touches) continue;
    const before = span.start < dayStart;
    const after = span.end > next;
    const top = before ? 0 : wallMinutes(span.start);
    let bottom = span.end >= next ? DAY_MINUTES : wallMinutes(span.end);
    // A clock change can put the wall-clock end before the start within one day.
    if (bottom < top) bottom = top;
    bottom = Math.min(DAY_MINUTES, Math.max(bottom, top + MIN_HEIGHT));
    blocks.push({ event, top, bottom, column: 0, columns: 1, continues: { before, after } });
  }
  blocks.sort((a, b) => a.top - b.top || b.bottom - a.bottom || a.event.title.localeCompare(b.event.title));
  // Clusters of transitively overlapping blocks share their column count.
  let cluster: TimedBlock<E>[] = [];
  let clusterEnd = -1;
  const close = () => {
    const n = Math.max(1, ...cluster.map((b) => b.column + 1));
    for (const b of cluster) b.columns = n;
    cluster = [];
  };
  for (const b of blocks) {
    if (b.top >= clusterEnd && cluster.length > 0) close();
    const taken = new Set(cluster.filter((o) => o.bottom > b.top).map((o) => o.column));
    let c = 0;
    while (taken.has(c)) c++;
    b.column = c;
    cluster.push(b);
    clusterEnd = Math.max(clusterEnd, b.bottom);
  }
  if (cluster.length > 0) close();
  return blocks;
}

export interface AllDayBar<E extends CalendarEvent = CalendarEvent> {
  event: E;
  // Index of the first day in the row of days, and how many days it covers there.
  from: number;
  span: number;
  lane: number;
  continues: { before: boolean; after: boolean };
}

// The all-day events over a row of consecutive days as bars in lanes.
export function layoutAllDay<E extends CalendarEvent>(events: E[], days: Date[]): AllDayBar<E>[] {
  const rowStart = startOfDay(days[0]!);
  const rowEnd = addDays(startOfDay(days[days.length - 1]!), 1);
  const bars: AllDayBar<E>[] = [];
  for (const event of events) {
    const span = eventSpan(event);
    if (!span || !span.allDay || span.end <= rowStart || span.start >= rowEnd) continue;
    const from = Math.max(0, days.findIndex((d) => startOfDay(d).getTime() >= span.start.getTime()));
    let last = days.length - 1;
    while (last > 0 && startOfDay(days[last]!) >= span.end) last--;
    bars.push({ event, from, span: last - from + 1, lane: 0, continues: { before: span.start < rowStart, after: span.end > rowEnd } });
  }
  bars.sort((a, b) => a.from - b.from || b.span - a.span || a.event.title.localeCompare(b.event.title));
  const lanes: number[] = []; // the first free day index of each lane
  for (const bar of bars) {
    let lane = lanes.findIndex((free) => free <= bar.from);
    if (lane < 0) lane = lanes.length;
    lanes[lane] = bar.from + bar.span;
    bar.lane = lane;
  }
  return bars;
}

// The events that touch one day, all-day ones first, then by start.
export function eventsOfDay<E extends CalendarEvent>(events: E[], day: Date): E[] {
  const s = startOfDay(day);
  const e = addDays(s, 1);
  return events
    .map((ev) => ({ ev, span: eventSpan(ev) }))
    .filter(({ span }) => span && span.start < e && (span.end > s || (span.end.getTime() === span.start.getTime() && span.start >= s)))
    .sort((a, b) => Number(b.span!.allDay) - Number(a.span!.allDay) || a.span!.start.getTime() - b.span!.start.getTime())
    .map(({ ev }) => ev);
}
