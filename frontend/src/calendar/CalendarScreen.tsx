// The calendar: a week or month of the visible calendars' events, the calendars with their
// colour and visibility, an event form, sync, and each account's calendar service.
import { useEffect, useLayoutEffect, useMemo, useReducer, useRef } from 'preact/hooks';
import type { ViewContext } from '../app/views';
import type { Account } from '../api/types';
import type { Calendar, CalendarConfig, CalendarEvent, EventOccurrence, EventTime, NewCalendarEvent, UpdateCalendarEvent } from '../api/calendar-commands';
import { call } from '../api/commands';
import { errorText } from '../bridge/bridge';
import { t } from '../strings';
import { dateFormat, timeOfDay } from '../dates';
import { remember, remembered } from '../app/remembered';
import { LoadView, Tabs, useAccounts, useLoad } from '../triage/common';
import { optimistic, replaceRow } from '../triage/optimistic';
import { addDays, dateText, eventSpan, eventsOfDay, instantText, layoutAllDay, layoutDay, monthGrid, parseDate, queryRange, startOfDay, weekDays } from './layout';
import { FREQUENCIES, WEEKDAYS, describeRepeat, noRepeat, readRule, repeatProblem, ruleOf, weekdayOf } from './repeat';
import type { Ending, Frequency, Repeat, Weekday } from './repeat';
import { fromWallTime, isKnownZone, localZone, wallTime, zoneNames } from './zones';
import { Editing, Mode, ServiceKind, calendarReducer, eventFormReducer, initialCalendar, initialEventForm, initialService, newEvent, serviceReducer } from './calendar-state';
import '../triage/triage.css';
import './calendar.css';

const MODES: readonly Mode[] = ['week', 'month'];
const HOUR_PX = 44;
// The week opens on the working day, not at midnight.
export const WORKDAY_START_HOUR = 8;
// Where the week opens: its working day's first hour at the top, the label of that hour (drawn
// centred on its line) whole in view.
export const WEEK_OPENING_SCROLL = WORKDAY_START_HOUR * HOUR_PX - 10;
const FALLBACK_COLOUR = '#1f6f9f';


// The key of one occurrence on a grid: a repeating event has several, all under one id.
const occurrenceKey = (e: EventOccurrence) => `${e.id}@${JSON.stringify(e.start)}`;

