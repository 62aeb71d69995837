// Scales, ticks and labels for the statistics charts. Pure functions, so the charts stay thin.
import type { Granularity, VolumePoint } from '../../api/insights-commands';

// Tick values from 0 up to a "nice" top (1, 2 or 5 times a power of ten per step) that covers
// max. An empty chart (max 0) still gets an axis from 0 to 1.
export function niceTicks(max: number, wanted = 5): number[] {
  if (!Number.isFinite(max) || max <= 0) return [0, 1];
  const rough = max / Math.max(1, wanted);
  const power = 10 ** Math.floor(Math.log10(rough));
  const step = [1, 2, 5, 10].map((m) => m * power).find((s) => s >= rough) ?? 10 * power;
  // Whole-number data never needs fractional ticks.
  const whole = Math.max(1, step);
  const ticks: number[] = [];
  for (let v = 0; v < max + whole && ticks.length <= wanted * 3; v += whole) {
    ticks.push(v);
    if (v >= max) break;
  }
  return ticks;
}

// Maps [0, top] onto [0, length]; values outside are clamped so a bar never leaves the plot.
export function linear(top: number, length: number): (value: number) => number {
  if (top <= 0) return () => 0;
  return (value) => (Math.min(Math.max(value, 0), top) / top) * length;
}

// Positions of n equal bands over length, with a gap between them given as a fraction of a band.
export function bands(n: number, length: number, gap = 0.2): { start: (i: number) => number; width: number } {
  if (n <= 0) return { start: () => 0, width: 0 };
  const slot = length / n;
  return { start: (i) => i * slot + (slot * gap) / 2, width: slot * (1 - gap) };
}

// Short axis labels: 950, 1.2k, 34k, 1.5M.
export function formatCount(n: number): string {
  if (n < 1000) return String(Math.round(n));
  if (n < 1_000_000) return `${(n / 1000).toFixed(n < 10_000 ? 1 : 0).replace(/\.0$/, '')}k`;
  return `${(n / 1_000_000).toFixed(n < 10_000_000 ? 1 : 0).replace(/\.0$/, '')}M`;
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

// The period keys of the volume statistics: "2025-03-01" (day), "2025-W09" (week), "2025-03" (month).
export function periodLabel(period: string): string {
  let m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(period);
  if (m) return `${Number(m[3])} ${MONTHS[Number(m[2]) - 1] ?? m[2]}`;
  m = /^(\d{4})-W(\d{2})$/.exec(period);
  if (m) return `W${m[2]} ${m[1]}`;
  m = /^(\d{4})-(\d{2})$/.exec(period);
  if (m) return `${MONTHS[Number(m[2]) - 1] ?? m[2]} ${m[1]}`;
  return period;
}

function pad(n: number, width = 2): string {
  return String(n).padStart(width, '0');
}

// The key following a period key, or null for keys of another form.
function nextPeriod(period: string, granularity: Granularity): string | null {
  if (granularity === 'day') {
    const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(period);
    if (!m) return null;
    const d = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]) + 1));
    return `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`;
  }
  if (granularity === 'week') {
    const m = /^(\d{4})-W(\d{2})$/.exec(period);
    if (!m) return null;
    const year = Number(m[1]);
    const week = Number(m[2]);
    return week >= lastWeekOf(year) ? `${year + 1}-W00` : `${year}-W${pad(week + 1)}`;
  }
  const m = /^(\d{4})-(\d{2})$/.exec(period);
  if (!m) return null;
  const month = Number(m[2]);
  return month === 12 ? `${Number(m[1]) + 1}-01` : `${m[1]}-${pad(month + 1)}`;
}

// Weeks start on Monday and the days before the first Monday are week 00, so the last week's
// number is that of 31 December.
function lastWeekOf(year: number): number {
  const jan1 = new Date(Date.UTC(year, 0, 1)).getUTCDay();
  const firstMonday = ((8 - jan1) % 7) + 1; // day of January
  const dec31 = new Date(Date.UTC(year, 11, 31));
  const dayOfYear = Math.round((dec31.getTime() - Date.UTC(year, 0, 1)) / 86_400_000) + 1;
  return dayOfYear < firstMonday ? 0 : Math.floor((dayOfYear - firstMonday) / 7) + 1;
}

const EMPTY = { inboxCount: 0, sentCount: 0, otherCount: 0, inboxBytes: 0, sentBytes: 0, otherBytes: 0 };

// The back end leaves out periods without mail; a time axis needs them as zeros. Points come
// sorted by key; keys of an unexpected form are kept as they are. Bounded so a bad key cannot
// make the chart endless.
export function fillPeriods(points: VolumePoint[], granularity: Granularity, limit = 2000): VolumePoint[] {
  if (points.length < 2) return points;
  const out: VolumePoint[] = [points[0]];
  for (let i = 1; i < points.length; i++) {
    let next = nextPeriod(out[out.length - 1].period, granularity);
    while (next !== null && next < points[i].period && out.length < limit) {
      out.push({ period: next, ...EMPTY });
      next = nextPeriod(next, granularity);
    }
    out.push(points[i]);
  }
  return out;
}

// The largest n items by value and the rest summed into one entry, for the ring chart.
export function topAndRest<T>(items: T[], n: number, value: (t: T) => number, rest: (sum: number, count: number) => T): T[] {
  const sorted = [...items].sort((a, b) => value(b) - value(a));
  if (sorted.length <= n) return sorted;
  const tail = sorted.slice(n);
  return [...sorted.slice(0, n), rest(tail.reduce((s, t) => s + value(t), 0), tail.length)];
}

// The arc of one slice of a ring, as an SVG path, from fraction a to fraction b of the circle.
export function ringSlice(cx: number, cy: number, r: number, inner: number, a: number, b: number): string {
  // A full circle cannot be one arc; draw it just short of closing.
  const end = b - a >= 1 ? a + 0.99999 : b;
  const point = (f: number, radius: number) => {
    const angle = f * 2 * Math.PI - Math.PI / 2;
    return `${(cx + radius * Math.cos(angle)).toFixed(3)} ${(cy + radius * Math.sin(angle)).toFixed(3)}`;
  };
  const large = end - a > 0.5 ? 1 : 0;
  return [
    `M ${point(a, r)}`,
    `A ${r} ${r} 0 ${large} 1 ${point(end, r)}`,
    `L ${point(end, inner)}`,
    `A ${inner} ${inner} 0 ${large} 0 ${point(a, inner)}`,
    'Z',
  ].join(' ');
}
