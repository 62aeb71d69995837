import { describe, expect, it } from 'vitest';
import type { EventFields } from './CalendarScreen';
import { CalendarAction, Mode, calendarReducer, eventFormReducer, initialCalendar, initialEventForm, initialService, newEvent, serviceReducer } from './calendar-state';

// A fixed day of the test's own, never today's.
const WED = new Date(2026, 2, 18); // Wednesday 18 March 2026
const day = (d: Date) => [d.getFullYear(), d.getMonth() + 1, d.getDate()];

describe('the calendar screen', () => {
  it.each<[string, Mode, number, number[]]>([
    ['a week on', 'week', 1, [2026, 3, 25]],
    ['two weeks back, over a month', 'week', -3, [2026, 2, 25]],
    ['a month on: its first day', 'month', 1, [2026, 4, 1]],
    ['a month back over a year', 'month', -3, [2025, 12, 1]],
  ])('steps %s', (_name, mode, n, want) => {
    expect(day(calendarReducer(initialCalendar(mode, WED), { type: 'step', n }).anchor)).toEqual(want);
  });

  it('steps by the view shown when the step is taken', () => {
    const actions: CalendarAction[] = [{ type: 'step', n: 1 }, { type: 'mode', mode: 'month' }, { type: 'step', n: 1 }];
    expect(day(actions.reduce(calendarReducer, initialCalendar('week', WED)).anchor)).toEqual([2026, 4, 1]);
  });

  it.each<[string, CalendarAction[], { busy: boolean; text: string }, number]>([
    ['a sync under way', [{ type: 'syncing', text: 'Syncing…' }], { busy: true, text: 'Syncing…' }, 0],
    ['a sync that ended counts', [{ type: 'syncing', text: 'Syncing…' }, { type: 'synced', text: 'Synced' }], { busy: false, text: 'Synced' }, 1],
    ['a sync that failed does not', [{ type: 'syncing', text: 'Syncing…' }, { type: 'sync-failed', text: 'No server' }], { busy: false, text: 'No server' }, 0],
  ])('%s', (_name, actions, sync, syncs) => {
    const s = actions.reduce(calendarReducer, initialCalendar('week', WED));
    expect([s.sync, s.syncs]).toEqual([sync, syncs]);
  });

  it('makes a new event of an hour, or of the whole day', () => {
    const nine = new Date(2026, 2, 18, 9);
    expect(newEvent(nine, false)).toEqual({ kind: 'new', start: nine, end: new Date(2026, 2, 18, 10), allDay: false });
    expect(newEvent(WED, true)).toEqual({ kind: 'new', start: WED, end: new Date(2026, 2, 19), allDay: true });
  });
});

describe('the event form', () => {
  const fields = (extra: Partial<EventFields>) => ({ calendarId: 'c1', title: 'Stand-up', location: '', description: '', start: '2026-03-18T09:30', end: '2026-03-18T09:45', allDay: false, ...extra }) as EventFields;

  it.each<[string, Partial<EventFields>, boolean, Partial<EventFields>]>([
    ['all day keeps the days', {}, true, { allDay: true, start: '2026-03-18', end: '2026-03-18', timeZone: undefined }],
    ['at times again: nine to ten in the window\'s zone', { allDay: true, start: '2026-03-18', end: '2026-03-19' }, false, { allDay: false, start: '2026-03-18T09:00', end: '2026-03-19T10:00', timeZone: 'Europe/Warsaw' }],
    ['an event\'s own zone stays', { allDay: true, start: '2026-03-18', end: '2026-03-18', timeZone: 'Asia/Tokyo' }, false, { timeZone: 'Asia/Tokyo' }],
  ])('the all-day switch: %s', (_name, from, on, want) => {
    expect(eventFormReducer(initialEventForm(fields(from)), { type: 'all-day', on, zone: 'Europe/Warsaw' }).fields).toMatchObject(want);
  });

  it('keeps what went wrong until it is saved again, and is ready again after a failure', () => {
    const refused = [{ type: 'saving' }, { type: 'failed', text: 'Read-only calendar' }].reduce(
      (s, a) => eventFormReducer(s, a as Parameters<typeof eventFormReducer>[1]),
      initialEventForm(fields({})),
    );
    expect([refused.busy, refused.error]).toEqual([false, 'Read-only calendar']);
    const again = eventFormReducer(eventFormReducer(refused, { type: 'saving' }), { type: 'saved' });
    expect([again.busy, again.error]).toEqual([false, 'Read-only calendar']);
  });
});

describe('an account\'s calendar service', () => {
  it.each<[string, number, number, string]>([
    ['a sync ending after the save takes back "sync to fetch"', 2, 3, ''],
    ['the sync count at the save leaves it', 2, 2, 'Saved: sync to fetch the calendars'],
  ])('%s', (_name, savedAt, syncs, want) => {
    const saved = serviceReducer(initialService('CalDav', 'https://dav.example.org/'), { type: 'saved', text: 'Saved: sync to fetch the calendars', syncs: savedAt });
    expect(serviceReducer(saved, { type: 'syncs', syncs }).said.text).toBe(want);
  });

  it('leaves what a failure said when a sync ends', () => {
    const failed = serviceReducer(initialService('CalDav', 'http://x'), { type: 'said', text: 'Use https', error: true });
    expect(serviceReducer(failed, { type: 'syncs', syncs: 5 }).said).toEqual({ text: 'Use https', error: true });
  });
});
