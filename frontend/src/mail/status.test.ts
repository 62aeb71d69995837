import { describe, expect, it } from 'vitest';
import type { ConnectionState, SyncStatusEvent, WorkerStatus } from '../api/types';
import { NO_SYNC, operationWords, queueOf, statusLine, syncStateAt, unreachableAccounts } from './status';
import { setDesktopTime } from '../dates';
import { account } from './testing';

const NOW = new Date(2024, 11, 24, 14, 5, 0);
const completed: SyncStatusEvent = { status: 'completed', folders: 9, emails: 0, junk_emails: 0, new_unseen: 0, new_email_summaries: [] };
// The events as they arrive, the last at NOW.
const after = (events: SyncStatusEvent[]) => events.reduce((s, e) => syncStateAt(s, e, NOW), NO_SYNC);

describe('the sync line over a whole cycle', () => {
  it.each<[string, SyncStatusEvent[], string]>([
    // Says when it ended, not the cycle's counts ("0 messages in 9 folders" read as a failure).
    ['a cycle that worked', [{ status: 'syncing', account: 'ada@example.org' }, completed], 'Last synced at 14:05'],
    [
      'a cycle whose only account failed ends as a failure, not as "0 messages"',
      [{ status: 'syncing', account: 'ada@example.org' }, { status: 'error', message: 'Sync failed for ada@example.org: connection refused' }, completed],
      'Sync failed for ada@example.org: connection refused',
    ],
    [
      'two failures of one cycle',
      [
        { status: 'syncing', account: 'ada@example.org' },
        { status: 'error', message: 'Sync failed for ada@example.org: connection refused' },
        { status: 'syncing', account: 'bob@example.org' },
        { status: 'error', message: 'Sync failed for bob@example.org: timed out' },
        completed,
      ],
      'Sync failed for ada@example.org: connection refused (and 1 more)',
    ],
    [
      'the next cycle that works leaves the failure behind',
      [{ status: 'syncing', account: 'ada@example.org' }, { status: 'error', message: 'Sync failed: x' }, completed, { status: 'syncing', account: 'ada@example.org' }, completed],
      'Last synced at 14:05',
    ],
    [
      'a one-account sync that failed without an end, then a whole cycle that worked',
      [{ status: 'syncing', account: 'ada@example.org' }, { status: 'error', message: 'Sync failed: x' }, { status: 'syncing', account: 'ada@example.org' }, completed],
      'Last synced at 14:05',
    ],
    ['a failure while it is still under way', [{ status: 'syncing', account: 'ada@example.org' }, { status: 'error', message: 'boom' }], 'Sync failed: boom'],
  ])('%s', (_name, events, line) => {
    setDesktopTime({ locale: 'en-GB', hour12: false });
    expect(statusLine(after(events), null, NOW)).toBe(line);
    setDesktopTime(null);
  });

  it('says which server cannot be reached instead of what the last cycle fetched', () => {
    const health: Record<string, ConnectionState> = {
      a1: { Degraded: { since: '2024-12-24T13:00:00Z', attempts: 3, last_error: 'TcpDrop' } },
      a2: 'Connected',
      a3: { Suspended: { since: '2024-12-24T13:00:00Z', reason: 'AuthFailure' } },
    };
    const accounts = [account('a1', 'ada@example.org'), account('a2', 'bob@example.org'), account('a3', 'cy@example.org')];
    const down = unreachableAccounts(accounts, health, new Set());
    // A refused sign-in has its own line in the sidebar; it is no unreachable server.
    expect(down).toEqual([{ email: 'ada@example.org', state: 'Connection trouble: the connection dropped' }]);
    const state = after([{ status: 'syncing', account: 'ada@example.org' }, completed]);
    expect(statusLine(state, null, NOW, down)).toBe('The server of ada@example.org cannot be reached: Connection trouble: the connection dropped');
    expect(statusLine(after([{ status: 'syncing', account: 'bob@example.org' }]), null, NOW, down)).toBe('Syncing bob@example.org…');
    const two = unreachableAccounts(accounts, { a1: health.a1 }, new Set(['a2']));
    expect(statusLine(state, null, NOW, two)).toBe('The servers of 2 accounts cannot be reached.');
  });
});

