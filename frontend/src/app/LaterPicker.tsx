// A date and time in the user's local time for something that happens later (a send, the end of
// a snooze): a day and a time of day, each written as every other date of the app is (a native
// date field writes its own "12/28/2026, 01:05"), nothing earlier than now on offer, and Enter
// asks for it as the dialog's main button does. The value is local "YYYY-MM-DDTHH:MM".
import { useRef } from 'preact/hooks';
import { dayName, localInputValue, timeOfDay } from '../dates';
import { t } from '../strings';

// The days offered: today and the next thirteen months.
const DAYS = 400;
// Times of day every quarter of an hour.
const STEP_MINUTES = 15;

function dayOf(value: string): string {
  return value.slice(0, 10);
}
function timeOf(value: string): string {
  return value.slice(11, 16);
}
function at(day: string, time: string): Date {
  const [y, m, d] = day.split('-').map(Number);
  const [h, min] = time.split(':').map(Number);
  return new Date(y!, m! - 1, d!, h!, min!);
}

// The first time offered after `now` (the next quarter of an hour), as a value.
export function nextOffered(now: Date): string {
  const d = new Date(now.getTime());
  d.setSeconds(0, 0);
  d.setMinutes(Math.floor(d.getMinutes() / STEP_MINUTES) * STEP_MINUTES + STEP_MINUTES);
  return localInputValue(d);
}

// `value` itself when it is on offer, else the nearest later time that is.
export function offeredValue(value: string, now: Date): string {
  const when = new Date(value);
  if (Number.isNaN(when.getTime()) || when.getTime() <= now.getTime()) return nextOffered(now);
  const minutes = when.getMinutes();
  if (minutes % STEP_MINUTES === 0) return localInputValue(when);
  when.setMinutes(minutes - (minutes % STEP_MINUTES) + STEP_MINUTES, 0, 0);
  return localInputValue(when);
}

export function LaterPicker(props: {
  // What the pair is called (the dialog's "Send at").
  label: string;
  value: string;
  onValue(value: string): void;
  onSubmit(): void;
  now: () => Date;
  invalid: boolean;
}) {
  const now = props.now();
  const today = localInputValue(now).slice(0, 10);
  const day = dayOf(props.value) || today;
  const time = timeOf(props.value);
  const days: string[] = [];
  for (let i = 0; i < DAYS; i++) days.push(localInputValue(new Date(now.getFullYear(), now.getMonth(), now.getDate() + i)).slice(0, 10));
  if (!days.includes(day)) days.push(day);
  const times: string[] = [];
  for (let m = 0; m < 24 * 60; m += STEP_MINUTES) times.push(`${String(Math.floor(m / 60)).padStart(2, '0')}:${String(m % 60).padStart(2, '0')}`);
  if (time && !times.includes(time)) times.push(time), times.sort();
  const past = (d: string, tm: string) => at(d, tm).getTime() <= now.getTime();
  // The other field as it stands now: a second choice may come before this one has been drawn.
  // (A select says its choice by "input" and "change" both; either is taken, the same.)
  const daySelect = useRef<HTMLSelectElement>(null);
  // A day of its own keeps the time chosen, unless that time has passed on it.
  const chooseDay = (d: string) => {
    const kept = time && !past(d, time) ? time : times.find((tm) => !past(d, tm)) ?? time;
    props.onValue(`${d}T${kept}`);
  };
  const pickDay = (e: Event) => chooseDay((e.target as HTMLSelectElement).value);
  const pickTime = (e: Event) => props.onValue(`${daySelect.current?.value || day}T${(e.target as HTMLSelectElement).value}`);
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      props.onSubmit();
    }
  };
  const invalid = props.invalid ? true : undefined;
  return (
    <span class="later-picker" role="group" aria-label={props.label}>
      <select ref={daySelect} data-autofocus aria-label={t('later.day')} aria-invalid={invalid} value={day} onInput={pickDay} onChange={pickDay} onKeyDown={onKey}>
        {days.map((d) => (
          <option key={d} value={d} disabled={d < today}>
            {dayName(at(d, '12:00'), now)}
          </option>
        ))}
      </select>
      <select aria-label={t('later.time')} aria-invalid={invalid} value={time} onInput={pickTime} onChange={pickTime} onKeyDown={onKey}>
        {times.map((tm) => (
          <option key={tm} value={tm} disabled={past(day, tm)}>
            {timeOfDay(at(day, tm))}
          </option>
        ))}
      </select>
    </span>
  );
}
