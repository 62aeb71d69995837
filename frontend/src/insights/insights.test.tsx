import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor, within, configure } from '@testing-library/preact';
import { FakeBridge } from '../bridge/fake';
import { StatsScreen } from './StatsScreen';
import { LogsScreen, LOG_LEVELS, LOG_PAGE, newestLines, olderLines } from './LogsScreen';
import { UpdatesScreen } from './UpdatesScreen';
import type { VolumePoint } from '../api/insights-commands';

// The machines that run these share their cores; give each case room.
vi.setConfig({ testTimeout: 30_000 });
configure({ asyncUtilTimeout: 5_000 });

const last = <T,>(list: T[]): T => list[list.length - 1];

function statsBackEnd(messages: number) {
  const months = messages === 0 ? [] : Array.from({ length: 24 }, (_, i) => `${2023 + Math.floor(i / 12)}-${String((i % 12) + 1).padStart(2, '0')}`);
  const per = months.length ? Math.floor(messages / months.length) : 0;
  // The back end leaves out months without mail: drop two to see them come back as zeros.
  const volume: VolumePoint[] = months.filter((_, i) => i !== 5 && i !== 6).map((period) => ({
    period, inboxCount: per, sentCount: Math.floor(per / 4), otherCount: 3, inboxBytes: per * 9000, sentBytes: 0, otherBytes: 0,
  }));
  const many = <T,>(n: number, f: (i: number) => T) => (messages === 0 ? [] : Array.from({ length: n }, (_, i) => f(i)));
  return new FakeBridge()
    .on('list_accounts', () => [])
    .on('stats_overview', () => ({
      totalMessages: messages, totalBytes: messages * 48_000, totalAttachments: Math.floor(messages / 7),
      totalAttachmentBytes: messages * 20_000, averageSizeBytes: messages ? 48_000 : 0, accountsCount: messages ? 3 : 0, foldersCount: messages ? 41 : 0,
    }))
    .on('stats_volume', () => volume)
    .on('stats_top_senders', () => many(10, (i) => ({ email: `s${i}@example.org`, displayName: i % 2 ? null : `Sender ${i}`, messageCount: 5000 - i * 300, totalBytes: 1e8 - i * 1e6 })))
    .on('stats_top_domains', () => many(10, (i) => ({ domain: `d${i}.example`, messageCount: 9000 - i * 500, totalBytes: 1e9 })))
    .on('stats_folder_sizes', () => many(41, (i) => ({ folderId: `f${i}`, folderName: `Folder ${i}`, folderPath: `F${i}`, special: null, accountId: 'a', messageCount: 2000 + i, totalBytes: (i + 1) * 1e7 })))
    .on('stats_size_distribution', () => ['< 10 KB', '10–100 KB', '100 KB–1 MB', '1–10 MB', '> 10 MB'].map((label, i) => ({ label, minBytes: 0, maxBytes: 0, count: messages ? 40_000 - i * 9000 : 0, totalBytes: 0 })))
    .on('stats_largest_messages', () => many(8, (i) => ({ emailId: `e${i}`, subject: `Big ${i}`, fromEmail: 'x@example.org', date: '2024-01-01', sizeBytes: 3e7 - i, folderPath: 'INBOX' })))
    .on('stats_attachments', () => [
      many(8, (i) => ({ category: `type${i}`, count: 100 - i, totalBytes: (8 - i) * 1e6 })),
      many(8, (i) => ({ emailId: `e${i}`, filename: `file${i}.pdf`, mimeType: 'application/pdf', sizeBytes: 1e7 - i, fromEmail: 'x@example.org', date: '2024-01-01' })),
    ]);
}