describe('the server queue in words', () => {
  it.each([
    ['SetFlags INBOX', 'Read and star marks · Inbox'],
    ['MoveMessages INBOX→Archive/2024 (3)', 'Move 3 messages · Inbox → Archive/2024'],
    ['MoveMessages Work→Trash (1)', 'Move 1 message · Work → Trash'],
    ['DeleteMessages Trash (2)', 'Delete 2 messages · Trash'],
    ['MarkAllseen INBOX', 'Mark all read · Inbox'],
    ['MarkAllUnseen Work', 'Mark all unread · Work'],
    ['RenameFolder Work → Archive/Work', 'Rename folder · Work → Archive/Work'],
    ['CreateFolder Archive/2024', 'Create folder · Archive/2024'],
    ['DeleteFolder Old', 'Delete folder · Old'],
    ['EmptyFolder Junk', 'Empty folder · Junk'],
    ['RefreshFolders', 'Look for new folders'],
    ['SaveDraft Drafts', 'Save draft · Drafts'],
    ['DeleteDraft Drafts', 'Remove an old draft · Drafts'],
    ['Something new', 'Something new'],
  ])('%s', (op, words) => {
    expect(operationWords(op)).toBe(words);
  });

  const worker = (recent: WorkerStatus['recent_ops']): WorkerStatus => ({
    account_id: 'a1', account_email: 'ada@example.org', worker_state: { state: 'idle' }, queue_depth: 0, completed: 3, failed: 2, recent_ops: recent, queued_ops: [],
  });

  it('drops a failure that the same operation carried out later, and keeps the others', () => {
    const q = queueOf(worker([
      // Newest first.
      { op: 'SetFlags INBOX', success: true, error: null, timestamp_ms: 3 },
      { op: 'DeleteMessages Trash (1)', success: false, error: 'NO [CANNOT]', timestamp_ms: 2 },
      { op: 'SetFlags INBOX', success: false, error: 'connection refused', timestamp_ms: 1 },
    ]));
    expect(q.failures).toEqual([{ op: 'Delete 1 message · Trash', error: 'NO [CANNOT]' }]);
  });

  it("lists the server's refusals first, and a queued change's failure only while it still waits", () => {
    const q = queueOf({
      ...worker([
        { op: 'MoveMessages INBOX→Work (1)', success: false, error: 'connection refused', timestamp_ms: 3, entry_id: 'waits' },
        { op: 'CreateFolder Archive/2026', success: false, error: 'NO [CANNOT]', timestamp_ms: 2, entry_id: 'refused' },
        { op: 'SetFlags INBOX', success: false, error: 'connection refused', timestamp_ms: 1, entry_id: 'dropped' },
      ]),
      queued_ops: [{ op: 'MoveMessages INBOX→Work (1)', entry_id: 'waits' }],
      failed_ops: [{ entry_id: 'refused', op: 'CreateFolder Archive/2026', error: 'NO [CANNOT]' }],
    });
    expect(q.failures).toEqual([
      { op: 'Create folder · Archive/2026', error: 'NO [CANNOT]', entryId: 'refused' },
      { op: 'Move 1 message · Inbox → Work', error: 'connection refused' },
    ]);
  });

  it('keeps a failure that came after the success', () => {
    const q = queueOf(worker([
      { op: 'SetFlags INBOX', success: false, error: 'connection refused', timestamp_ms: 2 },
      { op: 'SetFlags INBOX', success: true, error: null, timestamp_ms: 1 },
    ]));
    expect(q.failures).toEqual([{ op: 'Read and star marks · Inbox', error: 'connection refused' }]);
  });
});
