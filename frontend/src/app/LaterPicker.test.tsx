import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/preact';
import { ScheduleDialog } from '../compose/ScheduleDialog';
import { SnoozeDialog } from '../triage/SnoozeDialog';
import { setDesktopTime } from '../dates';

// Both dialogs that ask for a later time share the picker: each is driven the same way here.
let clock = new Date(2026, 11, 15, 10, 30);
const now = () => clock;
const dialogs = [
  {
    name: 'ScheduleDialog',
    field: 'Send at',
    past: 'Choose a time in the future.',
    start: ['Today', '11:30'],
    show: (chosen: (d: Date) => void) => render(<ScheduleDialog now={now} onCancel={() => {}} onSchedule={chosen} />),
  },
  {
    name: 'SnoozeDialog',
    field: 'Date and time',
    past: 'Pick a time later than now.',
    start: ['Tomorrow', '09:00'],
    show: (chosen: (d: Date) => void) => render(<SnoozeDialog count={1} now={now} onCancel={() => {}} onSnooze={chosen} />),
  },
];

const shown = (select: HTMLSelectElement) => select.selectedOptions[0]?.textContent;

describe.each(dialogs)('$name', ({ field, past, start, show }) => {
  beforeEach(() => {
    clock = new Date(2026, 11, 15, 10, 30);
    setDesktopTime({ locale: 'en-US', hour12: false });
  });
  afterEach(() => {
    cleanup();
    setDesktopTime(null);
  });

  it('starts in the future, writes days and times as the app does, offers nothing before now, and Enter takes the choice', () => {
    const chosen = vi.fn();
    show(chosen);
    const group = screen.getByRole('group', { name: field });
    const day = within(group).getByRole('combobox', { name: 'Day' }) as HTMLSelectElement;
    const time = within(group).getByRole('combobox', { name: 'Time' }) as HTMLSelectElement;
    expect([shown(day), shown(time)]).toEqual(start);
    expect(document.activeElement).toBe(day);
    // The app's own words and form: no "12/24/2026".
    expect([...day.options].slice(0, 3).map((o) => o.textContent)).toEqual(['Today', 'Tomorrow', 'Thu, Dec 17']);
    expect([...day.options].find((o) => o.value === '2027-01-01')?.textContent).toBe('Fri, Jan 1, 2027');
    fireEvent.change(day, { target: { value: '2026-12-15' } });
    // Today's times up to now cannot be chosen.
    expect([...time.options].filter((o) => !o.disabled)[0]?.textContent).toBe('10:45');
    expect(time.querySelector<HTMLOptionElement>('option[value="10:30"]')!.disabled).toBe(true);
    fireEvent.change(day, { target: { value: '2026-12-24' } });
    fireEvent.change(time, { target: { value: '09:00' } });
    fireEvent.keyDown(time, { key: 'Enter' });
    expect(chosen.mock.calls).toEqual([[new Date(2026, 11, 24, 9, 0)]]);
  });

  it('follows the desktop’s 12-hour clock in its times', () => {
    setDesktopTime({ locale: 'en-US', hour12: true });
    show(vi.fn());
    const time = screen.getByRole('combobox', { name: 'Time' }) as HTMLSelectElement;
    expect(time.querySelector('option[value="13:15"]')?.textContent).toBe('1:15 PM');
  });

  it('refuses a time that has passed while it was open, says why, and marks the fields', () => {
    const chosen = vi.fn();
    show(chosen);
    const day = screen.getByRole('combobox', { name: 'Day' });
    clock = new Date(2026, 11, 17, 12, 0); // the dialog stayed open
    fireEvent.keyDown(day, { key: 'Enter' });
    expect(chosen).not.toHaveBeenCalled();
    expect(screen.getByRole('alert').textContent).toBe(past);
    expect(day.getAttribute('aria-invalid')).toBe('true');
  });
});