describe('statistics', () => {
  it('show an empty profile with empty charts and a word on why', async () => {
    const bridge = statsBackEnd(0);
    render(<StatsScreen bridge={bridge} />);
    expect(await screen.findByText(/No mail is stored yet/)).toBeTruthy();
    expect(screen.getByRole('img', { name: 'Mail over time' })).toBeTruthy();
    expect(screen.getAllByText('Nothing yet.').length).toBeGreaterThan(3);
    expect(document.body.innerHTML).not.toMatch(/NaN|Infinity/);
  });

  it('draw 100,000 messages as the same few shapes, the missing months as zeros and the rest as one slice', async () => {
    const bridge = statsBackEnd(100_000);
    render(<StatsScreen bridge={bridge} />);
    await screen.findByText('100,000');
    // What is drawn grows with the periods and ranks shown, never with the number of messages.
    expect(document.querySelectorAll('svg rect, svg path').length).toBeLessThan(100);
    const volume = screen.getByRole('img', { name: 'Mail over time' });
    // 24 months on the axis, of which two carry no bars; 22 months × 3 series.
    expect(volume.querySelectorAll('rect')).toHaveLength(66);
    const table = screen.getAllByRole('table').find((t) => t.querySelector('caption')?.textContent === 'Mail over time')!;
    expect(within(table).getByRole('rowheader', { name: 'Jun 2023' }).parentElement!.textContent).toBe('Jun 2023000');
    expect(screen.getByRole('list', { name: 'Top senders' }).children).toHaveLength(10);
    // Eight attachment kinds: the five largest and the other three together.
    expect(screen.getByRole('img', { name: 'Attachment types' }).querySelectorAll('path')).toHaveLength(6);
    expect(screen.getByText('Other types')).toBeTruthy();
    expect(document.body.innerHTML).not.toMatch(/NaN|Infinity/);
  });

  it('ask again with the chosen grouping, ranking and account', async () => {
    const bridge = statsBackEnd(10);
    render(<StatsScreen bridge={bridge} />);
    await screen.findByText('10');
    fireEvent.click(screen.getByRole('button', { name: 'Week' }));
    await waitFor(() => expect(last(bridge.callsOf('stats_volume')).args).toEqual({ accountId: null, granularity: 'week', rangeMonths: 12 }));
    fireEvent.click(screen.getByRole('button', { name: 'Size' }));
    await waitFor(() => expect(last(bridge.callsOf('stats_top_senders')).args).toEqual({ accountId: null, limit: 10, bySize: true }));
    // Measuring the older messages asks again for everything.
    bridge.on('backfill_email_sizes', () => 42);
    const before = bridge.callsOf('stats_overview').length;
    fireEvent.click(screen.getByRole('button', { name: 'Ask the servers for the missing sizes' }));
    await screen.findByText('42 more messages were measured.');
    await waitFor(() => expect(bridge.callsOf('stats_overview').length).toBe(before + 1));
  });

  it('show the back end\u2019s words when a query fails', async () => {
    const bridge = statsBackEnd(10).on('stats_volume', () => {
      throw new Error('database error: disk I/O error');
    });
    render(<StatsScreen bridge={bridge} />);
    expect((await screen.findByRole('alert')).textContent).toBe('database error: disk I/O error');
  });
});

describe('the log viewer', () => {
  const line = (i: number, level = 'INFO') => ({ timestamp: `2025-03-01T09:15:${String(i % 60).padStart(2, '0')}.123456Z`, level, target: 'wrenfold_app::commands', message: `line ${i}` });

  // The back end's paging over a file of `fileLines` lines whose first `kept` lines pass the
  // filter: the page starts at min(offset, kept), and the count is the file's own.
  const logFile = (kept: number, fileLines: number) => {
    const asked: { offset: number; limit: number }[] = [];
    const read = async (filename: string | null, offset: number, limit: number) => {
      asked.push({ offset, limit });
      const start = Math.min(offset, kept);
      const n = Math.max(0, Math.min(limit, kept - start));
      return { lines: Array.from({ length: n }, (_, i) => line(start + i)), total_lines: fileLines, has_more: start + limit < kept, filename: filename ?? 'wrenfold.log.2025-03-02' };
    };
    return { read, asked };
  };

  it.each([
    ['a file of less than a page', 120, 130, 1],
    ['a little more than a page, some lines unreadable', 250, 300, 2],
    ['a long file', 5000, 5000, 2],
    ['a long file with a few unreadable lines', 3000, 3100, 3],
    ['a filter that keeps few lines of a long file', 230, 50_000, 20],
  ])('reads the newest lines of %s', async (_name, kept, fileLines, reads) => {
    const { read, asked } = logFile(kept, fileLines);
    const got = await newestLines(read, null);
    const want = Math.min(kept, LOG_PAGE);
    expect(got.lines.map((l) => l.message)).toEqual(Array.from({ length: want }, (_, i) => `line ${kept - want + i}`));
    expect(got).toMatchObject({ from: kept - want, filename: 'wrenfold.log.2025-03-02', total: fileLines });
    expect(asked.length).toBeLessThanOrEqual(reads);
    // Older ones, page by page back to the first line.
    let from = got.from;
    while (from > 0) {
      const older = await olderLines(read, got.filename, from);
      expect(older.lines[older.lines.length - 1]!.message).toBe(`line ${from - 1}`);
      from = older.from;
    }
  });

  it('shows the newest lines first, older ones on asking, and filters by level and text', async () => {
    const { read } = logFile(250, 300);
    const bridge = new FakeBridge()
      .on('get_log_path', () => '/data/logs')
      .on('list_log_files', () => ['wrenfold.log.2025-03-02', 'wrenfold.log.2025-03-01'])
      .on('read_log_lines', (a) => read(a.filename as string | null, a.offset as number, a.limit as number));
    render(<LogsScreen bridge={bridge} retentionDays={14} />);
    await screen.findByText('200 lines shown; the file has 300 lines.');
    expect(bridge.callsOf('read_log_lines')[0].args).toEqual({ filename: null, offset: 0, limit: 200, levelFilter: null, search: null });
    // Every later read is of the file the first one chose.
    expect(bridge.callsOf('read_log_lines').slice(1).every((c) => c.args.filename === 'wrenfold.log.2025-03-02')).toBe(true);
    const messages = () => [...document.querySelectorAll('.log-table .msg')].map((e) => e.textContent);
    expect(messages().slice(0, 2)).toEqual(['line 249', 'line 248']);
    expect(messages().slice(-1)[0]).toBe('line 50');
    fireEvent.click(screen.getByRole('button', { name: 'Show older lines' }));
    await screen.findByText('250 lines shown; the file has 300 lines.');
    expect(messages()[0]).toBe('line 249');
    expect(messages().slice(-1)[0]).toBe('line 0');
    expect(screen.queryByRole('button', { name: 'Show older lines' })).toBeNull();

    fireEvent.click(screen.getByRole('checkbox', { name: 'DEBUG' }));
    fireEvent.click(screen.getByRole('checkbox', { name: 'TRACE' }));
    await waitFor(() => expect(last(bridge.callsOf('read_log_lines')).args).toMatchObject({ levelFilter: ['ERROR', 'WARN', 'INFO'] }));
    fireEvent.input(screen.getByRole('searchbox', { name: 'Search' }), { target: { value: '  sync ' } });
    await waitFor(() => expect(last(bridge.callsOf('read_log_lines')).args).toMatchObject({ search: 'sync' }), { timeout: 2000 });
    fireEvent.change(screen.getByRole('combobox', { name: 'Day' }), { target: { value: 'wrenfold.log.2025-03-01' } });
    await waitFor(() => expect(last(bridge.callsOf('read_log_lines')).args.filename).toBe('wrenfold.log.2025-03-01'));
    expect(LOG_LEVELS).toHaveLength(5);
  });

  it('deletes old files with the chosen age and says how many went; failures in the back end\u2019s words', async () => {
    const bridge = new FakeBridge()
      .on('get_log_path', () => '/data/logs')
      .on('list_log_files', () => [])
      .on('read_log_lines', () => {
        throw new Error('No log files found');
      })
      .on('delete_old_logs', () => 3)
      .on('open_log_folder', () => {
        throw new Error('No such file or directory (os error 2)');
      });
    render(<LogsScreen bridge={bridge} retentionDays={14} />);
    expect((await screen.findByRole('alert')).textContent).toBe('No log files found');
    fireEvent.input(screen.getByRole('spinbutton', { name: 'Older than (days)' }), { target: { value: '30' } });
    fireEvent.click(screen.getByRole('button', { name: 'Delete old logs' }));
    await screen.findByText('3 log files older than 30 days were deleted.');
    expect(bridge.callsOf('delete_old_logs')[0].args).toEqual({ olderThanDays: 30 });
    fireEvent.click(screen.getByRole('button', { name: 'Open the log folder' }));
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('No such file or directory (os error 2)'));
  });
});

