// The grids in a zone with clock changes: Warsaw goes to summer time on 2027-03-28 (02:00 is
// skipped) and back on 2027-10-31 (02:00–03:00 comes twice).
(globalThis as unknown as { process: { env: Record<string, string> } }).process.env.TZ = 'Europe/Warsaw';
import { describe, expect, it } from 'vitest';
import type { CalendarEvent, EventTime } from '../api/calendar-commands';
import { dateText, eventSpan, eventsOfDay, layoutAllDay, layoutDay, monthGrid, parseDate, queryRange, weekDays } from './layout';

function ev(id: string, start: EventTime, end: EventTime, allDay = false): CalendarEvent {
  return {
    id, calendar_id: 'c', account_id: 'a', title: id, description: null, location: null, start, end, all_day: allDay,
    recurrence_rule: null, attendees: [], status: 'Confirmed', remote_id: null, remote_etag: null, updated_at: '',
  };
}
const at = (s: string): EventTime => ({ DateTime: s });
const on = (s: string): EventTime => ({ AllDay: s });
const day = (s: string) => parseDate(s)!;

describe('calendar grids', () => {
  it('runs weeks from Monday, also over the clock changes', () => {
    expect(weekDays(day('2027-03-31')).map(dateText)).toEqual(['2027-03-29', '2027-03-30', '2027-03-31', '2027-04-01', '2027-04-02', '2027-04-03', '2027-04-04']);
    const spring = weekDays(day('2027-03-28'));
    expect(spring.map(dateText)).toEqual(['2027-03-22', '2027-03-23', '2027-03-24', '2027-03-25', '2027-03-26', '2027-03-27', '2027-03-28']);
    expect(spring.every((d) => d.getHours() === 0)).toBe(true);
    const autumn = weekDays(day('2027-11-01'));
    expect(autumn.map(dateText)[0]).toBe('2027-11-01');
    expect(weekDays(day('2027-10-31')).every((d) => d.getHours() === 0)).toBe(true);
  });

  it('shows six weeks for a month, starting on the Monday on or before the first', () => {
    const g = monthGrid(day('2027-02-14'));
    expect(g).toHaveLength(6);
    expect(dateText(g[0]![0]!)).toBe('2027-02-01');
    expect(dateText(g[5]![6]!)).toBe('2027-03-14');
    expect(dateText(monthGrid(day('2027-10-05'))[0]![0]!)).toBe('2027-09-27');
  });

  it.each([
    // name, event, the day, expected [top, bottom, before, after] in wall-clock minutes
    ['an evening event', ev('a', at('2027-03-02T17:00:00Z'), at('2027-03-02T18:30:00Z')), '2027-03-02', [18 * 60, 19 * 60 + 30, false, false]],
    ['across midnight, first day', ev('b', at('2027-03-02T21:00:00Z'), at('2027-03-03T01:00:00Z')), '2027-03-02', [22 * 60, 1440, false, true]],
    ['across midnight, second day', ev('b', at('2027-03-02T21:00:00Z'), at('2027-03-03T01:00:00Z')), '2027-03-03', [0, 2 * 60, true, false]],
    ['over the skipped hour', ev('c', at('2027-03-28T00:00:00Z'), at('2027-03-28T02:00:00Z')), '2027-03-28', [60, 4 * 60, false, false]],
    ['in the repeated hour', ev('d', at('2027-10-31T00:30:00Z'), at('2027-10-31T01:30:00Z')), '2027-10-31', [2 * 60 + 30, 2 * 60 + 30 + 15, false, false]],
    ['a moment', ev('e', at('2027-03-02T09:00:00Z'), at('2027-03-02T09:00:00Z')), '2027-03-02', [10 * 60, 10 * 60 + 15, false, false]],
  ] as const)('places %s', (_name, event, on, [top, bottom, before, after]) => {
    const [b] = layoutDay([event], day(on));
    expect(b).toBeDefined();
    expect([b!.top, b!.bottom, b!.continues.before, b!.continues.after]).toEqual([top, bottom, before, after]);
  });

  it('keeps an event off the days it does not touch', () => {
    const e = ev('x', at('2027-03-02T21:00:00Z'), at('2027-03-02T23:00:00Z')); // 22:00–00:00 local
    expect(layoutDay([e], day('2027-03-02'))).toHaveLength(1);
    expect(layoutDay([e], day('2027-03-03'))).toHaveLength(0);
    expect(layoutDay([e], day('2027-03-01'))).toHaveLength(0);
    expect(eventsOfDay([e], day('2027-03-03'))).toEqual([]);
  });

  it('puts overlapping events side by side and lets a later free one take the full width', () => {
    const list = [
      ev('long', at('2027-03-02T08:00:00Z'), at('2027-03-02T11:00:00Z')),
      ev('mid', at('2027-03-02T09:00:00Z'), at('2027-03-02T10:00:00Z')),
      ev('late', at('2027-03-02T10:00:00Z'), at('2027-03-02T10:30:00Z')),
      ev('alone', at('2027-03-02T12:00:00Z'), at('2027-03-02T13:00:00Z')),
    ];
    const got = Object.fromEntries(layoutDay(list, day('2027-03-02')).map((b) => [b.event.id, [b.column, b.columns]]));
    expect(got).toEqual({ long: [0, 2], mid: [1, 2], late: [1, 2], alone: [0, 1] });
  });

  it('lays all-day events over the week with exclusive end dates, in lanes', () => {
    const days = weekDays(day('2027-03-24'));
    const bars = layoutAllDay(
      [
        ev('trip', on('2027-03-20'), on('2027-03-24'), true), // ends before Wednesday
        ev('one', on('2027-03-25'), on('2027-03-25'), true), // end not after start: one day
        ev('conf', on('2027-03-23'), on('2027-03-30'), true), // past Sunday (the clock change)
        ev('timed', at('2027-03-24T10:00:00Z'), at('2027-03-24T11:00:00Z')),
      ],
      days,
    );
    const got = Object.fromEntries(bars.map((b) => [b.event.id, [b.from, b.span, b.lane, b.continues.before, b.continues.after]]));
    expect(got).toEqual({ trip: [0, 2, 0, true, false], conf: [1, 6, 1, false, true], one: [3, 1, 0, false, false] });
  });

  it('reads the spans of both time forms and asks for a widened text range', () => {
    expect(eventSpan(ev('a', on('2027-10-31'), on('2027-11-01'), true))!.end.getTime() - day('2027-10-31').getTime()).toBe(25 * 3600e3);
    expect(eventSpan(ev('b', at('not a time'), at('2027-01-01T00:00:00Z')))).toBeNull();
    expect(queryRange(weekDays(day('2027-03-24')))).toEqual({ start: '2027-03-20', end: '2027-03-29' });
    // All-day first, then by start.
    const list = [ev('late', at('2027-03-02T15:00:00Z'), at('2027-03-02T16:00:00Z')), ev('early', at('2027-03-02T07:00:00Z'), at('2027-03-02T08:00:00Z')), ev('all', on('2027-03-02'), on('2027-03-03'), true)];
    expect(eventsOfDay(list, day('2027-03-02')).map((e) => e.id)).toEqual(['all', 'early', 'late']);
  });
});
