import { afterEach, describe, expect, it } from 'vitest';
import { setDesktopTime } from '../dates';
import type { SyncStatusEvent } from '../api/types';
import { syncText } from './StatusBar';
import { pastSyncs } from './waiting-line';

const NOW = new Date(2024, 11, 24, 14, 5, 0);
const later = (ms: number) => new Date(NOW.getTime() + ms);
// A stored time (RFC 3339, UTC) of a local day and time of December 2024.
const local = (day: number, h: number, m: number) => new Date(2024, 11, day, h, m).toISOString();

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

  // [case, the stored last successful sync of each of two accounts, the line before any sync]
  const before: [string, (string | null)[], string][] = [
    ['neither has synced', [null, null], 'The first sync starts at 14:05'],
    ['one has not synced yet', [local(24, 10, 0), null], 'The first sync starts at 14:05'],
    ['both synced today: when the later ended', [local(24, 9, 30), local(24, 11, 40)], 'Last synced at 11:40'],
    ['the last ended yesterday', [local(23, 9, 30), local(23, 18, 15)], 'Last synced Yesterday, 18:15'],
  ];
  it.each(before)('before this run’s first sync, %s', (_name, synced, line) => {
    setDesktopTime({ locale: 'en-GB', hour12: false });
    const rows = synced.map((at, i) => ({ account_id: `a${i}`, last_successful_sync: at }));
    expect(syncText(null, later(15_000), NOW, pastSyncs(['a0', 'a1'], rows))).toBe(line);
  });

  it('says when the last sync ended once one has, not what it counted', () => {
    setDesktopTime({ locale: 'en-GB', hour12: false });
    const done: SyncStatusEvent = { status: 'completed', folders: 9, emails: 0, junk_emails: 0, new_unseen: 0, new_email_summaries: [] };
    expect(syncText(done, later(15_000), NOW)).toBe('Last synced at 14:05');
  });

  it('writes the time by the desktop clock', () => {
    setDesktopTime({ locale: 'en-US', hour12: true });
    expect(syncText(null, later(60_000), NOW)).toBe('The first sync starts at 2:06 PM');
  });
});
