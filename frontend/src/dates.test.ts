import { afterEach, describe, expect, it } from 'vitest';
import { dateTime, dayName, fixedDateTime, readDesktopTime, setDesktopTime, shortDate, timeOfDay } from './dates';

// Tuesday 24 December 2024, 14:05 local time: "now" in every case below.
const NOW = new Date(2024, 11, 24, 14, 5);
const at = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min);

afterEach(() => setDesktopTime(null));

describe('shortDate and dateTime', () => {
  // [desktop, the moment, the list's date, the moment's full date and time]. Where versions of the
  // locale data differ in punctuation alone (en-GB's comma after the weekday came and went), the
  // expected text is a pattern: what is ours to get right is the locale's order and the clock.
  const cases: [string, { locale: string; hour12: boolean }, Date, string, string | RegExp][] = [
    ['today, 24 h', { locale: 'en-US', hour12: false }, at(2024, 12, 24, 9, 5), '09:05', 'Today, 09:05'],
    ['today, 12 h', { locale: 'en-US', hour12: true }, at(2024, 12, 24, 21, 5), '9:05 PM', 'Today, 9:05 PM'],
    ['yesterday', { locale: 'en-US', hour12: true }, at(2024, 12, 23, 23, 59), 'Yesterday', 'Yesterday, 11:59 PM'],
    ['just after midnight is today', { locale: 'en-US', hour12: false }, at(2024, 12, 24, 0, 1), '00:01', 'Today, 00:01'],
    ['this year', { locale: 'en-US', hour12: false }, at(2024, 3, 1, 8, 0), 'Mar 1', 'Fri, Mar 1, 08:00'],
    ['another year', { locale: 'en-US', hour12: true }, at(2023, 12, 24, 8, 30), 'Dec 24, 2023', 'Sun, Dec 24, 2023, 8:30 AM'],
    ['a year ahead', { locale: 'en-US', hour12: false }, at(2025, 1, 2, 10, 0), 'Jan 2, 2025', 'Thu, Jan 2, 2025, 10:00'],
    ['another locale, 24 h', { locale: 'de-DE', hour12: false }, at(2023, 12, 24, 8, 30), '24. Dez. 2023', 'So., 24. Dez. 2023, 08:30'],
    ['another locale, 12 h', { locale: 'de-DE', hour12: true }, at(2024, 12, 24, 21, 5), '9:05 PM', 'Heute, 9:05 PM'],
    ['another locale, yesterday', { locale: 'en-GB', hour12: false }, at(2024, 12, 23, 7, 0), 'Yesterday', 'Yesterday, 07:00'],
    ['another locale, this year', { locale: 'en-GB', hour12: true }, at(2024, 3, 1, 20, 0), '1 Mar', /^Fri,? 1 Mar, 8:00 pm$/],
  ];
  it.each(cases)('%s', (_name, desktop, moment, list, full) => {
    setDesktopTime(desktop);
    expect(shortDate(moment, NOW)).toBe(list);
    if (typeof full === 'string') expect(dateTime(moment, NOW)).toBe(full);
    else expect(dateTime(moment, NOW)).toMatch(full);
  });

  it('follows a change of the desktop clock at once', () => {
    setDesktopTime({ locale: 'en-US', hour12: true });
    expect(timeOfDay(at(2024, 12, 24, 17, 45))).toBe('5:45 PM');
    setDesktopTime({ locale: 'en-US', hour12: false });
    expect(timeOfDay(at(2024, 12, 24, 17, 45))).toBe('17:45');
  });

  it('keeps the locale habit when the desktop names no clock', () => {
    setDesktopTime({ locale: 'en-US' });
    expect(timeOfDay(at(2024, 12, 24, 17, 45))).toBe('5:45 PM');
    setDesktopTime({ locale: 'en-GB' });
    expect(timeOfDay(at(2024, 12, 24, 17, 45))).toBe('17:45');
  });

  it('gives nothing for what is no date, and the text itself where a moment was meant', () => {
    expect(shortDate('not a date', NOW)).toBe('');
    expect(shortDate(null, NOW)).toBe('');
    expect(dateTime('sometime', NOW)).toBe('sometime');
    expect(timeOfDay(undefined)).toBe('');
  });
});

describe('readDesktopTime', () => {
  const style = (props: Record<string, string>) => ({ getPropertyValue: (name: string) => props[name] ?? '' });
  const cases: [string, Record<string, string>, { locale?: string; hour12?: boolean }][] = [
    ['both said', { '--desktop-clock': ' 12h', '--desktop-time-locale': ' en-GB' }, { locale: 'en-GB', hour12: true }],
    ['quoted locale', { '--desktop-clock': '24h', '--desktop-time-locale': '"de-DE"' }, { locale: 'de-DE', hour12: false }],
    ['nothing said', {}, { locale: undefined, hour12: undefined }],
    ['an unknown clock word', { '--desktop-clock': 'ampm' }, { locale: undefined, hour12: undefined }],
    ['a tag that is no locale', { '--desktop-time-locale': 'not a tag!' }, { locale: undefined, hour12: undefined }],
  ];
  it.each(cases)('%s', (_name, props, want) => {
    expect(readDesktopTime(style(props))).toEqual(want);
  });
});

// What stays written (a quote's date) has no word for today; a picker's day has.
describe('fixedDateTime and dayName', () => {
  it.each([
    ['today, written down', at(2024, 12, 24, 9, 5), 'Tue, Dec 24, 2024, 09:05', 'Today'],
    ['tomorrow', at(2024, 12, 25, 21, 0), 'Wed, Dec 25, 2024, 21:00', 'Tomorrow'],
    ['later this year', at(2024, 12, 30, 8, 0), 'Mon, Dec 30, 2024, 08:00', 'Mon, Dec 30'],
    ['next year', at(2025, 1, 3, 8, 0), 'Fri, Jan 3, 2025, 08:00', 'Fri, Jan 3, 2025'],
  ])('%s', (_name, moment, fixed, day) => {
    setDesktopTime({ locale: 'en-US', hour12: false });
    expect(fixedDateTime(moment)).toBe(fixed);
    expect(dayName(moment, NOW)).toBe(day);
  });

  it('keeps a text that is no date as it is', () => {
    expect(fixedDateTime('sometime')).toBe('sometime');
  });
});
