import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, renderHook } from '@testing-library/preact';
import { ANNOUNCE_MS, UNDER_WAY_MS, useAnnouncer } from './announce';

describe('the status bar line', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('goes after a while; a newer line keeps its own time', () => {
    const { result } = renderHook(() => useAnnouncer());
    act(() => result.current[1]('Moved 2 to Work.'));
    act(() => void vi.advanceTimersByTime(ANNOUNCE_MS - 1000));
    act(() => result.current[1]('Archived 1.'));
    act(() => void vi.advanceTimersByTime(1500));
    expect(result.current[0]).toBe('Archived 1.');
    act(() => void vi.advanceTimersByTime(ANNOUNCE_MS));
    expect(result.current[0]).toBe('');
  });

  it('keeps a line of work under way until the outcome replaces it, at most a long while', () => {
    const { result } = renderHook(() => useAnnouncer());
    act(() => result.current[1]('The message is being sent.', 'replaced'));
    act(() => void vi.advanceTimersByTime(ANNOUNCE_MS * 3));
    expect(result.current[0]).toBe('The message is being sent.');
    act(() => result.current[1]('Sent: Plans'));
    act(() => void vi.advanceTimersByTime(ANNOUNCE_MS));
    expect(result.current[0]).toBe('');
    act(() => result.current[1]('The message is being sent.', 'replaced'));
    act(() => void vi.advanceTimersByTime(UNDER_WAY_MS));
    expect(result.current[0]).toBe('');
  });
});
