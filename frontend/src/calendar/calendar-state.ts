// The calendar screen's state as values, and the functions that change them: the view (week or
// month) and the day it shows, the event being written, the sync and what it said, the services
// panel; the event form (its fields, the all-day switch, saving and deleting); an account's
// calendar service being chosen. Pure: the calls to the back end, and keeping the view chosen,
// are the components'.
import type { EventOccurrence } from '../api/calendar-commands';
import type { EventFields } from './CalendarScreen';
import { addDays } from './layout';

export type Mode = 'week' | 'month';
export type Editing = { kind: 'new'; start: Date; end: Date; allDay: boolean } | { kind: 'edit'; event: EventOccurrence };

export interface CalendarState {
  mode: Mode;
  // A day of the week or month shown (the first of the month after a month's step).
  anchor: Date;
  editing: Editing | null;
  error: string;
  sync: { busy: boolean; text: string };
  showSetup: boolean;
  // The syncs that ended, so that what a screen said before one can go.
  syncs: number;
}

export const initialCalendar = (mode: Mode, anchor: Date): CalendarState => ({ mode, anchor, editing: null, error: '', sync: { busy: false, text: '' }, showSetup: false, syncs: 0 });

export type CalendarAction =
  | { type: 'mode'; mode: Mode }
  | { type: 'go-to'; day: Date }
  // A week or a month (by the view shown) forward, or back for n below 0.
  | { type: 'step'; n: number }
  | { type: 'edit'; editing: Editing | null }
  | { type: 'error'; text: string }
  | { type: 'syncing'; text: string }
  | { type: 'synced'; text: string }
  | { type: 'sync-failed'; text: string }
  | { type: 'toggle-setup' };

export function calendarReducer(s: CalendarState, a: CalendarAction): CalendarState {
  switch (a.type) {
    case 'mode':
      return { ...s, mode: a.mode };
    case 'go-to':
      return { ...s, anchor: a.day };
    case 'step':
      return { ...s, anchor: s.mode === 'week' ? addDays(s.anchor, 7 * a.n) : new Date(s.anchor.getFullYear(), s.anchor.getMonth() + a.n, 1) };
    case 'edit':
      return { ...s, editing: a.editing };
    case 'error':
      return { ...s, error: a.text };
    case 'syncing':
      return { ...s, sync: { busy: true, text: a.text } };
    case 'synced':
      return { ...s, sync: { busy: false, text: a.text }, syncs: s.syncs + 1 };
    case 'sync-failed':
      return { ...s, sync: { busy: false, text: a.text } };
    case 'toggle-setup':
      return { ...s, showSetup: !s.showSetup };
  }
}

// A new event from `start`: an hour, or a whole day.
export function newEvent(start: Date, allDay: boolean): Editing {
  return { kind: 'new', start, end: allDay ? addDays(start, 1) : new Date(start.getTime() + 3600e3), allDay };
}

// ----- the event form

export interface EventFormState {
  fields: EventFields;
  busy: boolean;
  error: string;
  confirmDelete: boolean;
}

export const initialEventForm = (fields: EventFields): EventFormState => ({ fields, busy: false, error: '', confirmDelete: false });

export type EventFormAction =
  | { type: 'fields'; fields: EventFields }
  // All day or at times: times become 09:00 to 10:00 of the same days, in `zone` unless the
  // event has one.
  | { type: 'all-day'; on: boolean; zone: string }
  // What stands in the way of saving, said; nothing is sent.
  | { type: 'problem'; text: string }
  | { type: 'saving' }
  | { type: 'saved' }
  | { type: 'failed'; text: string }
  | { type: 'confirm-delete' };

export function eventFormReducer(s: EventFormState, a: EventFormAction): EventFormState {
  switch (a.type) {
    case 'fields':
      return { ...s, fields: a.fields };
    case 'all-day': {
      const f = s.fields;
      return {
        ...s,
        fields: {
          ...f,
          allDay: a.on,
          start: a.on ? f.start.slice(0, 10) : `${f.start.slice(0, 10)}T09:00`,
          end: a.on ? f.end.slice(0, 10) : `${f.end.slice(0, 10)}T10:00`,
          timeZone: a.on ? f.timeZone : f.timeZone ?? a.zone,
        },
      };
    }
    case 'problem':
      return { ...s, error: a.text };
    case 'saving':
      return { ...s, busy: true };
    case 'saved':
      return { ...s, busy: false };
    case 'failed':
      return { ...s, error: a.text, busy: false };
    case 'confirm-delete':
      return { ...s, confirmDelete: true };
  }
}

// ----- an account's calendar service

export type ServiceKind = 'none' | 'Google' | 'Microsoft' | 'CalDav';

export interface ServiceState {
  kind: ServiceKind;
  url: string;
  said: { text: string; error: boolean };
  // The count of syncs when the service was saved (-1: not since): its "sync to fetch the
  // calendars" goes once a sync has ended after it.
  savedAt: number;
}

export const initialService = (kind: ServiceKind, url: string): ServiceState => ({ kind, url, said: { text: '', error: false }, savedAt: -1 });

export type ServiceAction =
  | { type: 'kind'; kind: ServiceKind }
  | { type: 'url'; url: string }
  | { type: 'said'; text: string; error: boolean }
  | { type: 'saved'; text: string; syncs: number }
  | { type: 'syncs'; syncs: number };

export function serviceReducer(s: ServiceState, a: ServiceAction): ServiceState {
  switch (a.type) {
    case 'kind':
      return { ...s, kind: a.kind };
    case 'url':
      return { ...s, url: a.url };
    case 'said':
      return { ...s, said: { text: a.text, error: a.error } };
    case 'saved':
      return { ...s, said: { text: a.text, error: false }, savedAt: a.syncs };
    case 'syncs':
      return s.savedAt >= 0 && a.syncs > s.savedAt ? { ...s, said: { text: '', error: false }, savedAt: -1 } : s;
  }
}
