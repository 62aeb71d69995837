// Every date and time the interface shows, in one place: the list, the reader, search results,
// threads, triage, the calendar and the other screens use these, so a date reads the same
// everywhere. Dates carry their year whenever it is not this year; times follow the desktop's
// locale and its 12/24-hour choice, which the window hands to the page (see desktopTime).

export interface DesktopTime {
  // A BCP 47 tag of the desktop's time locale ("en-GB"); undefined leaves the engine's default.
  locale?: string;
  // The desktop's clock: true for 12-hour, false for 24-hour; undefined follows the locale.
  hour12?: boolean;
}

// What the window says of the desktop, as custom properties of the document's root (a style
// sheet of the shell's own): --desktop-clock is 12h or 24h, --desktop-time-locale a BCP 47 tag.
// Either may be missing (the desktop did not say); the locale's own habit then holds.
export function readDesktopTime(style: Pick<CSSStyleDeclaration, 'getPropertyValue'>): DesktopTime {
  const prop = (name: string) => style.getPropertyValue(name).trim().replace(/^["']|["']$/g, '');
  const clock = prop('--desktop-clock');
  const tag = prop('--desktop-time-locale');
  let locale: string | undefined;
  try {
    locale = tag && Intl.DateTimeFormat.supportedLocalesOf([tag]).length > 0 ? tag : undefined;
  } catch {
    locale = undefined; // not a well-formed tag
  }
  return { locale, hour12: clock === '12h' ? true : clock === '24h' ? false : undefined };
}

let current: DesktopTime | null = null;
const formats = new Map<string, Intl.DateTimeFormat>();
let relative: Intl.RelativeTimeFormat | null = null;

function desktop(): DesktopTime {
  if (current === null) {
    current = typeof document === 'undefined' ? {} : readDesktopTime(getComputedStyle(document.documentElement));
  }
  return current;
}

// Sets what the desktop says (tests, and a page that read it anew); null reads the page again
// at the next use.
export function setDesktopTime(time: DesktopTime | null): void {
  current = time;
  formats.clear();
  relative = null;
}

const watchers = new Set<() => void>();

// The desktop's clock or locale changed (the shell has updated its style sheet): reads them
// again and redraws whatever shows a date.
export function desktopTimeChanged(): void {
  const fresh = typeof document === 'undefined' ? {} : readDesktopTime(getComputedStyle(document.documentElement));
  if (current !== null && fresh.locale === current.locale && fresh.hour12 === current.hour12) return;
  setDesktopTime(fresh);
  for (const w of [...watchers]) w();
}

// Calls `w` after each change of the desktop's clock or locale, until the returned function is
// called (use-desktop-time.ts redraws components with it).
export function watchDesktopTime(w: () => void): () => void {
  watchers.add(w);
  return () => void watchers.delete(w);
}

// Read again when the window comes back to the front as well, in case a change was missed.
if (typeof window !== 'undefined') {
  window.addEventListener('focus', () => {
    if (current !== null) desktopTimeChanged();
  });
}

// A formatter for these fields in the desktop's locale, with its clock for any time of day. Made
// once each: a formatter is costly to build (the first of a start some 5 to 10 ms), and a fling
// through the list formats dozens of dates a frame.
export function dateFormat(options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = JSON.stringify(options);
  let f = formats.get(key);
  if (!f) {
    const { locale } = desktop();
    const clock: Intl.DateTimeFormatOptions =
      options.hour === undefined
        ? {}
        : twelveHour()
          ? { hourCycle: 'h12' }
          // "09:05", not "9:05": a 24-hour time keeps its two digits.
          : { hourCycle: 'h23', hour: '2-digit' };
    f = new Intl.DateTimeFormat(locale, { ...options, ...clock });
    formats.set(key, f);
  }
  return f;
}

// The desktop's choice, or else the locale's own habit.
function twelveHour(): boolean {
  const { locale, hour12 } = desktop();
  if (hour12 !== undefined) return hour12;
  const cycle = (new Intl.DateTimeFormat(locale, { hour: 'numeric' }).resolvedOptions() as { hourCycle?: string }).hourCycle;
  return cycle === 'h11' || cycle === 'h12';
}

const TIME: Intl.DateTimeFormatOptions = { hour: 'numeric', minute: '2-digit' };
const DAY: Intl.DateTimeFormatOptions = { month: 'short', day: 'numeric' };
const DAY_YEAR: Intl.DateTimeFormatOptions = { month: 'short', day: 'numeric', year: 'numeric' };
const FULL: Intl.DateTimeFormatOptions = { weekday: 'short', month: 'short', day: 'numeric', ...TIME };
const FULL_YEAR: Intl.DateTimeFormatOptions = { ...FULL, year: 'numeric' };
const WEEKDAY: Intl.DateTimeFormatOptions = { weekday: 'short', month: 'short', day: 'numeric' };
const WEEKDAY_YEAR: Intl.DateTimeFormatOptions = { ...WEEKDAY, year: 'numeric' };

function parse(value: Date | string | null | undefined): Date | null {
  if (value === null || value === undefined || value === '') return null;
  const d = value instanceof Date ? value : new Date(value);
  return Number.isNaN(d.getTime()) ? null : d;
}

// Whole local days from `now`'s day to `d`'s: 0 today, -1 yesterday, 1 tomorrow.
function dayOffset(d: Date, now: Date): number {
  const day = (x: Date) => Date.UTC(x.getFullYear(), x.getMonth(), x.getDate());
  return Math.round((day(d) - day(now)) / 86_400_000);
}

// "Yesterday", "Today", "Tomorrow" in the desktop's language.
function dayWord(offset: number): string {
  relative ??= new Intl.RelativeTimeFormat(desktop().locale, { numeric: 'auto' });
  const word = relative.format(offset, 'day');
  return word.charAt(0).toLocaleUpperCase(desktop().locale) + word.slice(1);
}

// The time of day alone: "14:05" or "2:05 PM".
export function timeOfDay(value: Date | string | null | undefined): string {
  const d = parse(value);
  return d ? dateFormat(TIME).format(d) : '';
}

// The date in a list (messages, search results, threads, triage): the time for today,
// "Yesterday", "Dec 24" this year, "Dec 24, 2024" another year. A text that is no date gives ''.
export function shortDate(value: Date | string | null | undefined, now = new Date()): string {
  const d = parse(value);
  if (!d) return '';
  const offset = dayOffset(d, now);
  if (offset === 0) return dateFormat(TIME).format(d);
  if (offset === -1) return dayWord(-1);
  return dateFormat(d.getFullYear() === now.getFullYear() ? DAY : DAY_YEAR).format(d);
}

// A date with its time, where one moment is the point (the reader's header, a snooze, a send):
// "Today, 14:05", "Yesterday, 2:05 PM", "Tue, Dec 24, 14:05", "Tue, Dec 24, 2024, 14:05". A text
// that is no date is shown as it is.
export function dateTime(value: Date | string | null | undefined, now = new Date()): string {
  const d = parse(value);
  if (!d) return typeof value === 'string' ? value : '';
  const offset = dayOffset(d, now);
  if (Math.abs(offset) <= 1) return `${dayWord(offset)}, ${dateFormat(TIME).format(d)}`;
  return dateFormat(d.getFullYear() === now.getFullYear() ? FULL : FULL_YEAR).format(d);
}

// A moment written into a message to stay there (a reply's "On … wrote:", a forward's header):
// the full form with its year, never a word that is true only today ("Yesterday").
// "Thu, Dec 17, 2026, 8:00 AM". A text that is no date is kept as it is.
export function fixedDateTime(value: Date | string | null | undefined): string {
  const d = parse(value);
  if (!d) return typeof value === 'string' ? value : '';
  return dateFormat(FULL_YEAR).format(d);
}

// A day to choose (a picker's): "Today", "Tomorrow", "Tue, Dec 29", "Fri, Jan 1, 2027".
export function dayName(value: Date | string | null | undefined, now = new Date()): string {
  const d = parse(value);
  if (!d) return '';
  const offset = dayOffset(d, now);
  if (offset === 0 || offset === 1) return dayWord(offset);
  return dateFormat(d.getFullYear() === now.getFullYear() ? WEEKDAY : WEEKDAY_YEAR).format(d);
}

// A date as a datetime-local field writes it, in local time: "2024-12-24T09:00".
export function localInputValue(d: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}
