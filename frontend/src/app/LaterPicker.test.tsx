import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { ScheduleDialog } from '../compose/ScheduleDialog';
import { SnoozeDialog } from '../triage/SnoozeDialog';

// Both dialogs that ask for a later time share the picker: each is driven the same way here.
const now = () => new Date(2026, 11, 15, 10, 30);
const dialogs = [
  {
    name: 'ScheduleDialog',
    field: 'Send at',
    past: 'Choose a time in the future.',
    show: (chosen: (d: Date) => void) => render(<ScheduleDialog now={now} onCancel={() => {}} onSchedule={chosen} />),
  },
  {
    name: 'SnoozeDialog',
    field: 'Date and time',
    past: 'Pick a time later than now.',
    show: (chosen: (d: Date) => void) => render(<SnoozeDialog count={1} now={now} onCancel={() => {}} onSnooze={chosen} />),
  },
];

describe.each(dialogs)('$name', ({ field, past, show }) => {
  afterEach(cleanup);

  it('starts in the future, offers nothing before now, and Enter takes the typed time', () => {
    const chosen = vi.fn();
    show(chosen);
    const input = screen.getByLabelText(field) as HTMLInputElement;
    expect(input.type).toBe('datetime-local');
    expect(input.min).toBe('2026-12-15T10:30');
    expect(input.value > input.min).toBe(true);
    expect(document.activeElement).toBe(input);
    fireEvent.input(input, { target: { value: '2026-12-24T09:00' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(chosen.mock.calls).toEqual([[new Date(2026, 11, 24, 9, 0)]]);
  });

  it('refuses a time already past, says why, and marks the field', () => {
    const chosen = vi.fn();
    show(chosen);
    const input = screen.getByLabelText(field) as HTMLInputElement;
    fireEvent.input(input, { target: { value: '2026-12-15T10:00' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(chosen).not.toHaveBeenCalled();
    expect(screen.getByRole('alert').textContent).toBe(past);
    expect(input.getAttribute('aria-invalid')).toBe('true');
  });
});
