import { describe, expect, it, vi } from 'vitest';
import { configure, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { FakeBridge } from '../bridge/fake';
import type { ScheduledEmailInfo } from '../api/compose-commands';
import { ScheduledScreen } from './ScheduledScreen';

// These tests run beside the native suites in CI: waits are bounded, but not by a quiet machine's pace.
configure({ asyncUtilTimeout: 5000 });
vi.setConfig({ testTimeout: 30_000 });

const row = (id: string, subject: string, status: ScheduledEmailInfo['status'], errorMessage: string | null = null): ScheduledEmailInfo => ({
  id, accountId: 'acc-1', scheduledAt: '2030-05-01T09:00:00+00:00', fromAddress: 'Ada <ada@example.org>', subject,
  recipients: ['bob@example.org', 'cy@example.org'], status, errorMessage, sentAt: status === 'sent' ? '2030-05-01T09:00:02+00:00' : null,
});

function backEnd() {
  let rows = [row('s1', 'Quarterly report', 'pending'), row('s2', 'Invite', 'failed', 'SMTP error: 554 rejected')];
  const bridge = new FakeBridge()
    .on('list_scheduled_emails', () => rows)
    .on('cancel_scheduled_email', (a) => {
      rows = rows.filter((r) => r.id !== a.id);
      return null;
    })
    .on('delete_scheduled_email', (a) => {
      rows = rows.filter((r) => r.id !== a.id);
      return null;
    })
    .on('clear_scheduled_emails', () => {
      const n = rows.filter((r) => r.status !== 'pending').length;
      rows = rows.filter((r) => r.status === 'pending');
      return n;
    });
  return { bridge, setRows: (next: ScheduledEmailInfo[]) => (rows = next) };
}

const items = () => within(screen.getByRole('list', { name: 'Scheduled messages' })).getAllByRole('listitem');

describe('ScheduledScreen', () => {
  it('reads the list again when the scheduler reports, and says what happened', async () => {
    const { bridge, setRows } = backEnd();
    const announce = vi.fn();
    render(<ScheduledScreen bridge={bridge} announce={announce} />);
    expect(await screen.findByText('Quarterly report')).toBeTruthy();
    expect(screen.getByText(/SMTP error: 554 rejected/)).toBeTruthy();
    expect(screen.getAllByText('To bob@example.org, cy@example.org')).toHaveLength(2);
    setRows([row('s1', 'Quarterly report', 'sent'), row('s2', 'Invite', 'failed', 'SMTP error: 554 rejected')]);
    bridge.push('scheduled-email-event', { type: 'sent', id: 's1', subject: 'Quarterly report' });
    await waitFor(() => expect(within(items()[0]).getByText('Sent')).toBeTruthy());
    expect(announce).toHaveBeenCalledWith('Scheduled message sent: Quarterly report');
    expect(bridge.callsOf('list_scheduled_emails')).toHaveLength(2);
    bridge.push('scheduled-email-event', { type: 'failed', id: 's3', subject: '', error: 'timeout' });
    await waitFor(() => expect(bridge.callsOf('list_scheduled_emails')).toHaveLength(3));
    expect(announce).toHaveBeenLastCalledWith('Scheduled message “(no subject)” failed: timeout');
  });

  it('cancels a waiting message, removes a finished one and clears the finished', async () => {
    const { bridge, setRows } = backEnd();
    const announce = vi.fn();
    render(<ScheduledScreen bridge={bridge} announce={announce} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Cancel sending “Quarterly report”' }));
    await waitFor(() => expect(items()).toHaveLength(1));
    expect(bridge.callsOf('cancel_scheduled_email')[0].args).toEqual({ id: 's1' });
    expect(announce).toHaveBeenCalledWith('“Quarterly report” will not be sent; it was kept in Drafts.');
    fireEvent.click(screen.getByRole('button', { name: 'Remove “Invite” from the list' }));
    await waitFor(() => expect(screen.getByText('Nothing is scheduled.')).toBeTruthy());
    expect(bridge.callsOf('delete_scheduled_email')[0].args).toEqual({ id: 's2' });

    setRows([row('s4', 'Done', 'sent'), row('s5', 'Later', 'pending')]);
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    await screen.findByText('Done');
    fireEvent.click(screen.getByRole('button', { name: 'Clear finished' }));
    await waitFor(() => expect(announce).toHaveBeenCalledWith('1 finished message(s) removed from the list.'));
    await waitFor(() => expect(items()).toHaveLength(1));
  });

  it('shows a refused action in the back end’s words', async () => {
    const { bridge } = backEnd();
    bridge.on('cancel_scheduled_email', () => {
      throw new Error("storage: cannot cancel scheduled email with status 'sent'");
    });
    render(<ScheduledScreen bridge={bridge} announce={() => undefined} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Cancel sending “Quarterly report”' }));
    expect((await screen.findByRole('alert')).textContent).toBe("storage: cannot cancel scheduled email with status 'sent'");
  });
});
