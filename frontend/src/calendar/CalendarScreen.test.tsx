(globalThis as unknown as { process: { env: Record<string, string> } }).process.env.TZ = 'Europe/Warsaw';
import { afterEach, describe, expect, it } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { FakeBridge } from '../bridge/fake';
import type { CalendarEvent, EventOccurrence } from '../api/calendar-commands';
import { ACCOUNT, context } from '../triage/testing';
import { CalendarScreen, EventFields, WEEK_OPENING_SCROLL, eventUpdate, formTimes, inkFor, withStart } from './CalendarScreen';
import { setDesktopTime } from '../dates';

const CAL = { id: 'cal1', account_id: ACCOUNT.id, name: 'Team', color: '#102030', is_primary: true, is_writable: true, remote_id: null, visible: true };
const meeting: CalendarEvent = {
  id: 'ev1', calendar_id: 'cal1', account_id: ACCOUNT.id, title: 'Stand-up', description: null, location: 'Room 4',
  start: { DateTime: '2027-03-02T08:00:00Z' }, end: { DateTime: '2027-03-02T08:30:00Z' }, all_day: false,
  recurrence_rule: null, attendees: [], status: 'Confirmed', remote_id: null, remote_etag: null, updated_at: '',
};

// A weekly series from New York (14:00 there is 20:00 in Warsaw), as the back end lists it: one
// record for each occurrence in the range, each with the series' own first times.
const series = (start: string, end: string): EventOccurrence => ({
  ...meeting, id: 'ser', title: 'Planning', location: null, start: { DateTime: start }, end: { DateTime: end },
  recurrence_rule: 'RRULE:FREQ=WEEKLY;BYDAY=TU,TH;COUNT=6', time_zone: 'America/New_York',
  series_start: { DateTime: '2027-03-02T19:00:00Z' }, series_end: { DateTime: '2027-03-02T20:00:00Z' },
});
const planning = [series('2027-03-02T19:00:00Z', '2027-03-02T20:00:00Z'), series('2027-03-04T19:00:00Z', '2027-03-04T20:00:00Z'), series('2027-03-09T19:00:00Z', '2027-03-09T20:00:00Z')];

function bridge(events: EventOccurrence[] = [meeting]) {
  return new FakeBridge()
    .on('list_accounts', () => [{ ...ACCOUNT, calendar_config: { CalDav: { url: 'https://dav.example/ada/' } } }])
    .on('list_calendars', () => [CAL])
    .on('list_calendar_events', () => events);
}

