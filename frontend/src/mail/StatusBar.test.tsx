import { afterEach, describe, expect, it } from 'vitest';
import { setDesktopTime } from '../dates';
import type { SyncStatusEvent } from '../api/types';
import { syncText } from './StatusBar';

const NOW = new Date(2024, 11, 24, 14, 5, 0);
const later = (ms: number) => new Date(NOW.getTime() + ms);

afterEach(() => setDesktopTime(null));

describe('syncText before and after the first sync', () => {
  // [case, the last sync event, when the first sync is due, the line]
  const cases: [string, SyncStatusEvent | null, Date | null, string][] = [
    ['the shell said when', null, later(15_000), 'The first sync starts at 14:05'],
    ['a sync at the next interval', null, later(5 * 60_000), 'The first sync starts at 14:10'],
    ['its time has passed', null, later(-1), 'Waiting for the first sync'],
    ['the shell said nothing', null, null, 'Waiting for the first sync'],
    ['a sync has begun', { status: 'syncing', account: 'ada@example.org' }, later(15_000), 'Syncing ada@example.org…'],
    ['a sync is over', { status: 'idle' }, later(15_000), 'Up to date'],
  ];
  it.each(cases)('%s', (_name, event, due, line) => {
    setDesktopTime({ locale: 'en-GB', hour12: false });
    expect(syncText(event, due, NOW)).toBe(line);
  });

  it('writes the time by the desktop clock', () => {
    setDesktopTime({ locale: 'en-US', hour12: true });
    expect(syncText(null, later(60_000), NOW)).toBe('The first sync starts at 2:06 PM');
  });
});