export function CalendarScreen(props: { ctx: ViewContext; initialDate?: Date; initialMode?: Mode }) {
  const { bridge } = props.ctx;
  // The view last chosen, also after a restart.
  const [{ mode, anchor, editing, error, sync, showSetup, syncs }, dispatch] = useReducer(calendarReducer, undefined, () =>
    initialCalendar(props.initialMode ?? remembered('calendar.view', MODES, 'week'), startOfDay(props.initialDate ?? new Date())),
  );
  const setMode = (m: Mode) => {
    dispatch({ type: 'mode', mode: m });
    remember('calendar.view', m);
  };
  const setEditing = (next: Editing | null) => dispatch({ type: 'edit', editing: next });
  const setError = (text: string) => dispatch({ type: 'error', text });
  const calendars = useLoad<Calendar[]>('list_calendars', () => call(bridge, 'list_calendars', {}), [bridge]);
  const accounts = useAccounts(bridge);

  const days = useMemo(() => (mode === 'week' ? weekDays(anchor) : monthGrid(anchor).flat()), [mode, anchor.getTime()]);
  const range = queryRange(days);
  const events = useLoad<EventOccurrence[]>('list_calendar_events', () => call(bridge, 'list_calendar_events', range), [bridge, range.start, range.end]);

  const calList = calendars.state.kind === 'ready' ? calendars.state.value : [];
  const byId = new Map(calList.map((c) => [c.id, c]));
  // Hidden calendars leave the grid at once; the back end lists only visible ones on the next read.
  const shown = (events.state.kind === 'ready' ? events.state.value : []).filter((e) => byId.get(e.calendar_id)?.visible !== false);
  const colour = (e: CalendarEvent) => byId.get(e.calendar_id)?.color || FALLBACK_COLOUR;
  const calendarOf = (e: CalendarEvent) => byId.get(e.calendar_id);
  const writable = calList.filter((c) => c.is_writable);

  const step = (n: number) => dispatch({ type: 'step', n });

  const runSync = async () => {
    dispatch({ type: 'syncing', text: t('calendar.syncing') });
    try {
      await call(bridge, 'sync_calendars', {});
      dispatch({ type: 'synced', text: t('calendar.synced') });
      calendars.reload();
      events.reload();
    } catch (err) {
      dispatch({ type: 'sync-failed', text: t('calendar.syncFailed', { text: errorText(err) }) });
    }
  };

  const toggleVisible = (c: Calendar) =>
    optimistic(
      () => calendars.update((l) => replaceRow(l, { ...c, visible: !c.visible })),
      () => calendars.update((l) => replaceRow(l, c)),
      () => call(bridge, 'toggle_calendar_visible', { calendarId: c.id, visible: !c.visible }),
      setError,
    ).then((ok) => ok && events.reload());

  const setColour = (c: Calendar, color: string | null) =>
    optimistic(
      () => calendars.update((l) => replaceRow(l, { ...c, color })),
      () => calendars.update((l) => replaceRow(l, c)),
      () => call(bridge, 'update_calendar_color', { calendarId: c.id, color }),
      setError,
    );

  const title =
    mode === 'week'
      ? t('calendar.weekOf', { from: dateFormat({ day: 'numeric', month: 'short' }).format(days[0]!), to: dateFormat({ day: 'numeric', month: 'short', year: 'numeric' }).format(days[6]!) })
      : dateFormat({ month: 'long', year: 'numeric' }).format(anchor);

  return (
    <section class="tri-screen cal-screen" aria-labelledby="cal-title">
      <header class="tri-head">
        <h1 id="cal-title">{t('calendar.title')}</h1>
        <div class="tri-toolbar">
          <button type="button" class="ghost" onClick={() => step(-1)} aria-label={t(mode === 'week' ? 'calendar.prevWeek' : 'calendar.prevMonth')}>
            ‹
          </button>
          <button type="button" class="ghost" onClick={() => dispatch({ type: 'go-to', day: startOfDay(new Date()) })}>
            {t('calendar.today')}
          </button>
          <button type="button" class="ghost" onClick={() => step(1)} aria-label={t(mode === 'week' ? 'calendar.nextWeek' : 'calendar.nextMonth')}>
            ›
          </button>
          <strong class="cal-range" aria-live="polite">
            {title}
          </strong>
          <Tabs label={t('calendar.views')} idPrefix="cal" tabs={[{ id: 'week', label: t('calendar.week') }, { id: 'month', label: t('calendar.month') }]} value={mode} onChange={(m) => setMode(m as Mode)} />
          <button
            type="button"
            class="primary"
            disabled={writable.length === 0}
            onClick={() => {
              const s = new Date(anchor);
              s.setHours(9, 0, 0, 0);
              setEditing(newEvent(s, false));
            }}
          >
            {t('calendar.newEvent')}
          </button>
          <button type="button" id="cal-sync" class="ghost" disabled={sync.busy} onClick={runSync}>
            {t('calendar.sync')}
          </button>
        </div>
      </header>
      <p role="status" aria-live="polite" class={sync.busy ? 'muted busy pad-x' : 'muted pad-x'}>
        {sync.text}
      </p>
      {error ? <p class="error pad-x" role="alert">{error}</p> : null}
      <div class="cal-body">
        <aside class="cal-side" aria-label={t('calendar.calendars')}>
          <h2>{t('calendar.calendars')}</h2>
          <LoadView state={calendars.state}>
            {(list) =>
              list.length === 0 ? (
                <p class="muted">{t('calendar.noCalendars')}</p>
              ) : (
                <ul class="cal-cals">
                  {list.map((c) => (
                    <li key={c.id}>
                      <label class="tri-switch">
                        <input type="checkbox" checked={c.visible} onChange={() => toggleVisible(c)} />
                        <span class="cal-dot" style={{ background: c.color || FALLBACK_COLOUR }} />
                        <span title={c.name}>{c.name}</span>
                      </label>
                      <input
                        type="color"
                        value={c.color && /^#[0-9a-f]{6}$/i.test(c.color) ? c.color : FALLBACK_COLOUR}
                        aria-label={t('calendar.colourOf', { name: c.name })}
                        onChange={(e) => setColour(c, (e.target as HTMLInputElement).value)}
                      />
                    </li>
                  ))}
                </ul>
              )
            }
          </LoadView>
          <button type="button" class="ghost" aria-expanded={showSetup} onClick={() => dispatch({ type: 'toggle-setup' })}>
            {t('calendar.services')}
          </button>
          {showSetup ? (
            <LoadView state={accounts.state}>
              {(list) => <Services ctx={props.ctx} accounts={list} syncs={syncs} onSaved={() => calendars.reload()} />}
            </LoadView>
          ) : null}
        </aside>
        <div class="cal-main" id="cal-panel" role="tabpanel" aria-labelledby={`cal-tab-${mode}`}>
          {events.state.kind === 'failed' ? <p class="error" role="alert">{events.state.text}</p> : null}
          {mode === 'week' ? (
            <WeekView
              days={days}
              events={shown}
              colour={colour}
              onPick={(start) => writable.length && setEditing(newEvent(start, false))}
              onOpen={(event) => setEditing({ kind: 'edit', event })}
            />
          ) : (
            <MonthView
              weeks={monthGrid(anchor)}
              month={anchor.getMonth()}
              events={shown}
              colour={colour}
              onPick={(d) => writable.length && setEditing(newEvent(d, true))}
              onOpen={(event) => setEditing({ kind: 'edit', event })}
            />
          )}
        </div>
      </div>
      {editing ? (
        <EventForm
          ctx={props.ctx}
          editing={editing}
          calendars={editing.kind === 'edit' ? calList : writable}
          calendarOf={calendarOf}
          onClose={() => setEditing(null)}
          onSaved={() => {
            setEditing(null);
            events.reload();
          }}
        />
      ) : null}
    </section>
  );
}

// Dark or light text, whichever reads better on the calendar's colour.
export function inkFor(colour: string): string {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(colour);
  if (!m) return '#fff';
  const lin = (h: string) => {
    const c = parseInt(h, 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  const l = 0.2126 * lin(m[1]!) + 0.7152 * lin(m[2]!) + 0.0722 * lin(m[3]!);
  return (l + 0.05) / 0.05 > 1.05 / (l + 0.05) ? '#111' : '#fff';
}

// Formatters made once (dateFormat keeps them): a week has 168 hour buttons, each labelled.
const longDay = (d: Date) => dateFormat({ weekday: 'long', day: 'numeric', month: 'long' }).format(d);
const shortDay = (d: Date) => dateFormat({ weekday: 'short', day: 'numeric' }).format(d);
const weekday = (d: Date) => dateFormat({ weekday: 'short' }).format(d);
const dayAndDate = (d: Date) => dateFormat({ weekday: 'short', day: 'numeric', month: 'short' }).format(d);
// Events, hour lines and hour buttons say their times as every other screen does.
const timeLabel = timeOfDay;

function WeekView(props: { days: Date[]; events: EventOccurrence[]; colour(e: CalendarEvent): string; onPick(start: Date): void; onOpen(e: EventOccurrence): void }) {
  const bars = layoutAllDay(props.events, props.days);
  const lanes = Math.max(0, ...bars.map((b) => b.lane + 1));
  const today = dateText(new Date());
  const scroller = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (scroller.current) scroller.current.scrollTop = WEEK_OPENING_SCROLL;
  }, []);
  return (
    <div class="cal-week" role="group" aria-label={t('calendar.week')}>
      {/* The day columns carry their full names; this row is what the eye reads. */}
      <div class="cal-week-head" aria-hidden="true">
        <span class="cal-gutter" />
        {props.days.map((d) => (
          <span key={d.getTime()} class={dateText(d) === today ? 'cal-dayname today' : 'cal-dayname'}>
            {shortDay(d)}
          </span>
        ))}
      </div>
      <div class="cal-allday" role="group" style={{ gridTemplateRows: `repeat(${Math.max(1, lanes)}, 24px)` }} aria-label={t('calendar.allDay')}>
        {bars.map((b) => (
          <button
            key={`${occurrenceKey(b.event)}-${b.from}`}
            type="button"
            class="cal-bar"
            style={{ gridColumn: `${b.from + 2} / span ${b.span}`, gridRow: `${b.lane + 1}`, background: props.colour(b.event), color: inkFor(props.colour(b.event)) }}
            onClick={() => props.onOpen(b.event)}
            data-event-id={b.event.id}
          >
            {b.continues.before ? '‹ ' : ''}
            {b.event.title}
            {b.continues.after ? ' ›' : ''}
          </button>
        ))}
      </div>
      <div class="cal-week-scroll" ref={scroller}>
        <div class="cal-week-grid" style={{ height: `${24 * HOUR_PX}px` }} onKeyDown={(e) => moveSlotFocus(e, props.days)}>
          <div class="cal-hours" aria-hidden="true">
            {Array.from({ length: 24 }, (_, h) => (
              <span key={h} style={{ top: `${h * HOUR_PX}px` }}>
                {timeLabel(new Date(2000, 0, 1, h))}
              </span>
            ))}
          </div>
          {props.days.map((d, i) => (
            <div key={d.getTime()} class="cal-daycol" role="group" aria-label={longDay(d)} data-day={dateText(d)}>
              {Array.from({ length: 24 }, (_, h) => {
                const start = new Date(d.getFullYear(), d.getMonth(), d.getDate(), h);
                return (
                  <button
                    key={h}
                    type="button"
                    class="cal-slot"
                    style={{ top: `${h * HOUR_PX}px`, height: `${HOUR_PX}px` }}
                    aria-label={t('calendar.newAt', { when: `${longDay(d)} ${timeLabel(start)}` })}
                    data-slot={`${dateText(d)}T${String(h).padStart(2, '0')}`}
                    tabIndex={h === 9 && i === 0 ? 0 : -1}
                    onClick={() => props.onPick(start)}
                  />
                );
              })}
              {layoutDay(props.events, d).map((b) => (
                <button
                  key={occurrenceKey(b.event)}
                  type="button"
                  class="cal-event"
                  data-event-id={b.event.id}
                  style={{
                    top: `${(b.top / 60) * HOUR_PX}px`,
                    height: `${((b.bottom - b.top) / 60) * HOUR_PX - 2}px`,
                    left: `${(b.column / b.columns) * 100}%`,
                    width: `${100 / b.columns}%`,
                    background: props.colour(b.event),
                    color: inkFor(props.colour(b.event)),
                  }}
                  onClick={() => props.onOpen(b.event)}
                >
                  <strong>{b.event.title}</strong>
                  <span>{b.continues.before ? '…' : timeLabel(eventSpan(b.event)!.start)}</span>
                  {b.event.location ? <span>{b.event.location}</span> : null}
                </button>
              ))}
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}

// Arrow keys move between the hour buttons of the week (one of them is the tab stop).
export function moveSlotFocus(e: KeyboardEvent, days: Date[]) {
  const el = e.target as HTMLElement;
  const slot = el.dataset?.slot;
  if (!slot) return;
  const dayTexts = days.map(dateText);
  let day = dayTexts.indexOf(slot.slice(0, 10));
  let hour = Number(slot.slice(11, 13));
  if (e.key === 'ArrowUp') hour = Math.max(0, hour - 1);
  else if (e.key === 'ArrowDown') hour = Math.min(23, hour + 1);
  else if (e.key === 'ArrowLeft') day = Math.max(0, day - 1);
  else if (e.key === 'ArrowRight') day = Math.min(days.length - 1, day + 1);
  else return;
  e.preventDefault();
  const next = el.closest('.cal-week-grid')?.querySelector<HTMLElement>(`[data-slot="${dayTexts[day]}T${String(hour).padStart(2, '0')}"]`);
  if (!next || next === el) return;
  el.tabIndex = -1;
  next.tabIndex = 0;
  next.focus();
}

function MonthView(props: { weeks: Date[][]; month: number; events: EventOccurrence[]; colour(e: CalendarEvent): string; onPick(d: Date): void; onOpen(e: EventOccurrence): void }) {
  const today = dateText(new Date());
  return (
    <div class="cal-month" role="grid" aria-label={t('calendar.month')}>
      <div class="cal-month-row head" role="row">
        {props.weeks[0]!.map((d) => (
          <span key={d.getDay()} role="columnheader" class="cal-dayname">
            {weekday(d)}
          </span>
        ))}
      </div>
      {props.weeks.map((week) => (
        <div key={week[0]!.getTime()} class="cal-month-row" role="row">
          {week.map((d) => {
            const list = eventsOfDay(props.events, d);
            return (
              <div key={d.getTime()} role="gridcell" class={`cal-cell${d.getMonth() === props.month ? '' : ' other'}${dateText(d) === today ? ' today' : ''}`} data-day={dateText(d)}>
                <button type="button" class="cal-daynum" onClick={() => props.onPick(d)} aria-label={t('calendar.newOn', { when: longDay(d) })}>
                  {d.getDate()}
                </button>
                {list.slice(0, 4).map((e) => (
                  <button key={occurrenceKey(e)} type="button" class="cal-chip" data-event-id={e.id} style={{ borderLeftColor: props.colour(e) }} onClick={() => props.onOpen(e)}>
                    {eventSpan(e)!.allDay ? '' : `${timeLabel(eventSpan(e)!.start)} `}
                    {e.title}
                  </button>
                ))}
                {list.length > 4 ? <span class="muted cal-more">{t('calendar.more', { n: list.length - 4 })}</span> : null}
              </div>
            );
          })}
        </div>
      ))}
    </div>
  );
}

// Local "YYYY-MM-DDTHH:MM" for a datetime-local input, and back.
function localInput(d: Date): string {
  const p = (n: number) => String(n).padStart(2, '0');
  return `${dateText(d)}T${p(d.getHours())}:${p(d.getMinutes())}`;
}
function fromLocalInput(s: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})/.exec(s);
  return m ? new Date(+m[1]!, +m[2]! - 1, +m[3]!, +m[4]!, +m[5]!) : null;
}

export interface EventFields {
  calendarId: string;
  title: string;
  location: string;
  description: string;
  allDay: boolean;
  // datetime-local texts, or date texts for all-day events (the last day, inclusive).
  start: string;
  end: string;
  // The zone the times are read in (an IANA name or "UTC"); left out: the window's own.
  timeZone?: string;
  // How the event repeats; left out: it does not.
  repeat?: Repeat;
}

function readWall(text: string, zone?: string): Date | null {
  return zone ? fromWallTime(text, zone) : fromLocalInput(text);
}

// The event times the back end takes from the form, or the key of what is wrong.
export function formTimes(f: EventFields): { start: EventTime; end: EventTime } | { problem: string } {
  if (f.allDay) {
    const s = parseDate(f.start);
    const last = parseDate(f.end || f.start);
    if (!s || !last) return { problem: 'calendar.badTime' };
    if (last < s) return { problem: 'calendar.endBeforeStart' };
    return { start: { AllDay: dateText(s) }, end: { AllDay: dateText(addDays(last, 1)) } };
  }
  const s = readWall(f.start, f.timeZone);
  const e = readWall(f.end, f.timeZone);
  if (!s || !e) return { problem: 'calendar.badTime' };
  if (e < s) return { problem: 'calendar.endBeforeStart' };
  return { start: { DateTime: instantText(s) }, end: { DateTime: instantText(e) } };
}

// A wall-clock or date text as a count on one line (milliseconds as if in UTC), and back: the
// length of an event by its clock, whatever the zone.
function wallMs(text: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})(?:T(\d{2}):(\d{2}))?$/.exec(text);
  return m ? Date.UTC(+m[1]!, +m[2]! - 1, +m[3]!, +(m[4] ?? 0), +(m[5] ?? 0)) : null;
}
function wallText(ms: number, withTime: boolean): string {
  const iso = new Date(ms).toISOString();
  return withTime ? iso.slice(0, 16) : iso.slice(0, 10);
}

// The form with a new start: the end moves with it, so the event keeps its length (an end that
// was before the start keeps none).
export function withStart(f: EventFields, start: string): EventFields {
  const was = wallMs(f.start);
  const now = wallMs(start);
  const end = wallMs(f.end);
  let next: EventFields = { ...f, start };
  if (was !== null && now !== null && end !== null) next.end = wallText(now + Math.max(0, end - was), !f.allDay);
  // A weekly repetition on the start's own day follows it to its new day.
  const before = parseDate(f.start);
  const after = parseDate(start);
  if (next.repeat && before && after && next.repeat.days.length === 1 && next.repeat.days[0] === weekdayOf(before)) {
    next = { ...next, repeat: { ...next.repeat, days: [weekdayOf(after)] } };
  }
  return next;
}

// The zone written for the form: null for all-day events and for UTC.
function zoneOfForm(f: EventFields): string | null {
  return f.allDay || !f.timeZone || f.timeZone === 'UTC' ? null : f.timeZone;
}

export function fieldsOf(editing: Editing, calendars: Calendar[]): EventFields {
  if (editing.kind === 'new') {
    return {
      calendarId: (calendars.find((c) => c.is_primary) ?? calendars[0])?.id ?? '',
      title: '',
      location: '',
      description: '',
      allDay: editing.allDay,
      start: editing.allDay ? dateText(editing.start) : localInput(editing.start),
      end: editing.allDay ? dateText(addDays(editing.end, -1) < editing.start ? editing.start : addDays(editing.end, -1)) : localInput(editing.end),
      timeZone: editing.allDay ? undefined : localZone(),
      repeat: noRepeat(editing.start),
    };
  }
  // A repeating event is edited as a whole: its own first times, in its own zone.
  const e = editing.event;
  const span = eventSpan({ ...e, start: e.series_start ?? e.start, end: e.series_end ?? e.end });
  const start = span?.start ?? new Date();
  const end = span?.end ?? start;
  const allDay = span?.allDay ?? e.all_day;
  // A zone the window does not know (another program's own name for it) is shown as the
  // window's: the times are right, and the event keeps its zone unless another is chosen.
  const zone = allDay ? undefined : !e.time_zone ? 'UTC' : isKnownZone(e.time_zone) ? e.time_zone : localZone();
  const first = zone ? wallTime(start, zone) : dateText(start);
  return {
    calendarId: e.calendar_id,
    title: e.title,
    location: e.location ?? '',
    description: e.description ?? '',
    allDay,
    start: allDay ? dateText(start) : first,
    end: allDay ? dateText(addDays(end, -1)) : wallTime(end, zone!),
    timeZone: zone,
    repeat: readRule(e.recurrence_rule, parseDate(first.slice(0, 10)) ?? start, zone),
  };
}

// What changed between the stored event and the form, as the update record.
export function eventUpdate(before: EventFields, after: EventFields, times: { start: EventTime; end: EventTime }, old: EventOccurrence): UpdateCalendarEvent {
  const u: UpdateCalendarEvent = {};
  if (after.title !== before.title) u.title = after.title;
  if (after.location !== before.location) u.location = after.location || null;
  if (after.description !== before.description) u.description = after.description || null;
  if (after.allDay !== before.allDay) u.all_day = after.allDay;
  // A repeating event's own times, not the occurrence's.
  const start = old.series_start ?? old.start;
  const end = old.series_end ?? old.end;
  if (JSON.stringify(times.start) !== JSON.stringify(start) || after.allDay !== before.allDay) u.start = times.start;
  if (JSON.stringify(times.end) !== JSON.stringify(end) || after.allDay !== before.allDay) u.end = times.end;
  const rule = after.repeat ? ruleOf(after.repeat) : null;
  if (rule !== (before.repeat ? ruleOf(before.repeat) : null)) u.recurrence_rule = rule;
  const zone = zoneOfForm(after);
  if (zone !== zoneOfForm(before)) u.time_zone = zone;
  return u;
}

// Monday to Sunday as the window names them.
const MONDAY = new Date(2024, 0, 1);
const dayName = (d: Weekday) => dateFormat({ weekday: 'long' }).format(addDays(MONDAY, WEEKDAYS.indexOf(d)));
const dayLetter = (d: Weekday) => dateFormat({ weekday: 'short' }).format(addDays(MONDAY, WEEKDAYS.indexOf(d)));
const dayText = (iso: string) => dateFormat({ day: 'numeric', month: 'short', year: 'numeric' }).format(parseDate(iso)!);

function RepeatFields(props: { repeat: Repeat; firstDay: string; keepsCustom: boolean; onChange(r: Repeat): void }) {
  const r = props.repeat;
  const set = (p: Partial<Repeat>) => props.onChange({ ...r, ...p });
  const choice = r.kind === 'none' ? 'none' : r.kind === 'custom' ? 'custom' : r.freq;
  const untilDefault = () => dateText(addDays(parseDate(props.firstDay) ?? new Date(), 28));
  return (
    <div class="cal-repeat">
      <div class="form-row">
        <label for="cal-ev-repeat">{t('calendar.repeats')}</label>
        <select
          id="cal-ev-repeat"
          value={choice}
          onChange={(e) => {
            const v = (e.target as HTMLSelectElement).value;
            if (v === 'none') set({ kind: 'none' });
            else if (v === 'custom') set({ kind: 'custom' });
            else set({ kind: 'simple', freq: v as Frequency });
          }}
        >
          <option value="none">{t('calendar.repeat.none')}</option>
          {FREQUENCIES.map((fq) => (
            <option key={fq} value={fq}>
              {t(`calendar.repeat.${fq}`)}
            </option>
          ))}
          {props.keepsCustom ? <option value="custom">{t('calendar.repeat.customChoice')}</option> : null}
        </select>
      </div>
      {r.kind === 'simple' ? (
        <>
          <div class="cal-repeat-row">
            <label for="cal-ev-interval">{t('calendar.repeat.interval')}</label>
            <input id="cal-ev-interval" type="number" min={1} step={1} value={r.interval} onInput={(e) => set({ interval: Number((e.target as HTMLInputElement).value) })} />
            <span>{t(`calendar.repeat.unit.${r.freq}`, { n: r.interval })}</span>
          </div>
          {r.freq === 'WEEKLY' ? (
            <div class="cal-days" role="group" aria-label={t('calendar.repeat.on')}>
              {WEEKDAYS.map((d) => (
                <label key={d} class="cal-day" title={dayName(d)}>
                  <input
                    type="checkbox"
                    data-day={d}
                    aria-label={dayName(d)}
                    checked={r.days.includes(d)}
                    onChange={(e) => {
                      const on = (e.target as HTMLInputElement).checked;
                      set({ days: WEEKDAYS.filter((x) => (x === d ? on : r.days.includes(x))) });
                    }}
                  />
                  <span aria-hidden="true">{dayLetter(d)}</span>
                </label>
              ))}
            </div>
          ) : null}
          <div class="cal-repeat-row">
            <label for="cal-ev-ends">{t('calendar.repeat.ends')}</label>
            <select
              id="cal-ev-ends"
              value={r.ends}
              onChange={(e) => {
                const ends = (e.target as HTMLSelectElement).value as Ending;
                set({ ends, until: ends === 'until' && !r.until ? untilDefault() : r.until });
              }}
            >
              <option value="never">{t('calendar.repeat.endsNever')}</option>
              <option value="until">{t('calendar.repeat.endsUntil')}</option>
              <option value="count">{t('calendar.repeat.endsCount')}</option>
            </select>
            {r.ends === 'until' ? (
              <input id="cal-ev-until" type="date" aria-label={t('calendar.repeat.lastDay')} min={props.firstDay} value={r.until} onInput={(e) => set({ until: (e.target as HTMLInputElement).value })} />
            ) : null}
            {r.ends === 'count' ? (
              <input id="cal-ev-count" type="number" min={1} step={1} aria-label={t('calendar.repeat.count')} value={r.count} onInput={(e) => set({ count: Number((e.target as HTMLInputElement).value) })} />
            ) : null}
          </div>
        </>
      ) : null}
      <p class="muted cal-repeat-summary" id="cal-ev-repeat-summary" aria-live="polite">
        {describeRepeat(r, dayName, dayText)}
      </p>
    </div>
  );
}

function EventForm(props: { ctx: ViewContext; editing: Editing; calendars: Calendar[]; calendarOf(e: CalendarEvent): Calendar | undefined; onClose(): void; onSaved(): void }) {
  const { bridge } = props.ctx;
  const initial = useMemo(() => fieldsOf(props.editing, props.calendars), []);
  const [{ fields: f, busy, error, confirmDelete }, dispatch] = useReducer(eventFormReducer, initial, initialEventForm);
  const setF = (fields: EventFields) => dispatch({ type: 'fields', fields });
  const isNew = props.editing.kind === 'new';
  const occurrence = props.editing.kind === 'edit' ? props.editing.event : null;
  const series = !!occurrence && (!!occurrence.series_start || !!occurrence.recurrence_rule);
  const here = localZone();
  const zones = useMemo(() => zoneNames([here, initial.timeZone ?? '']), []);

  useEffect(() => {
    document.getElementById('cal-ev-title')?.focus();
  }, []);

  const submit = async (e: Event) => {
    e.preventDefault();
    if (!f.title.trim()) {
      dispatch({ type: 'problem', text: t('calendar.needTitle') });
      return;
    }
    const times = formTimes(f);
    if ('problem' in times) {
      dispatch({ type: 'problem', text: t(times.problem) });
      return;
    }
    const repeatWrong = f.repeat ? repeatProblem(f.repeat, f.start.slice(0, 10)) : null;
    if (repeatWrong) {
      dispatch({ type: 'problem', text: t(repeatWrong) });
      return;
    }
    dispatch({ type: 'saving' });
    try {
      if (props.editing.kind === 'new') {
        const rule = f.repeat ? ruleOf(f.repeat) : null;
        const zone = zoneOfForm(f);
        const event: NewCalendarEvent = {
          calendar_id: f.calendarId,
          title: f.title.trim(),
          description: f.description || null,
          location: f.location || null,
          start: times.start,
          end: times.end,
          all_day: f.allDay,
          ...(rule ? { recurrence_rule: rule } : {}),
          ...(zone ? { time_zone: zone } : {}),
        };
        await call(bridge, 'create_calendar_event', { calendarId: f.calendarId, event });
        props.ctx.announce(t('calendar.created', { title: event.title }));
      } else {
        const update = eventUpdate(initial, { ...f, title: f.title.trim() }, times, props.editing.event);
        if (Object.keys(update).length > 0) await call(bridge, 'update_calendar_event', { eventId: props.editing.event.id, update });
        props.ctx.announce(t('calendar.saved', { title: f.title.trim() }));
      }
      props.onSaved();
      dispatch({ type: 'saved' });
    } catch (err) {
      dispatch({ type: 'failed', text: errorText(err) });
    }
  };

  const remove = async () => {
    if (props.editing.kind !== 'edit') return;
    dispatch({ type: 'saving' });
    try {
      await call(bridge, 'delete_calendar_event', { eventId: props.editing.event.id });
      props.ctx.announce(t('calendar.deleted', { title: props.editing.event.title }));
      props.onSaved();
    } catch (err) {
      dispatch({ type: 'failed', text: errorText(err) });
    }
  };

  // The times in the window's own zone, when the event's is another.
  const times = formTimes(f);
  const elsewhere =
    !f.allDay && f.timeZone && f.timeZone !== here && !('problem' in times) && 'DateTime' in times.start && 'DateTime' in times.end
      ? t('calendar.yourTime', { from: `${dayAndDate(new Date(times.start.DateTime))}, ${timeLabel(new Date(times.start.DateTime))}`, to: timeLabel(new Date(times.end.DateTime)), zone: here })
      : '';
  const occurrenceStart = occurrence ? eventSpan(occurrence)?.start : undefined;

  return (
    <div class="overlay" onKeyDown={(e) => { e.stopPropagation(); if (e.key === 'Escape') props.onClose(); }}>
      <form class="dialog cal-form" role="dialog" aria-modal="true" aria-labelledby="cal-form-title" aria-describedby={series ? 'cal-ev-series' : undefined} onSubmit={submit}>
        <h2 id="cal-form-title">{isNew ? t('calendar.newEvent') : series ? t('calendar.editSeries') : t('calendar.editEvent')}</h2>
        {series && occurrenceStart ? (
          <p class="cal-note" id="cal-ev-series">
            {t('calendar.seriesNote', { date: longDay(occurrenceStart) })}
          </p>
        ) : null}
        <div class="form-row">
          <label for="cal-ev-title">{t('calendar.eventTitle')}</label>
          <input id="cal-ev-title" value={f.title} onInput={(e) => setF({ ...f, title: (e.target as HTMLInputElement).value })} />
        </div>
        {isNew ? (
          <div class="form-row">
            <label for="cal-ev-cal">{t('calendar.calendar')}</label>
            <select id="cal-ev-cal" value={f.calendarId} onChange={(e) => setF({ ...f, calendarId: (e.target as HTMLSelectElement).value })}>
              {props.calendars.map((c) => (
                <option key={c.id} value={c.id}>
                  {c.name}
                </option>
              ))}
            </select>
          </div>
        ) : null}
        <label class="tri-switch">
          <input
            type="checkbox"
            checked={f.allDay}
            onChange={(e) => {
              dispatch({ type: 'all-day', on: (e.target as HTMLInputElement).checked, zone: here });
            }}
          />
          <span>{t('calendar.allDay')}</span>
        </label>
        <div class="pair">
          <div class="form-row">
            <label for="cal-ev-start">{t('calendar.starts')}</label>
            <input id="cal-ev-start" type={f.allDay ? 'date' : 'datetime-local'} value={f.start} onInput={(e) => setF(withStart(f, (e.target as HTMLInputElement).value))} />
          </div>
          <div class="form-row">
            <label for="cal-ev-end">{f.allDay ? t('calendar.lastDay') : t('calendar.ends')}</label>
            <input id="cal-ev-end" type={f.allDay ? 'date' : 'datetime-local'} value={f.end} onInput={(e) => setF({ ...f, end: (e.target as HTMLInputElement).value })} />
          </div>
        </div>
        {!f.allDay ? (
          <div class="form-row">
            <label for="cal-ev-zone">{t('calendar.timeZone')}</label>
            <select id="cal-ev-zone" value={f.timeZone ?? here} aria-describedby={elsewhere ? 'cal-ev-elsewhere' : undefined} onChange={(e) => setF({ ...f, timeZone: (e.target as HTMLSelectElement).value })}>
              {zones.map((z) => (
                <option key={z} value={z}>
                  {z.replace(/_/g, ' ')}
                </option>
              ))}
            </select>
            {elsewhere ? (
              <p class="help" id="cal-ev-elsewhere">
                {elsewhere}
              </p>
            ) : null}
          </div>
        ) : null}
        <RepeatFields repeat={f.repeat ?? noRepeat(parseDate(f.start) ?? new Date())} firstDay={f.start.slice(0, 10)} keepsCustom={initial.repeat?.kind === 'custom'} onChange={(repeat) => setF({ ...f, repeat })} />
        <div class="form-row">
          <label for="cal-ev-where">{t('calendar.location')}</label>
          <input id="cal-ev-where" value={f.location} onInput={(e) => setF({ ...f, location: (e.target as HTMLInputElement).value })} />
        </div>
        <div class="form-row">
          <label for="cal-ev-desc">{t('calendar.description')}</label>
          <textarea id="cal-ev-desc" rows={3} value={f.description} onInput={(e) => setF({ ...f, description: (e.target as HTMLTextAreaElement).value })} />
        </div>
        {error ? <p class="error" role="alert">{error}</p> : null}
        <div class="actions">
          {!isNew ? (
            confirmDelete ? (
              <button type="button" class="primary danger" disabled={busy} onClick={remove}>
                {series ? t('calendar.confirmDeleteSeries') : t('calendar.confirmDelete')}
              </button>
            ) : (
              <button type="button" class="ghost danger" onClick={() => dispatch({ type: 'confirm-delete' })}>
                {t('calendar.delete')}
              </button>
            )
          ) : null}
          <button type="button" class="ghost" onClick={props.onClose}>
            {t('triage.cancel')}
          </button>
          <button type="submit" class="primary" disabled={busy || (isNew && !f.calendarId)}>
            {busy ? t('triage.saving') : t('calendar.save')}
          </button>
        </div>
      </form>
    </div>
  );
}

function serviceOf(a: Account): { kind: ServiceKind; url: string } {
  const c = a.calendar_config as CalendarConfig | null | undefined;
  if (!c) return { kind: 'none', url: '' };
  if (c === 'Google' || c === 'Microsoft') return { kind: c, url: '' };
  if (typeof c === 'object' && 'CalDav' in c) return { kind: 'CalDav', url: c.CalDav.url };
  return { kind: 'none', url: '' };
}

function Services(props: { ctx: ViewContext; accounts: Account[]; syncs: number; onSaved(): void }) {
  return (
    <div class="cal-services">
      {props.accounts.map((a) => (
        <ServiceRow key={a.id} ctx={props.ctx} account={a} syncs={props.syncs} onSaved={props.onSaved} />
      ))}
    </div>
  );
}

function ServiceRow(props: { ctx: ViewContext; account: Account; syncs: number; onSaved(): void }) {
  const start = serviceOf(props.account);
  const [{ kind, url, said: state }, dispatch] = useReducer(serviceReducer, undefined, () => initialService(start.kind, start.url));
  // "Sync to fetch the calendars" has been done once a sync has ended.
  useEffect(() => dispatch({ type: 'syncs', syncs: props.syncs }), [props.syncs]);
  const save = async (e: Event) => {
    e.preventDefault();
    let config: CalendarConfig | null = null;
    if (kind === 'Google' || kind === 'Microsoft') config = kind;
    if (kind === 'CalDav') {
      if (!/^https:\/\//i.test(url.trim())) {
        dispatch({ type: 'said', text: t('calendar.needHttps'), error: true });
        return;
      }
      config = { CalDav: { url: url.trim() } };
    }
    try {
      await call(props.ctx.bridge, 'set_calendar_config', { accountId: props.account.id, config });
      dispatch({ type: 'saved', text: t('calendar.serviceSaved'), syncs: props.syncs });
      props.onSaved();
    } catch (err) {
      dispatch({ type: 'said', text: errorText(err), error: true });
    }
  };
  const id = `cal-svc-${props.account.id}`;
  return (
    <form class="cal-service" onSubmit={save} aria-label={t('calendar.serviceOf', { email: props.account.email })}>
      <label for={id}>{props.account.email}</label>
      <select id={id} value={kind} onChange={(e) => dispatch({ type: 'kind', kind: (e.target as HTMLSelectElement).value as ServiceKind })}>
        <option value="none">{t('calendar.service.none')}</option>
        <option value="CalDav">{t('calendar.service.CalDav')}</option>
        <option value="Google">{t('calendar.service.Google')}</option>
        <option value="Microsoft">{t('calendar.service.Microsoft')}</option>
      </select>
      {kind === 'CalDav' ? (
        <input type="url" aria-label={t('calendar.caldavUrl')} placeholder="https://dav.example.org/user/" value={url} onInput={(e) => dispatch({ type: 'url', url: (e.target as HTMLInputElement).value })} />
      ) : null}
      <button type="submit" class="ghost">
        {t('calendar.saveService')}
      </button>
      {state.text ? (
        <span class={state.error ? 'error' : 'muted'} role="status">
          {state.text}
        </span>
      ) : null}
    </form>
  );
}
