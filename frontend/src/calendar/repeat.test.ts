// The dialog's repetition and the rules other programs write, read in the event's zone.
(globalThis as unknown as { process: { env: Record<string, string> } }).process.env.TZ = 'Europe/Warsaw';
import { describe, expect, it } from 'vitest';
import { describeRepeat, readRule, repeatProblem, ruleOf } from './repeat';
import type { Repeat } from './repeat';
import { fromWallTime, wallTime } from './zones';

const tuesday = new Date(2024, 2, 5);
const names: Record<string, string> = { MO: 'Monday', TU: 'Tuesday', WE: 'Wednesday', TH: 'Thursday', FR: 'Friday', SA: 'Saturday', SU: 'Sunday' };
const describe_ = (r: Repeat) => describeRepeat(r, (d) => names[d]!, (iso) => iso);

describe('repetition', () => {
  it.each([
    ['weekly on two days, counted', 'RRULE:FREQ=WEEKLY;BYDAY=TU,TH;COUNT=20', 'simple', 'FREQ=WEEKLY;BYDAY=TU,TH;COUNT=20', 'Every week on Tuesday and Thursday, 20 times'],
    ['the days in the week’s order', 'FREQ=WEEKLY;BYDAY=FR,MO,WE', 'simple', 'FREQ=WEEKLY;BYDAY=MO,WE,FR', 'Every week on Monday, Wednesday and Friday'],
    ['weekly without days: the start’s', 'FREQ=WEEKLY', 'simple', 'FREQ=WEEKLY;BYDAY=TU', 'Every week on Tuesday'],
    ['every other day until a UTC time, which is the day before in New York', 'FREQ=DAILY;INTERVAL=2;UNTIL=20240501T035959Z', 'simple', 'FREQ=DAILY;INTERVAL=2;UNTIL=20240430', 'Every 2 days, until 2024-04-30'],
    ['an UNTIL date', 'FREQ=MONTHLY;UNTIL=20241231', 'simple', 'FREQ=MONTHLY;UNTIL=20241231', 'Every month, until 2024-12-31'],
    ['yearly, once', 'FREQ=YEARLY;COUNT=1', 'simple', 'FREQ=YEARLY;COUNT=1', 'Every year, 1 time'],
    ['the second Tuesday of each month is kept as written', 'FREQ=MONTHLY;BYDAY=2TU', 'custom', 'FREQ=MONTHLY;BYDAY=2TU', 'Repeats as another program set it (FREQ=MONTHLY;BYDAY=2TU)'],
    ['a set position is kept', 'FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1', 'custom', 'FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1', 'Repeats as another program set it (FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1)'],
    ['hourly is kept', 'FREQ=HOURLY;COUNT=3', 'custom', 'FREQ=HOURLY;COUNT=3', 'Repeats as another program set it (FREQ=HOURLY;COUNT=3)'],
  ])('reads %s', (_name, rule, kind, written, words) => {
    const r = readRule(rule, tuesday, 'America/New_York');
    expect(r.kind).toBe(kind);
    expect(ruleOf(r)).toBe(written);
    expect(describe_(r)).toBe(words);
  });

  it('is none without a rule, and each form refuses what it cannot send', () => {
    const none = readRule(null, tuesday);
    expect(none.kind).toBe('none');
    expect(ruleOf(none)).toBeNull();
    expect(describe_(none)).toBe('Does not repeat');
    const weekly: Repeat = { ...none, kind: 'simple', freq: 'WEEKLY' };
    expect(repeatProblem(weekly, '2024-03-05')).toBeNull();
    expect(repeatProblem({ ...weekly, days: [] }, '2024-03-05')).toBe('calendar.repeat.noDays');
    expect(repeatProblem({ ...weekly, interval: 0 }, '2024-03-05')).toBe('calendar.repeat.badInterval');
    expect(repeatProblem({ ...weekly, ends: 'count', count: 0 }, '2024-03-05')).toBe('calendar.repeat.badCount');
    expect(repeatProblem({ ...weekly, ends: 'until', until: '2024-03-04' }, '2024-03-05')).toBe('calendar.repeat.badUntil');
    expect(repeatProblem({ ...weekly, ends: 'until', until: '2024-03-05' }, '2024-03-05')).toBeNull();
  });
});

describe('wall-clock times in a zone', () => {
  it.each([
    ['New York in winter', '2024-03-05T14:00', 'America/New_York', '2024-03-05T19:00:00.000Z'],
    ['New York after its clock change', '2024-03-12T14:00', 'America/New_York', '2024-03-12T18:00:00.000Z'],
    ['Warsaw an hour before it skips 02:00', '2027-03-28T01:30', 'Europe/Warsaw', '2027-03-28T00:30:00.000Z'],
    ['the skipped hour reads as the hour after it', '2027-03-28T02:30', 'Europe/Warsaw', '2027-03-28T01:30:00.000Z'],
    ['Kolkata, half an hour off', '2024-07-01T09:00', 'Asia/Kolkata', '2024-07-01T03:30:00.000Z'],
    ['UTC', '2024-07-01T09:00', 'UTC', '2024-07-01T09:00:00.000Z'],
  ])('%s', (_name, wall, zone, instant) => {
    expect(fromWallTime(wall, zone)!.toISOString()).toBe(instant);
    if (!_name.startsWith('the skipped')) expect(wallTime(new Date(instant), zone)).toBe(wall);
  });

  it('refuses a text that is no time', () => {
    expect(fromWallTime('soon', 'UTC')).toBeNull();
  });
});
