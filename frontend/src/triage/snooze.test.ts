(globalThis as unknown as { process: { env: Record<string, string> } }).process.env.TZ = 'Europe/Warsaw';
import { describe, expect, it } from 'vitest';
import type { SnoozeDuration } from '../api/triage-commands';
import { snoozeWakeTime } from './snooze';

const local = (y: number, mo: number, d: number, h: number, mi = 0) => new Date(y, mo - 1, d, h, mi);
// 2027-03-26 is a Friday; the clocks go forward in the night to Sunday the 28th.
const FRI = local(2027, 3, 26, 19, 30);

describe('snooze wake times', () => {
  it.each([
    ['5m', FRI, local(2027, 3, 26, 19, 35)],
    ['4h', FRI, local(2027, 3, 26, 23, 30)],
    ['evening', local(2027, 3, 26, 9, 0), local(2027, 3, 26, 18)],
    ['evening', FRI, local(2027, 3, 27, 18)],
    ['tomorrow', FRI, local(2027, 3, 27, 8)],
    ['3d', FRI, local(2027, 3, 29, 8)],
    ['weekend', FRI, local(2027, 3, 27, 9)],
    ['weekend', local(2027, 3, 27, 10), local(2027, 4, 3, 9)],
    ['weekend', local(2027, 3, 28, 10), local(2027, 4, 3, 9)],
    ['next_week', FRI, local(2027, 3, 29, 8)],
    ['next_week', local(2027, 3, 29, 7), local(2027, 4, 5, 8)],
  ] as [SnoozeDuration, Date, Date][])('%s from %s', (d, now, want) => {
    const got = snoozeWakeTime(d, now);
    expect([got.getDate(), got.getHours(), got.getMinutes()]).toEqual([want.getDate(), want.getHours(), want.getMinutes()]);
  });

  it('counts hours as elapsed time over the clock change', () => {
    const got = snoozeWakeTime('2h', local(2027, 3, 28, 1, 30));
    expect(got.getHours()).toBe(4); // 01:30 + 2 h real time is 04:30 summer time
  });
});
