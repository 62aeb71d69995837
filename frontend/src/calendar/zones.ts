// Wall-clock times in a named zone (IANA), for the event dialog: an event's times are shown and
// read in the event's own zone, whatever zone the window is in.

// The window's zone, as the engine names it.
export function localZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
  } catch {
    return 'UTC';
  }
}

// Whether the engine knows the zone.
export function isKnownZone(zone: string): boolean {
  try {
    new Intl.DateTimeFormat('en-US', { timeZone: zone });
    return true;
  } catch {
    return false;
  }
}

// The zone names to choose from: the engine's list with `also` (the event's and the window's
// own), sorted, each once.
export function zoneNames(also: string[]): string[] {
  const intl = Intl as unknown as { supportedValuesOf?: (key: string) => string[] };
  let names: string[] = [];
  try {
    names = intl.supportedValuesOf ? intl.supportedValuesOf('timeZone') : [];
  } catch {
    names = [];
  }
  return [...new Set(['UTC', ...names, ...also.filter((z) => z && isKnownZone(z))])].sort((a, b) => (a === 'UTC' ? -1 : b === 'UTC' ? 1 : a.localeCompare(b)));
}

const formats = new Map<string, Intl.DateTimeFormat>();

// A zone the engine does not know is read as UTC (the dialog offers only known ones).
function partsIn(ms: number, zone: string): number[] {
  let f = formats.get(zone);
  if (!f) {
    const options: Intl.DateTimeFormatOptions = { hourCycle: 'h23', year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: 'numeric', second: 'numeric' };
    f = isKnownZone(zone) ? new Intl.DateTimeFormat('en-US', { ...options, timeZone: zone }) : new Intl.DateTimeFormat('en-US', { ...options, timeZone: 'UTC' });
    formats.set(zone, f);
  }
  const parts = f.formatToParts(new Date(ms));
  const get = (type: string) => Number(parts.find((p) => p.type === type)?.value ?? 0);
  // Some engines write midnight as 24 even in the 23-hour cycle.
  return [get('year'), get('month'), get('day'), get('hour') % 24, get('minute'), get('second')];
}

// The zone's distance from UTC at an instant, in milliseconds.
function offsetAt(ms: number, zone: string): number {
  const [y, mo, d, h, mi, s] = partsIn(ms, zone);
  return Date.UTC(y!, mo! - 1, d!, h!, mi!, s!) - Math.floor(ms / 1000) * 1000;
}

// "YYYY-MM-DDTHH:MM" of an instant in the zone.
export function wallTime(d: Date, zone: string): string {
  const [y, mo, day, h, mi] = partsIn(d.getTime(), zone);
  const p = (n: number) => String(n).padStart(2, '0');
  return `${String(y).padStart(4, '0')}-${p(mo!)}-${p(day!)}T${p(h!)}:${p(mi!)}`;
}

// The instant a wall-clock time ("YYYY-MM-DDTHH:MM") in the zone stands for; null for another
// text. A time the clock skips reads as the time that far past the change, as the server reads
// it.
export function fromWallTime(text: string, zone: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})/.exec(text);
  if (!m) return null;
  const asUtc = Date.UTC(+m[1]!, +m[2]! - 1, +m[3]!, +m[4]!, +m[5]!);
  const first = offsetAt(asUtc, zone);
  let t = asUtc - first;
  const second = offsetAt(t, zone);
  if (second !== first) t = asUtc - second;
  return new Date(t);
}