// Whole screens in jsdom: slow on a loaded machine, so a longer bound than the default.
describe('calendar screen', { timeout: 15_000 }, () => {
  afterEach(() => {
    window.localStorage.clear();
    setDesktopTime(null);
  });
  it('creates an event from an hour of the week view, in the window\'s zone', async () => {
    const b = bridge().on('create_calendar_event', (a) => ({ ...meeting, id: 'new', ...(a.event as object) }));
    const { ctx } = context(b);
    render(<CalendarScreen ctx={ctx} initialDate={new Date(2027, 2, 3)} />);
    expect(await screen.findByText('Stand-up')).toBeTruthy();
    expect(b.callsOf('list_calendar_events')[0]!.args).toEqual({ start: '2027-02-27', end: '2027-03-08' });
    // The keyboard reaches the hour too: from the tab stop (Monday 09:00) three days right,
    // five hours down.
    const stop = document.querySelector('.cal-slot[tabindex="0"]') as HTMLElement;
    expect(stop.dataset.slot).toBe('2027-03-01T09');
    stop.focus();
    for (const key of ['ArrowRight', 'ArrowRight', 'ArrowRight', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowLeft'])
      fireEvent.keyDown(document.activeElement!, { key });
    const slot = document.activeElement as HTMLElement;
    expect(slot.dataset.slot).toBe('2027-03-03T14');
    expect(document.querySelectorAll('.cal-slot[tabindex="0"]')).toHaveLength(1);
    fireEvent.keyDown(slot, { key: 'ArrowRight' });
    fireEvent.click(document.activeElement!);
    // Role and label queries are slow over a whole week of hour buttons: ids and texts here.
    await waitFor(() => expect(document.getElementById('cal-ev-title')).toBeTruthy());
    fireEvent.input(document.getElementById('cal-ev-title')!, { target: { value: 'Review' } });
    fireEvent.click(screen.getByText('Save'));
    await waitFor(() => expect(b.callsOf('create_calendar_event')).toHaveLength(1));
    expect(b.callsOf('create_calendar_event')[0]!.args).toEqual({
      calendarId: 'cal1',
      // Written in the window's zone, so that it keeps its wall-clock time.
      event: { calendar_id: 'cal1', title: 'Review', description: null, location: null, start: { DateTime: '2027-03-04T13:00:00Z' }, end: { DateTime: '2027-03-04T14:00:00Z' }, all_day: false, time_zone: 'Europe/Warsaw' },
    });
    // The grid is read again after the save.
    await waitFor(() => expect(b.callsOf('list_calendar_events').length).toBeGreaterThan(1));
  });

  it('hides a calendar at once and shows it again when the back end refuses', async () => {
    const b = bridge().on('toggle_calendar_visible', () => {
      throw new Error('not found');
    });
    const { ctx } = context(b);
    render(<CalendarScreen ctx={ctx} initialDate={new Date(2027, 2, 3)} />);
    await screen.findByText('Stand-up');
    fireEvent.click(document.querySelector('.cal-cals input[type="checkbox"]')!);
    expect(screen.queryByText('Stand-up')).toBeNull();
    expect(await screen.findByText('not found')).toBeTruthy();
    expect(screen.getByText('Stand-up')).toBeTruthy();
    expect(b.callsOf('toggle_calendar_visible')[0]!.args).toEqual({ calendarId: 'cal1', visible: false });
  });

  it('edits only what changed, deletes after asking, and shows the month', async () => {
    const b = bridge().on('update_calendar_event', () => meeting).on('delete_calendar_event', () => null);
    const { ctx } = context(b);
    render(<CalendarScreen ctx={ctx} initialDate={new Date(2027, 2, 3)} initialMode="month" />);
    fireEvent.click(await screen.findByText(/Stand-up/));
    fireEvent.input(document.getElementById('cal-ev-where')!, { target: { value: '' } });
    fireEvent.click(screen.getByText('Save'));
    await waitFor(() => expect(b.callsOf('update_calendar_event')).toHaveLength(1));
    expect(b.callsOf('update_calendar_event')[0]!.args).toEqual({ eventId: 'ev1', update: { location: null } });
    fireEvent.click(await screen.findByText(/Stand-up/));
    fireEvent.click(screen.getByText('Delete'));
    expect(b.callsOf('delete_calendar_event')).toHaveLength(0);
    fireEvent.click(screen.getByText('Delete this event'));
    await waitFor(() => expect(b.callsOf('delete_calendar_event')[0]!.args).toEqual({ eventId: 'ev1' }));
  });

  it('opens on the view last chosen, on the working day, with the desktop clock', async () => {
    setDesktopTime({ locale: 'en-US', hour12: true });
    const { ctx } = context(bridge());
    const first = render(<CalendarScreen ctx={ctx} initialDate={new Date(2027, 2, 3)} />);
    await screen.findByText('Stand-up');
    // The week scrolls to the working day; its hours and events say their times as 12-hour ones.
    expect(document.querySelector<HTMLElement>('.cal-week-scroll')!.scrollTop).toBe(WEEK_OPENING_SCROLL);
    const hours = [...document.querySelectorAll('.cal-hours span')].map((e) => e.textContent);
    expect(hours.slice(8, 10)).toEqual(['8:00 AM', '9:00 AM']);
    expect(hours[13]).toBe('1:00 PM');
    // 08:00 UTC is 09:00 in Warsaw.
    expect(document.querySelector('[data-event-id="ev1"]')!.textContent).toContain('9:00 AM');
    fireEvent.click(screen.getByRole('tab', { name: 'Month' }));
    await waitFor(() => expect(document.querySelector('.cal-month')).toBeTruthy());
    first.unmount();

    // Shown again (the screen left and came back, or the program started anew): the month.
    render(<CalendarScreen ctx={ctx} initialDate={new Date(2027, 2, 3)} />);
    expect(await screen.findByRole('tab', { name: 'Month', selected: true })).toBeTruthy();
    expect(document.querySelector('.cal-week')).toBeNull();
    expect(document.querySelector('[data-event-id="ev1"]')!.textContent).toContain('9:00 AM');
  });

  it('shows each occurrence of a repeating event and edits the whole series, saying so', async () => {
    const b = bridge(planning).on('update_calendar_event', () => planning[0]).on('delete_calendar_event', () => null);
    const { ctx } = context(b);
    render(<CalendarScreen ctx={ctx} initialDate={new Date(2027, 2, 3)} />);
    await waitFor(() => expect(document.querySelectorAll('.cal-event[data-event-id="ser"]')).toHaveLength(2));
    const days = [...document.querySelectorAll('.cal-event[data-event-id="ser"]')].map((e) => e.closest('.cal-daycol')!.getAttribute('data-day'));
    expect(days).toEqual(['2027-03-02', '2027-03-04']);
    fireEvent.click(screen.getByRole('tab', { name: 'Month' }));
    await waitFor(() => expect(document.querySelectorAll('.cal-chip[data-event-id="ser"]')).toHaveLength(3));
    expect([...document.querySelectorAll('.cal-chip[data-event-id="ser"]')].map((e) => e.closest('.cal-cell')!.getAttribute('data-day'))).toEqual(['2027-03-02', '2027-03-04', '2027-03-09']);

    // The Thursday opens the series: its own first start, in its own zone, and how it repeats.
    fireEvent.click(document.querySelectorAll('.cal-chip[data-event-id="ser"]')[1]!);
    expect(await screen.findByRole('heading', { name: 'Edit repeating event' })).toBeTruthy();
    expect(document.getElementById('cal-ev-series')!.textContent).toContain('Thursday, March 4');
    expect((document.getElementById('cal-ev-start') as HTMLInputElement).value).toBe('2027-03-02T14:00');
    expect((document.getElementById('cal-ev-end') as HTMLInputElement).value).toBe('2027-03-02T15:00');
    expect((document.getElementById('cal-ev-zone') as HTMLSelectElement).value).toBe('America/New_York');
    expect(document.getElementById('cal-ev-elsewhere')!.textContent).toContain('(Europe/Warsaw)');
    expect((document.getElementById('cal-ev-repeat') as HTMLSelectElement).value).toBe('WEEKLY');
    expect(document.getElementById('cal-ev-repeat-summary')!.textContent).toBe('Every week on Tuesday and Thursday, 6 times');
    const checked = [...document.querySelectorAll<HTMLInputElement>('.cal-days input')].filter((i) => i.checked).map((i) => i.dataset.day);
    expect(checked).toEqual(['TU', 'TH']);

    fireEvent.input(document.getElementById('cal-ev-count')!, { target: { value: '8' } });
    fireEvent.input(document.getElementById('cal-ev-title')!, { target: { value: 'Planning, all hands' } });
    fireEvent.click(screen.getByText('Save'));
    await waitFor(() => expect(b.callsOf('update_calendar_event')).toHaveLength(1));
    expect(b.callsOf('update_calendar_event')[0]!.args).toEqual({ eventId: 'ser', update: { title: 'Planning, all hands', recurrence_rule: 'FREQ=WEEKLY;BYDAY=TU,TH;COUNT=8' } });

    fireEvent.click((await screen.findAllByText(/Planning/))[0]!);
    fireEvent.click(await screen.findByText('Delete'));
    fireEvent.click(screen.getByText('Delete every occurrence'));
    await waitFor(() => expect(b.callsOf('delete_calendar_event')[0]!.args).toEqual({ eventId: 'ser' }));
  });

  it('opens an event in a zone only its own program names at the window\'s times, and keeps that zone', async () => {
    const outlook: EventOccurrence = { ...meeting, id: 'ms', title: 'Budget', time_zone: 'Eastern Standard Time' };
    const b = bridge([outlook]).on('update_calendar_event', () => outlook);
    const { ctx } = context(b);
    render(<CalendarScreen ctx={ctx} initialDate={new Date(2027, 2, 3)} />);
    fireEvent.click(await screen.findByText('Budget'));
    await waitFor(() => expect(document.getElementById('cal-ev-start')).toBeTruthy());
    // 08:00 UTC is 09:00 in Warsaw.
    expect((document.getElementById('cal-ev-start') as HTMLInputElement).value).toBe('2027-03-02T09:00');
    expect((document.getElementById('cal-ev-zone') as HTMLSelectElement).value).toBe('Europe/Warsaw');
    fireEvent.input(document.getElementById('cal-ev-start')!, { target: { value: '2027-03-02T10:00' } });
    fireEvent.click(screen.getByText('Save'));
    await waitFor(() => expect(b.callsOf('update_calendar_event')).toHaveLength(1));
    expect(b.callsOf('update_calendar_event')[0]!.args).toEqual({ eventId: 'ms', update: { start: { DateTime: '2027-03-02T09:00:00Z' }, end: { DateTime: '2027-03-02T09:30:00Z' } } });
  });

  it('makes a repeating event in another zone, the end following the start', async () => {
    const b = bridge([]).on('create_calendar_event', (a) => ({ ...meeting, id: 'new', ...(a.event as object) }));
    const { ctx } = context(b);
    render(<CalendarScreen ctx={ctx} initialDate={new Date(2027, 2, 3)} />);
    await waitFor(() => expect(document.querySelector('.cal-slot[data-slot="2027-03-01T10"]')).toBeTruthy());
    fireEvent.click(document.querySelector('.cal-slot[data-slot="2027-03-01T10"]')!);
    await waitFor(() => expect(document.getElementById('cal-ev-title')).toBeTruthy());
    expect((document.getElementById('cal-ev-zone') as HTMLSelectElement).value).toBe('Europe/Warsaw');
    expect(document.getElementById('cal-ev-elsewhere')).toBeNull();
    fireEvent.input(document.getElementById('cal-ev-title')!, { target: { value: 'Review' } });
    fireEvent.input(document.getElementById('cal-ev-start')!, { target: { value: '2027-03-01T11:30' } });
    expect((document.getElementById('cal-ev-end') as HTMLInputElement).value).toBe('2027-03-01T12:30');
    fireEvent.change(document.getElementById('cal-ev-zone')!, { target: { value: 'America/New_York' } });
    // 11:30 in New York is 17:30 in Warsaw (the window's clock is a 12-hour one here).
    expect(document.getElementById('cal-ev-elsewhere')!.textContent).toContain('5:30 PM – 6:30 PM your time (Europe/Warsaw)');
    fireEvent.change(document.getElementById('cal-ev-repeat')!, { target: { value: 'WEEKLY' } });
    fireEvent.click(document.querySelector('.cal-days input[data-day="WE"]')!);
    fireEvent.click(document.querySelector('.cal-days input[data-day="FR"]')!);
    fireEvent.change(document.getElementById('cal-ev-ends')!, { target: { value: 'count' } });
    fireEvent.input(document.getElementById('cal-ev-count')!, { target: { value: '6' } });
    expect(document.getElementById('cal-ev-repeat-summary')!.textContent).toBe('Every week on Monday, Wednesday and Friday, 6 times');
    fireEvent.click(screen.getByText('Save'));
    await waitFor(() => expect(b.callsOf('create_calendar_event')).toHaveLength(1));
    expect(b.callsOf('create_calendar_event')[0]!.args).toEqual({
      calendarId: 'cal1',
      event: {
        calendar_id: 'cal1', title: 'Review', description: null, location: null, all_day: false,
        start: { DateTime: '2027-03-01T16:30:00Z' }, end: { DateTime: '2027-03-01T17:30:00Z' },
        recurrence_rule: 'FREQ=WEEKLY;BYDAY=MO,WE,FR;COUNT=6', time_zone: 'America/New_York',
      },
    });
  });

  it('says to sync after a service is saved until a sync has run', async () => {
    let finish: (v: null) => void = () => {};
    const b = bridge().on('set_calendar_config', () => null).on('sync_calendars', () => new Promise<null>((r) => (finish = r)));
    const { ctx } = context(b);
    render(<CalendarScreen ctx={ctx} initialDate={new Date(2027, 2, 3)} />);
    fireEvent.click(await screen.findByText('Calendar services'));
    await screen.findByPlaceholderText('https://dav.example.org/user/');
    fireEvent.click(screen.getByText('Save'));
    expect(await screen.findByText('Saved. Sync to fetch the calendars.')).toBeTruthy();
    fireEvent.click(document.getElementById('cal-sync')!);
    expect(await screen.findByText('Syncing calendars…')).toBeTruthy();
    expect(screen.getByText('Saved. Sync to fetch the calendars.')).toBeTruthy();
    finish(null);
    expect(await screen.findByText('Calendars are up to date.')).toBeTruthy();
    await waitFor(() => expect(screen.queryByText('Saved. Sync to fetch the calendars.')).toBeNull());
  });

  it('sets an account calendar service and refuses a plain-text address', async () => {
    const b = bridge().on('set_calendar_config', () => null);
    const { ctx } = context(b);
    render(<CalendarScreen ctx={ctx} initialDate={new Date(2027, 2, 3)} />);
    fireEvent.click(await screen.findByText('Calendar services'));
    const url = (await screen.findByPlaceholderText('https://dav.example.org/user/')) as HTMLInputElement;
    expect(url.value).toBe('https://dav.example/ada/');
    fireEvent.input(url, { target: { value: 'http://dav.example/ada/' } });
    fireEvent.click(screen.getByText('Save'));
    expect(await screen.findByText(/https:\/\/ address/)).toBeTruthy();
    expect(b.callsOf('set_calendar_config')).toHaveLength(0);
    fireEvent.change(document.querySelector('.cal-service select')!, { target: { value: 'none' } });
    fireEvent.click(screen.getByText('Save'));
    await waitFor(() => expect(b.callsOf('set_calendar_config')[0]!.args).toEqual({ accountId: ACCOUNT.id, config: null }));
  });
});

describe('event form', () => {
  const base: EventFields = { calendarId: 'cal1', title: 'x', location: '', description: '', allDay: false, start: '2027-03-28T01:30', end: '2027-03-28T03:30' };
  it.each([
    ['a timed event over the skipped hour', base, { start: { DateTime: '2027-03-28T00:30:00Z' }, end: { DateTime: '2027-03-28T01:30:00Z' } }],
    ['one all-day day', { ...base, allDay: true, start: '2027-10-31', end: '2027-10-31' }, { start: { AllDay: '2027-10-31' }, end: { AllDay: '2027-11-01' } }],
    ['an all-day stretch', { ...base, allDay: true, start: '2027-03-27', end: '2027-03-29' }, { start: { AllDay: '2027-03-27' }, end: { AllDay: '2027-03-30' } }],
    ['an end before the start', { ...base, end: '2027-03-28T00:00' }, { problem: 'calendar.endBeforeStart' }],
    ['no start', { ...base, start: '' }, { problem: 'calendar.badTime' }],
  ] as const)('reads %s', (_name, fields, want) => {
    expect(formTimes(fields)).toEqual(want);
  });

  it('sends new times only when they moved', () => {
    const before: EventFields = { ...base, start: '2027-03-02T09:00', end: '2027-03-02T09:30', location: 'Room 4' };
    const same = formTimes(before) as { start: never; end: never };
    expect(eventUpdate(before, before, same, meeting)).toEqual({});
    const later = { ...before, end: '2027-03-02T10:00' };
    expect(eventUpdate(before, later, formTimes(later) as never, meeting)).toEqual({ end: { DateTime: '2027-03-02T09:00:00Z' } });
  });

  it.each([
    ['a timed event keeps its length', { ...base, start: '2027-03-28T01:30', end: '2027-03-28T03:30' }, '2027-03-29T23:00', '2027-03-30T01:00'],
    ['an all-day stretch keeps its days', { ...base, allDay: true, start: '2027-03-27', end: '2027-03-29' }, '2027-04-01', '2027-04-03'],
    ['an end before the start keeps none', { ...base, start: '2027-03-28T10:00', end: '2027-03-28T09:00' }, '2027-03-28T12:00', '2027-03-28T12:00'],
  ] as const)('moves the end with the start: %s', (_name, fields, start, end) => {
    expect(withStart(fields, start)).toMatchObject({ start, end });
  });

  it('reads the times in the zone the form names', () => {
    const inNewYork = { ...base, start: '2027-03-02T14:00', end: '2027-03-02T15:00', timeZone: 'America/New_York' };
    expect(formTimes(inNewYork)).toEqual({ start: { DateTime: '2027-03-02T19:00:00Z' }, end: { DateTime: '2027-03-02T20:00:00Z' } });
  });

  it.each([
    ['#ffffff', '#111'],
    ['#102030', '#fff'],
    ['#f4d03f', '#111'],
    ['teal', '#fff'],
  ])('writes on %s in %s', (bg, ink) => {
    expect(inkFor(bg)).toBe(ink);
  });
});
