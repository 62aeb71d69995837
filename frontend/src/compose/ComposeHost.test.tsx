import { describe, expect, it, vi } from 'vitest';
import { configure, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { FakeBridge } from '../bridge/fake';
import { DEFAULT_SETTINGS } from '../settings/schema';
import type { ComposeRequest } from './request';
import { ComposeHost } from './ComposeHost';
import type { Contact } from '../api/contacts-commands';

const contact = (id: string, name: string, email: string): Contact => ({
  id, name, email, avatar_url: null, priority: 'Normal', phone: null, company: null, notes: null, vcard_uid: null, updated_at: null,
});

// These tests run beside the native suites in CI: waits are bounded, but not by a quiet machine's pace.
configure({ asyncUtilTimeout: 5000 });
vi.setConfig({ testTimeout: 30_000 });

const ada = { id: 'acc-1', name: 'Ada', email: 'ada@example.org', is_default: true, signature: null };
const stored = {
  id: 'e1', account_id: 'acc-1', folder_id: 'f1', from: { name: 'Bob', email: 'bob@example.org' },
  to: [{ name: 'Ada', email: 'ada@example.org' }], cc: [{ name: null, email: 'cy@example.org' }], bcc: [],
  subject: 'Plans', body_text: 'See you', body_html: null, date: '2024-03-01T08:05:09Z', attachments: [],
  flags: { seen: true, starred: false, answered: false, draft: false, deleted: false }, body_fetched: true,
  snippet: '', thread_id: null, message_id: 'm2@example.org', in_reply_to: null, references: ['m1@example.org'],
};

function backEnd() {
  return new FakeBridge()
    .on('list_accounts', () => [ada])
    .on('list_templates', () => [])
    .on('list_signatures', () => [{ id: 's1', account_id: 'acc-1', name: 'Work', content_html: '<b>Ada</b><script>x()</script>', is_default: true, created_at: '' }])
    .on('get_email', () => stored)
    .on('save_draft', () => null)
    .on('delete_draft', () => null)
    .on('search_contacts', (args) =>
      String(args.query).startsWith('d')
        ? [contact('c1', 'Dee', 'dee@example.org'), contact('c2', 'Dan', 'dan@example.org')]
        : [],
    )
    .on('send_email_with_delay', () => 'pending-1')
    .on('cancel_pending_send', () => true);
}

async function open(bridge: FakeBridge, request: ComposeRequest = { mode: 'new' }, delay = 0) {
  const onClose = vi.fn();
  const announce = vi.fn();
  render(<ComposeHost bridge={bridge} settings={{ ...DEFAULT_SETTINGS, undo_send_delay_seconds: delay }} request={request} onClose={onClose} announce={announce} />);
  const to = await screen.findByRole('combobox', { name: 'To' });
  return { onClose, announce, to, bridge };
}

function type(input: HTMLElement, value: string) {
  fireEvent.input(input, { target: { value } });
}

const sendArgs = (bridge: FakeBridge) => bridge.callsOf('send_email_with_delay').map((c) => c.args.args as Record<string, any>);

// Picks a day (0 today, 1 tomorrow, ...) and a time in the send-later dialog; the moment chosen.
function chooseLater(dialog: HTMLElement, dayIndex: number, time: string): Date {
  const day = within(dialog).getByRole('combobox', { name: 'Day' }) as HTMLSelectElement;
  const value = day.options[dayIndex]!.value;
  fireEvent.change(day, { target: { value } });
  fireEvent.change(within(dialog).getByRole('combobox', { name: 'Time' }), { target: { value: time } });
  return new Date(`${value}T${time}`);
}

describe('ComposeHost', () => {
  it.each([
    ['', 'Add at least one recipient.'],
    ['bob@', '“bob@” is not a valid e-mail address.'],
    ['bob@example.org, Cy <cy@example>', '“cy@example” is not a valid e-mail address.'],
  ])('does not send to “%s”: %s', async (typed, message) => {
    const bridge = backEnd();
    const { to } = await open(bridge);
    type(to, typed);
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    expect((await screen.findByRole('alert')).textContent).toBe(message);
    expect(bridge.callsOf('send_email_with_delay')).toHaveLength(0);
  });

  it('completes addresses from the address book by keyboard, and Backspace takes the last one back', async () => {
    const bridge = backEnd();
    const { to } = await open(bridge);
    type(to, 'd');
    type(to, 'de');
    const list = await screen.findByRole('listbox');
    expect(bridge.callsOf('search_contacts')).toEqual([{ command: 'search_contacts', args: { query: 'de', limit: 8 } }]);
    fireEvent.keyDown(to, { key: 'ArrowDown' });
    expect(within(list).getAllByRole('option')[1].getAttribute('aria-selected')).toBe('true');
    fireEvent.keyDown(to, { key: 'Enter' });
    const chips = screen.getByRole('list', { name: 'To recipients' });
    expect(within(chips).getByText('Dan <dan@example.org>')).toBeTruthy();
    type(to, 'eve@example.org');
    fireEvent.keyDown(to, { key: ',' });
    expect(within(chips).getAllByRole('listitem')).toHaveLength(2);
    fireEvent.keyDown(to, { key: 'Backspace' });
    fireEvent.keyDown(to, { key: 'Backspace' });
    expect(within(chips).queryAllByRole('listitem')).toHaveLength(0);
  });

  it('answers a message: prefilled from get_email, sent with its threading and the default signature', async () => {
    const bridge = backEnd();
    const { onClose, to } = await open(bridge, { mode: 'replyAll', emailId: 'e1' });
    // Asked for as the reader asks: an answer quotes the body as shown, never megabytes of it.
    expect(bridge.callsOf('get_email')[0].args).toEqual({ emailId: 'e1', bodyLimit: 1024 * 1024 });
    expect((screen.getByLabelText('Subject') as HTMLInputElement).value).toBe('Re: Plans');
    expect(within(screen.getByRole('list', { name: 'Cc recipients' })).getByText('cy@example.org')).toBeTruthy();
    await waitFor(() => expect((screen.getByRole('combobox', { name: 'Signature' }) as HTMLSelectElement).value).toBe('s1'));
    // Enter alone in a field never sends; Ctrl+Enter does, from any field.
    fireEvent.keyDown(screen.getByLabelText('Subject'), { key: 'Enter' });
    fireEvent.submit(screen.getByRole('form'));
    await new Promise((r) => setTimeout(r, 20));
    expect(sendArgs(bridge)).toHaveLength(0);
    fireEvent.keyDown(to, { key: 'Enter', ctrlKey: true });
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    const [args] = sendArgs(bridge);
    expect(args.to).toEqual([{ name: 'Bob', email: 'bob@example.org' }]);
    expect(args.cc).toEqual([{ name: null, email: 'cy@example.org' }]);
    expect(args.inReplyTo).toBe('m2@example.org');
    expect(args.references).toEqual(['m1@example.org', 'm2@example.org']);
    expect(args.cryptoOptions).toBeNull();
    expect(args.bodyHtml).toContain('<b>Ada</b>');
    expect(args.bodyHtml).not.toContain('script');
    expect(args.bodyText).toContain('> See you');
  });

  it('offers read tracking when the settings have it, on at first, and sends it as chosen', async () => {
    const cases: { settings: Partial<typeof DEFAULT_SETTINGS>; untick?: boolean; offered: boolean; tracked: boolean }[] = [
      { settings: { tracking_enabled: true, tracking_base_url: 'https://t.example' }, offered: true, tracked: true },
      { settings: { tracking_enabled: true, tracking_base_url: 'https://t.example' }, untick: true, offered: true, tracked: false },
      { settings: { tracking_enabled: true, tracking_base_url: null }, offered: false, tracked: false },
      { settings: { tracking_enabled: false, tracking_base_url: 'https://t.example' }, offered: false, tracked: false },
    ];
    for (const c of cases) {
      const bridge = backEnd();
      const onClose = vi.fn();
      render(<ComposeHost bridge={bridge} settings={{ ...DEFAULT_SETTINGS, undo_send_delay_seconds: 0, ...c.settings }} request={{ mode: 'new' }} onClose={onClose} announce={vi.fn()} />);
      const to = await screen.findByRole('combobox', { name: 'To' });
      const box = screen.queryByRole('checkbox', { name: 'Read tracking' }) as HTMLInputElement | null;
      expect(!!box, JSON.stringify(c)).toBe(c.offered);
      if (box) expect(box.checked).toBe(true);
      if (box && c.untick) fireEvent.click(box);
      type(to, 'bob@example.org');
      type(screen.getByLabelText('Subject'), 'Tracked?');
      fireEvent.keyDown(to, { key: 'Enter', ctrlKey: true });
      await waitFor(() => expect(onClose).toHaveBeenCalled());
      expect(sendArgs(bridge)[0].trackOpens === true, JSON.stringify(c)).toBe(c.tracked);
      cleanup();
    }
  });

  it('holds the message with an undo banner; Undo takes it back and keeps the composer', async () => {
    const bridge = backEnd();
    const { onClose, announce, to } = await open(bridge, { mode: 'new' }, 5);
    type(to, 'bob@example.org');
    type(screen.getByLabelText('Subject'), 'Plans');
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    expect((await screen.findByRole('status')).textContent).toContain('Sending in 5 s');
    fireEvent.click(screen.getByRole('button', { name: 'Undo' }));
    await waitFor(() => expect(bridge.callsOf('cancel_pending_send')).toEqual([{ command: 'cancel_pending_send', args: { id: 'pending-1' } }]));
    await waitFor(() => expect(announce).toHaveBeenCalledWith('Sending was stopped; the message is back for editing.'));
    expect(screen.queryByRole('button', { name: 'Undo' })).toBeNull();
    expect((screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement).disabled).toBe(false);
    expect(onClose).not.toHaveBeenCalled();
    expect(bridge.callsOf('delete_draft')).toHaveLength(0);
  });

  it('asks before sending without a subject: adding one sends nothing yet, sending anyway sends', async () => {
    const bridge = backEnd();
    const { to, onClose } = await open(bridge);
    type(to, 'bob@example.org');
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    let dialog = await screen.findByRole('dialog', { name: 'Send without a subject?' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Add a subject' }));
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText('Subject')));
    expect(sendArgs(bridge)).toHaveLength(0);
    fireEvent.keyDown(to, { key: 'Enter', ctrlKey: true });
    dialog = await screen.findByRole('dialog', { name: 'Send without a subject?' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Send anyway' }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(sendArgs(bridge).map((a) => a.subject)).toEqual(['']);
  });

  it.each([
    ['reply', 'Message'],
    ['replyAll', 'Message'],
    ['forward', 'To'],
    ['new', 'To'],
  ] as const)('a %s starts with the cursor in %s', async (mode, field) => {
    const bridge = backEnd();
    await open(bridge, mode === 'new' ? { mode } : { mode, emailId: 'e1' });
    const wanted = field === 'To' ? screen.getByRole('combobox', { name: 'To' }) : screen.getByRole('textbox', { name: 'Message' });
    await waitFor(() => expect(document.activeElement).toBe(wanted));
    if (field === 'Message') {
      // Above the quote, not at its end.
      const range = window.getSelection()!.getRangeAt(0);
      expect(wanted.querySelector('blockquote, div')!.contains(range.startContainer) || range.startContainer === wanted).toBe(true);
      expect(range.startOffset).toBe(0);
    }
  });

  it('says the message is on its way until the back end says it was sent', async () => {
    const bridge = backEnd();
    const { announce, to } = await open(bridge);
    type(to, 'bob@example.org');
    type(screen.getByLabelText('Subject'), 'Plans');
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(announce).toHaveBeenCalledWith('The message is being sent.', 'replaced'));
    bridge.push('email-sent', { ...stored, subject: 'Plans' });
    expect(announce).toHaveBeenLastCalledWith('Sent: Plans');
  });

  it('does not say the message is on its way once it was sent already', async () => {
    const bridge = backEnd().on('send_email_with_delay', () => {
      bridge.push('email-sent', { ...stored, subject: 'Plans' });
      return '';
    });
    const { announce, to, onClose } = await open(bridge);
    type(to, 'bob@example.org');
    type(screen.getByLabelText('Subject'), 'Plans');
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(announce.mock.calls.map((c) => c[0])).toEqual(['Sent: Plans']);
  });

  it('shows a refused send in the back end’s words and keeps the draft', async () => {
    const bridge = backEnd().on('send_email_with_delay', () => {
      throw new Error('SMTP error: 550 5.1.1 mailbox unavailable');
    });
    const { onClose, to } = await open(bridge);
    type(to, 'bob@example.org');
    fireEvent.input(screen.getByLabelText('Subject'), { target: { value: 'Report' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Sending failed: SMTP error: 550 5.1.1 mailbox unavailable');
    const saved = bridge.callsOf('save_draft').map((c) => c.args.args as Record<string, any>);
    expect(saved[saved.length - 1]).toMatchObject({ subject: 'Report', to: [{ name: null, email: 'bob@example.org' }], accountId: 'acc-1' });
    expect(bridge.callsOf('delete_draft')).toHaveLength(0);
    expect(onClose).not.toHaveBeenCalled();
  });

  it('asks before Escape discards a changed message, and the discard deletes its draft', async () => {
    const bridge = backEnd();
    const { onClose, to } = await open(bridge);
    fireEvent.keyDown(to, { key: 'Escape' });
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
    cleanup();

    const second = await open(backEnd());
    type(second.to, 'bob@example.org');
    fireEvent.keyDown(second.to, { key: 'Escape' });
    const dialog = await screen.findByRole('dialog', { name: 'Discard this message?' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Keep editing' }));
    expect(second.onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(second.to, { key: 'Escape' });
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Keep as draft' }));
    await waitFor(() => expect(second.onClose).toHaveBeenCalled());
    expect(second.bridge.callsOf('save_draft').slice(-1)[0]?.args.args).toMatchObject({ uploadToImap: true, to: [{ email: 'bob@example.org' }] });
    expect(second.bridge.callsOf('delete_draft')).toHaveLength(0);
    cleanup();

    // A draft taken up again is stored already: discarding it deletes it under its own id.
    const third = await open(backEnd(), { mode: 'draft', emailId: 'e1' });
    expect(within(screen.getByRole('list', { name: 'To recipients' })).getByText('Ada <ada@example.org>')).toBeTruthy();
    fireEvent.input(screen.getByLabelText('Subject'), { target: { value: 'Plans, revised' } });
    fireEvent.click(screen.getByRole('button', { name: 'Discard' }));
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Discard' }));
    await waitFor(() => expect(third.onClose).toHaveBeenCalled());
    expect(third.bridge.callsOf('delete_draft')).toEqual([{ command: 'delete_draft', args: { draftId: 'e1', accountId: 'acc-1' } }]);
  });

  it.each([
    ['before the typing pauses', 0],
    ['after the draft was saved locally', 1700],
  ])('keeps a message left for something else as a draft on the server, %s', async (_when, wait) => {
    const bridge = backEnd();
    const { to } = await open(bridge);
    type(to, 'bob@example.org');
    fireEvent.input(screen.getByLabelText('Subject'), { target: { value: 'Half done' } });
    if (wait) await waitFor(() => expect(bridge.callsOf('save_draft')).toHaveLength(1), { timeout: wait + 3000 });
    // What opening another message or folder does to the composer.
    cleanup();
    await waitFor(() => expect(bridge.callsOf('save_draft').slice(-1)[0]?.args.args).toMatchObject({ uploadToImap: true, subject: 'Half done', to: [{ email: 'bob@example.org' }] }));
  });

  it('takes up a stored draft with its body, threading and files, and sending it deletes the draft', async () => {
    const draft = {
      ...stored, id: 'd1', subject: 'Offer', body_fetched: false, to: [{ name: null, email: 'bob@example.org' }], cc: [],
      flags: { ...stored.flags, draft: true }, in_reply_to: 'm0@example.org', references: ['m0@example.org'],
      attachments: [{ filename: 'terms.txt', mime_type: 'text/plain', size_bytes: 5, content_id: null }],
    };
    const raw = ['Subject: Offer', 'Content-Type: multipart/mixed; boundary="b"', '', '--b', 'Content-Type: text/plain', '', 'The offer.',
      '--b', 'Content-Type: text/plain; name="terms.txt"', 'Content-Disposition: attachment; filename="terms.txt"', 'Content-Transfer-Encoding: base64', '',
      btoa('terms'), '--b--', ''].join('\r\n');
    const bridge = backEnd()
      .on('get_email', () => draft)
      .on('fetch_email_body', () => ({ ...draft, body_fetched: true, body_text: 'The offer.', body_html: '<p>The offer.</p>' }))
      .on('fetch_email_raw_source', () => raw);
    const { onClose } = await open(bridge, { mode: 'draft', emailId: 'd1' });
    expect(await screen.findByText('terms.txt')).toBeTruthy();
    // A draft is taken up whole: what is saved again is every byte of it.
    expect(bridge.callsOf('get_email')[0].args).toEqual({ emailId: 'd1' });
    expect(screen.getByText('5 bytes')).toBeTruthy();
    expect(within(screen.getByRole('list', { name: 'To recipients' })).getByText('bob@example.org')).toBeTruthy();
    expect(screen.getByRole('textbox', { name: 'Message' }).innerHTML).toContain('The offer.');
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    const [args] = sendArgs(bridge);
    expect(args.attachments).toEqual([{ filename: 'terms.txt', mimeType: 'text/plain', data: btoa('terms') }]);
    expect(args.inReplyTo).toBe('m0@example.org');
    expect(bridge.callsOf('delete_draft')).toEqual([{ command: 'delete_draft', args: { draftId: 'd1', accountId: 'acc-1' } }]);
  });

  // 50,000 nested cells parsed whole in the page held the composer for minutes: the quote is of
  // the body as the reader shows it, and says when that is not the body as sent.
  it.each([
    ['reply', 'Re: Plans'],
    ['forward', 'Fwd: Plans'],
  ] as const)('quotes a body beyond the bounds as the back end bounds it (%s)', async (mode, subject) => {
    const deep = '<table><tr><td>'.repeat(50_000) + 'deepest' + '</td></tr></table>'.repeat(50_000);
    const bridge = backEnd()
      .on('get_email', () => ({ ...stored, body_html: deep }))
      .on('shown_email_body', () => ({ body_html: '<table><tbody><tr><td>flattened deepest</td></tr></tbody></table>', simplified: true, body_text: 'See you' }));
    await open(bridge, { mode, emailId: 'e1' });
    expect(bridge.callsOf('shown_email_body')[0].args).toEqual({ emailId: 'e1' });
    expect((screen.getByLabelText('Subject') as HTMLInputElement).value).toBe(subject);
    const editor = screen.getByRole('textbox', { name: 'Message' });
    expect(editor.innerHTML).toContain('flattened deepest');
    expect(editor.querySelectorAll('table').length).toBeLessThan(3);
    expect((await screen.findByRole('alert')).textContent).toBe('The message is too large or too deeply nested to quote as it was sent: it is quoted simplified.');
  });

  it('quotes an ordinary message as stored, with no word about it', async () => {
    const bridge = backEnd()
      .on('get_email', () => ({ ...stored, body_html: '<p>See <b>you</b></p>' }))
      .on('shown_email_body', () => ({ body_html: '<p>See <b>you</b></p>', simplified: false, body_text: 'See you' }));
    await open(bridge, { mode: 'reply', emailId: 'e1' });
    expect(screen.getByRole('textbox', { name: 'Message' }).innerHTML).toContain('See <b>you</b>');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  describe('a forward', () => {
    // HTML and text as alternatives, a logo the HTML shows inline, and a PDF beside them.
    const pdf = '%PDF-1.4 \u00ff\u0000\u0001';
    const png = '\u0089PNG';
    const original = {
      ...stored, subject: 'Report', body_fetched: false, body_text: null, body_html: null,
      attachments: [
        { filename: 'logo.png', mime_type: 'image/png', size_bytes: 4, content_id: 'logo@example.org' },
        { filename: 'report.pdf', mime_type: 'application/pdf', size_bytes: pdf.length, content_id: null },
      ],
    };
    const raw = [
      'Subject: Report', 'Content-Type: multipart/mixed; boundary="m"', '', '--m',
      'Content-Type: multipart/related; boundary="r"', '', '--r',
      'Content-Type: multipart/alternative; boundary="a"', '', '--a', 'Content-Type: text/plain', '', 'The report.', '--a',
      'Content-Type: text/html', '', '<p>The report.</p><img src="cid:logo@example.org" alt="logo">', '--a--',
      '--r', 'Content-Type: image/png; name="logo.png"', 'Content-ID: <logo@example.org>', 'Content-Disposition: inline; filename="logo.png"',
      'Content-Transfer-Encoding: base64', '', btoa(png), '--r--',
      '--m', 'Content-Type: application/pdf; name="report.pdf"', 'Content-Disposition: attachment; filename="report.pdf"',
      'Content-Transfer-Encoding: base64', '', btoa(pdf), '--m--', '',
    ].join('\r\n');
    const forwarding = () =>
      backEnd()
        .on('get_email', () => original)
        .on('fetch_email_body', () => ({ ...original, body_fetched: true, body_text: 'The report.', body_html: '<p>The report.</p><img src="cid:logo@example.org" alt="logo">' }))
        .on('fetch_email_raw_source', () => raw);

    it('carries the original’s attachment and inline image, shown in the composer', async () => {
      const bridge = forwarding();
      const { to } = await open(bridge, { mode: 'forward', emailId: 'e1' });
      expect(await screen.findByText('report.pdf')).toBeTruthy();
      const editor = screen.getByRole('textbox', { name: 'Message' });
      expect(editor.querySelector('img')?.getAttribute('src')).toBe(`data:image/png;base64,${btoa(png)}`);
      expect(screen.queryByText('logo.png')).toBeNull(); // shown where it stands, not twice
      type(to, 'cy@example.org');
      fireEvent.click(screen.getByRole('button', { name: 'Send' }));
      await waitFor(() => expect(sendArgs(bridge)).toHaveLength(1));
      const [args] = sendArgs(bridge);
      expect(args.subject).toBe('Fwd: Report');
      expect(args.attachments[0]).toEqual({ filename: 'report.pdf', mimeType: 'application/pdf', data: btoa(pdf) });
      expect(args.attachments[1]).toMatchObject({ mimeType: 'image/png', data: btoa(png) });
      expect(args.bodyHtml).toContain(`src="cid:${args.attachments[1].contentId}"`);
      expect(args.attachments).toHaveLength(2);
    });

    it('lets the user take the attachment off before sending', async () => {
      const bridge = forwarding();
      const { to } = await open(bridge, { mode: 'forward', emailId: 'e1' });
      fireEvent.click(await screen.findByRole('button', { name: 'Remove report.pdf' }));
      expect(screen.queryByText('report.pdf')).toBeNull();
      type(to, 'cy@example.org');
      fireEvent.click(screen.getByRole('button', { name: 'Send' }));
      await waitFor(() => expect(sendArgs(bridge)).toHaveLength(1));
      expect(sendArgs(bridge)[0].attachments.map((a: { mimeType: string }) => a.mimeType)).toEqual(['image/png']);
    });

    it('says so when the server’s copy cannot give the files', async () => {
      const bridge = forwarding().on('fetch_email_raw_source', () => { throw new Error('IMAP: connection refused'); });
      await open(bridge, { mode: 'forward', emailId: 'e1' });
      expect((await screen.findByRole('alert')).textContent).toBe('The files of the forwarded message could not be read from the server; attach them again.');
      expect(screen.getByRole('textbox', { name: 'Message' }).innerHTML).toContain('The report.');
    });
  });

  it('attaches dropped files as base64 and schedules them with the message', async () => {
    const bridge = backEnd().on('schedule_email', () => 'sched-1');
    const { onClose, to } = await open(bridge);
    type(to, 'bob@example.org');
    type(screen.getByLabelText('Subject'), 'Plans');
    const file = new File(['hello'], 'note.txt', { type: 'text/plain' });
    fireEvent.drop(screen.getByRole('form'), { dataTransfer: { files: [file], types: ['Files'] } });
    expect(await screen.findByText('note.txt')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Send later…' }));
    const dialog = await screen.findByRole('dialog', { name: 'Send later' });
    chooseLater(dialog, 1, '10:00');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Schedule' }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    const [scheduled] = bridge.callsOf('schedule_email');
    expect((scheduled.args.email as Record<string, any>).attachments).toEqual([{ filename: 'note.txt', mimeType: 'text/plain', data: btoa('hello') }]);
  });

  it('sends a dropped image inline as a cid: part, not as a data: URL', async () => {
    const bridge = backEnd();
    const { to } = await open(bridge);
    type(to, 'bob@example.org');
    type(screen.getByLabelText('Subject'), 'Plans');
    const image = new File([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], 'dot.png', { type: 'image/png' });
    fireEvent.drop(screen.getByRole('textbox', { name: 'Message' }), { dataTransfer: { files: [image], types: ['Files'] } });
    await waitFor(() => expect(document.querySelector('img[src^="data:image/png"]')).toBeTruthy());
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(sendArgs(bridge)).toHaveLength(1));
    const [args] = sendArgs(bridge);
    expect(args.bodyHtml).not.toContain('data:');
    const [part] = args.attachments;
    expect(part).toMatchObject({ filename: 'dot.png', mimeType: 'image/png', data: btoa('\x89PNG') });
    expect(args.bodyHtml).toContain(`src="cid:${part.contentId}"`);
  });

  it('schedules a message for later with the sender and an RFC 3339 time', async () => {
    const bridge = backEnd().on('schedule_email', () => 'sched-1');
    const { onClose, announce, to } = await open(bridge);
    type(to, 'bob@example.org');
    type(screen.getByLabelText('Subject'), 'Plans');
    fireEvent.click(screen.getByRole('button', { name: 'Send later…' }));
    const dialog = await screen.findByRole('dialog', { name: 'Send later' });
    // Today at midnight has passed (a time the list offers no more, set all the same).
    chooseLater(dialog, 0, '00:00');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Schedule' }));
    expect(within(dialog).getByRole('alert').textContent).toBe('Choose a time in the future.');
    const later = chooseLater(dialog, 1, '10:00');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Schedule' }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    const [call] = bridge.callsOf('schedule_email');
    expect(call.args).toMatchObject({
      accountId: 'acc-1',
      scheduledAt: later.toISOString(),
      email: { from: { name: 'Ada', email: 'ada@example.org' }, to: [{ name: null, email: 'bob@example.org' }], cc: [], bcc: [] },
    });
    expect(announce).toHaveBeenCalledWith(expect.stringMatching(/^Scheduled for /));
  });
});
