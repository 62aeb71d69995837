import { describe, expect, it } from 'vitest';
import { bands, fillPeriods, formatCount, linear, niceTicks, periodLabel, ringSlice, topAndRest } from './scale';
import type { VolumePoint } from '../../api/insights-commands';

describe('axis ticks', () => {
  it.each([
    [0, [0, 1]],
    [-3, [0, 1]],
    [NaN, [0, 1]],
    [1, [0, 1]],
    [3, [0, 1, 2, 3]],
    [7, [0, 2, 4, 6, 8]],
    [10, [0, 2, 4, 6, 8, 10]],
    [97, [0, 20, 40, 60, 80, 100]],
    [100_000, [0, 20_000, 40_000, 60_000, 80_000, 100_000]],
    [123_456, [0, 50_000, 100_000, 150_000]],
  ])('max %s gives %j', (max, ticks) => {
    expect(niceTicks(max)).toEqual(ticks);
  });

  it('always covers the largest value with whole, evenly spaced steps', () => {
    for (const max of [1, 2, 5, 9, 11, 19, 49, 51, 999, 1001, 65_535, 4_000_000_000]) {
      const ticks = niceTicks(max);
      expect(ticks[0]).toBe(0);
      expect(ticks[ticks.length - 1]).toBeGreaterThanOrEqual(max);
      expect(ticks.length).toBeLessThanOrEqual(16);
      const step = ticks[1] - ticks[0];
      expect(Number.isInteger(step)).toBe(true);
      ticks.forEach((t, i) => expect(t).toBe(i * step));
    }
  });
});

describe('scales', () => {
  it('maps values linearly and clamps those outside', () => {
    const y = linear(200, 100);
    expect([y(0), y(50), y(200), y(400), y(-5)]).toEqual([0, 25, 100, 100, 0]);
    expect(linear(0, 100)(10)).toBe(0);
  });

  it('splits the width into equal bands with gaps', () => {
    const b = bands(4, 400, 0.5);
    expect(b.width).toBe(50);
    expect([0, 1, 3].map(b.start)).toEqual([25, 125, 325]);
    expect(bands(0, 400).width).toBe(0);
  });
});

describe('labels', () => {
  it.each([
    [0, '0'],
    [950, '950'],
    [1200, '1.2k'],
    [34_000, '34k'],
    [100_000, '100k'],
    [1_500_000, '1.5M'],
  ])('%s reads %s', (n, text) => expect(formatCount(n)).toBe(text));

  it.each([
    ['2025-03', 'Mar 2025'],
    ['2025-03-01', '1 Mar'],
    ['2025-W09', 'W09 2025'],
    ['unknown', 'unknown'],
  ])('period %s reads %s', (p, text) => expect(periodLabel(p)).toBe(text));
});

const point = (period: string, inboxCount = 1): VolumePoint => ({
  period, inboxCount, sentCount: 0, otherCount: 0, inboxBytes: 0, sentBytes: 0, otherBytes: 0,
});

describe('periods without mail', () => {
  it('are filled in as zeros, across month and year ends', () => {
    const months = fillPeriods([point('2024-11', 3), point('2025-02', 5)], 'month');
    expect(months.map((p) => p.period)).toEqual(['2024-11', '2024-12', '2025-01', '2025-02']);
    expect(months.map((p) => p.inboxCount)).toEqual([3, 0, 0, 5]);

    const days = fillPeriods([point('2024-02-28'), point('2024-03-02')], 'day');
    expect(days.map((p) => p.period)).toEqual(['2024-02-28', '2024-02-29', '2024-03-01', '2024-03-02']);
  });

  it('know the last week of a year as SQLite numbers it (weeks from Monday, the days before week 00)', () => {
    // 2024 began on a Monday, so 31 December 2024 is in week 53; 2023 began on a Sunday, so its
    // last day is in week 52.
    expect(fillPeriods([point('2024-W52'), point('2025-W01')], 'week').map((p) => p.period)).toEqual([
      '2024-W52', '2024-W53', '2025-W00', '2025-W01',
    ]);
    expect(fillPeriods([point('2023-W51'), point('2024-W00')], 'week').map((p) => p.period)).toEqual([
      '2023-W51', '2023-W52', '2024-W00',
    ]);
  });

  it('leave keys of another form alone and never grow without bound', () => {
    expect(fillPeriods([point('x'), point('y')], 'month').map((p) => p.period)).toEqual(['x', 'y']);
    expect(fillPeriods([point('1000-01'), point('9999-01')], 'month', 50)).toHaveLength(51);
  });
});

describe('ring chart', () => {
  it('keeps the largest slices and sums the rest into one', () => {
    const rows = [
      { k: 'a', v: 1 }, { k: 'b', v: 9 }, { k: 'c', v: 4 }, { k: 'd', v: 2 },
    ];
    expect(topAndRest(rows, 2, (r) => r.v, (sum, n) => ({ k: `other ${n}`, v: sum }))).toEqual([
      { k: 'b', v: 9 }, { k: 'c', v: 4 }, { k: 'other 2', v: 3 },
    ]);
    expect(topAndRest(rows.slice(0, 2), 5, (r) => r.v, () => ({ k: '', v: 0 }))).toHaveLength(2);
  });

  it('draws a whole ring as an arc that does not collapse to nothing', () => {
    const d = ringSlice(50, 50, 40, 20, 0, 1);
    expect(d).toMatch(/^M 50\.000 10\.000 A 40 40 0 1 1 /);
    expect(d).not.toContain('NaN');
    expect(ringSlice(50, 50, 40, 20, 0, 0.25)).toContain('A 40 40 0 0 1 90.000 50.000');
  });
});
