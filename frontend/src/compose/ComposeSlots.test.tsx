// The composer with the other areas' slots filled by stand-ins, and the paths that cross the
// shell: the file dialog, paste, and the reports that arrive after the composer has closed.
import { describe, expect, it, vi } from 'vitest';
import { configure, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { FakeBridge } from '../bridge/fake';
import { DEFAULT_SETTINGS } from '../settings/schema';
import type { ComposeAssistProps } from '../ai/ComposeAssist';
import type { ComposeProtectionProps } from '../security/ComposeProtection';
import { ComposeHost } from './ComposeHost';
import { mail } from '../mail/testing';

// These tests run beside the native suites in CI: waits are bounded, but not by a quiet machine's pace.
configure({ asyncUtilTimeout: 5000 });
vi.setConfig({ testTimeout: 30_000 });

const seen: { protection?: ComposeProtectionProps; assist?: ComposeAssistProps } = {};
vi.mock('../security/ComposeProtection', () => ({
  ComposeProtection: (p: ComposeProtectionProps) => {
    seen.protection = p;
    return (
      <button type="button" onClick={() => p.onChange({ sign: true, encrypt: true })}>
        protect
      </button>
    );
  },
}));
vi.mock('../ai/ComposeAssist', () => ({
  ComposeAssist: (p: ComposeAssistProps) => {
    seen.assist = p;
    return (
      <button type="button" onClick={() => p.onReplace('Written for you\nSecond line')}>
        assist
      </button>
    );
  },
}));

const ada = { id: 'acc-1', name: 'Ada', email: 'ada@example.org', is_default: true };

function backEnd() {
  return new FakeBridge()
    .on('list_accounts', () => [ada])
    .on('list_templates', () => [])
    .on('list_signatures', () => [])
    .on('save_draft', () => null)
    .on('delete_draft', () => null)
    .on('search_contacts', () => [])
    .on('send_email_with_delay', () => '')
    .on('schedule_email', () => 'sched-1')
    .on('plugin:dialog|open', () => '/home/ada/report.pdf')
    .on('read_file_base64', (a) => ({ filename: a.path.split('/').pop() ?? '', mimeType: 'application/pdf', data: 'JVBERi0=', size: 5 }));
}

async function open(bridge: FakeBridge) {
  const onClose = vi.fn();
  const announce = vi.fn();
  render(<ComposeHost bridge={bridge} settings={{ ...DEFAULT_SETTINGS, undo_send_delay_seconds: 0 }} request={{ mode: 'new', to: ['bob@example.org'], subject: 'Hi' }} onClose={onClose} announce={announce} />);
  await screen.findByRole('combobox', { name: 'To' });
  return { onClose, announce };
}

const sent = (bridge: FakeBridge) => bridge.callsOf('send_email_with_delay').map((c) => c.args.args as Record<string, any>);

describe('ComposeHost with its slots', () => {
  it('gives the protection slot the sender and recipients, and sends its choice as crypto options', async () => {
    const bridge = backEnd();
    await open(bridge);
    expect(seen.protection).toMatchObject({ accountId: 'acc-1', from: 'ada@example.org', recipients: ['bob@example.org'] });
    fireEvent.click(screen.getByRole('button', { name: 'protect' }));
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(sent(bridge)).toHaveLength(1));
    expect(sent(bridge)[0].cryptoOptions).toEqual({ protocol: 'pgp', sign: true, encrypt: true, signingFingerprint: null });
  });

  it('schedules a protected message with its protection, never plain', async () => {
    const bridge = backEnd();
    const { onClose } = await open(bridge);
    fireEvent.click(screen.getByRole('button', { name: 'protect' }));
    fireEvent.click(screen.getByRole('button', { name: 'Send later…' }));
    const dialog = await screen.findByRole('dialog');
    const day = within(dialog).getByRole('combobox', { name: 'Day' }) as HTMLSelectElement;
    fireEvent.change(day, { target: { value: day.options[1]!.value } }); // tomorrow
    fireEvent.click(screen.getByRole('button', { name: 'Schedule' }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    const [scheduled] = bridge.callsOf('schedule_email');
    expect((scheduled.args.email as Record<string, any>).cryptoOptions).toEqual({ protocol: 'pgp', sign: true, encrypt: true, signingFingerprint: null });
  });

  it('lets the writing helper read and replace the text', async () => {
    const bridge = backEnd();
    await open(bridge);
    expect(seen.assist).toMatchObject({ subject: 'Hi', text: '' });
    fireEvent.click(screen.getByRole('button', { name: 'assist' }));
    await waitFor(() => expect(seen.assist?.text).toBe('Written for you\nSecond line'));
    expect(screen.getByRole('textbox', { name: 'Message' }).innerHTML).toBe('<div>Written for you</div><div>Second line</div>');
  });

  it('attaches a file chosen in the system dialog, read by the back end', async () => {
    const bridge = backEnd();
    await open(bridge);
    fireEvent.click(screen.getByRole('button', { name: 'Attach files…' }));
    expect(await screen.findByText('report.pdf')).toBeTruthy();
    expect(bridge.callsOf('read_file_base64')[0].args).toEqual({ path: '/home/ada/report.pdf' });
    fireEvent.click(screen.getByRole('button', { name: 'Remove report.pdf' }));
    expect(screen.queryByText('report.pdf')).toBeNull();
  });

  it('rebuilds pasted HTML before it enters the editor or the message', async () => {
    const bridge = backEnd();
    await open(bridge);
    const editor = screen.getByRole('textbox', { name: 'Message' });
    const html = '<p>Quarterly <b onclick="steal()">numbers</b></p><img src="https://tracker.example/p.gif" onerror="steal()"><script>steal()</script><a href="javascript:steal()">x</a>';
    fireEvent.paste(editor, { clipboardData: { getData: (kind: string) => (kind === 'text/html' ? html : 'Quarterly numbers'), files: [] } });
    expect(editor.innerHTML).toBe('<p>Quarterly <b>numbers</b></p><a>x</a>');
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(sent(bridge)).toHaveLength(1));
    expect(sent(bridge)[0].bodyHtml).toBe('<p>Quarterly <b>numbers</b></p><a>x</a>');
    expect(sent(bridge)[0].bodyText).toBe('Quarterly numbers\nx');
  });

  it.each([
    ['email-sent', (b: FakeBridge) => b.push('email-sent', mail(9, { subject: 'Hi' })), 'Sent: Hi'],
    [
      'send-failed',
      (b: FakeBridge) => b.push('send-failed', { id: 'p1', error: 'SMTP error: 421 try later', draftId: 'd1' }),
      'Sending “Hi” failed: SMTP error: 421 try later. The message was kept in Drafts.',
    ],
  ])('after closing, still says what became of the message (%s)', async (_event, report, text) => {
    const bridge = backEnd();
    const { onClose, announce } = await open(bridge);
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    report(bridge);
    expect(announce).toHaveBeenLastCalledWith(text);
    // One report per send.
    bridge.push('email-sent', mail(10, { subject: 'Another' }));
    expect(announce).toHaveBeenLastCalledWith(text);
  });
});

describe('ComposeHost requests', () => {
  it('starts over for another message and saves what the one before held', async () => {
    const bridge = backEnd().on('get_email', (a) => ({
      id: a.emailId, account_id: 'acc-1', folder_id: 'f1', from: { name: null, email: `${a.emailId}@example.org` }, to: [], cc: [], bcc: [],
      subject: `About ${a.emailId}`, body_text: 'x', body_html: null, date: '2024-03-01T08:05:09Z', attachments: [],
      flags: { seen: true, starred: false, answered: false, draft: false, deleted: false }, body_fetched: true, snippet: '', thread_id: null,
    }));
    const props = { bridge, settings: DEFAULT_SETTINGS, onClose: () => undefined, announce: () => undefined };
    const view = render(<ComposeHost {...props} request={{ mode: 'new' }} />);
    const subject = await screen.findByLabelText('Subject');
    fireEvent.input(subject, { target: { value: 'Half written' } });
    view.rerender(<ComposeHost {...props} request={{ mode: 'new' }} />);
    expect((screen.getByLabelText('Subject') as HTMLInputElement).value).toBe('Half written');
    view.rerender(<ComposeHost {...props} request={{ mode: 'reply', emailId: 'e5' }} />);
    await waitFor(() => expect((screen.getByLabelText('Subject') as HTMLInputElement).value).toBe('Re: About e5'));
    await waitFor(() => expect(bridge.callsOf('save_draft').map((c) => (c.args.args as Record<string, unknown>).subject)).toContain('Half written'));
  });
});