describe('updates', () => {
  it('offer a newer version with its notes, and stay busy while it installs', async () => {
    let finish: (v: null) => void = () => {};
    const bridge = new FakeBridge()
      .on('check_for_update', () => ({ version: '0.3.0', body: 'Faster search.', date: '2025-01-15 9:30:00.0 +00:00:00', force: true }))
      .on('install_update', () => new Promise<null>((r) => (finish = r)));
    render(<UpdatesScreen bridge={bridge} autoCheck={false} />);
    expect(bridge.callsOf('check_for_update')).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    await screen.findByText('Wrenfold 0.3.0 is available.');
    expect(screen.getByText('Faster search.')).toBeTruthy();
    expect(screen.getByText(/This update is required/)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Install and restart' }));
    expect(await screen.findByRole('progressbar', { name: 'Installing the update' })).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Check for updates' }) as HTMLButtonElement).disabled).toBe(true);
    finish(null);
    await screen.findByText('Wrenfold is up to date.');
  });

  it('say calmly that a build without an update server does not look for versions', async () => {
    const bridge = new FakeBridge().on('check_for_update', () => {
      throw new Error('No update server is configured in this build');
    });
    render(<UpdatesScreen bridge={bridge} autoCheck />);
    expect(await screen.findByText(/has no update server to ask/)).toBeTruthy();
    // Nothing failed: no alert, no error colour.
    expect(screen.queryByRole('alert')).toBeNull();
    expect(document.querySelector('.updates .error')).toBeNull();
    // Any other failure is still one.
    bridge.on('check_for_update', () => {
      throw new Error('error sending request: connection refused');
    });
    fireEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    expect((await screen.findByRole('alert')).textContent).toBe('error sending request: connection refused');
  });

  it('ask no server at all when the build has none, whatever the setting says', async () => {
    const bridge = new FakeBridge()
      .on('update_server_configured', () => false)
      .on('check_for_update', () => null);
    render(<UpdatesScreen bridge={bridge} autoCheck />);
    expect(await screen.findByText(/has no update server to ask/)).toBeTruthy();
    expect(bridge.callsOf('check_for_update')).toHaveLength(0);
  });

  it('check by themselves when the setting says so, and show a failed install in plain words', async () => {
    const bridge = new FakeBridge()
      .on('check_for_update', () => ({ version: '0.3.0', body: null, date: null, force: false }))
      .on('install_update', () => {
        throw new Error('Download request failed with status: 404 Not Found');
      });
    render(<UpdatesScreen bridge={bridge} autoCheck />);
    fireEvent.click(await screen.findByRole('button', { name: 'Install and restart' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Download request failed with status: 404 Not Found');
    expect(screen.getByRole('button', { name: 'Install and restart' })).toBeTruthy();
  });
});
