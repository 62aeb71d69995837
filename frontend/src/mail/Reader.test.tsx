import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { FakeBridge } from '../bridge/fake';
import type { AppSettings, Email } from '../api/types';
import { DEFAULT_SETTINGS } from '../settings/schema';
import { OptimisticStore } from './optimistic';
import { ReadAhead } from './read-ahead';
import { mailActions } from './actions';
import { Reader, plainRendering } from './Reader';
import type { ComposeRequest } from '../compose/request';
import { deferred, mail } from './testing';
import { dateTime, setDesktopTime } from '../dates';

const tracked = '<p>Hi</p><img src="https://track.example/open.gif" alt="pixel"><div style="background:url(https://cdn.example/bg.png)">x</div>';

function setup(email: Email, settings: Partial<AppSettings> = {}) {
  const bridge = new FakeBridge().on('get_email', () => email).on('shown_email_body', () => ({ body_html: email.body_html, simplified: false, body_text: email.body_text }));
  const store = new OptimisticStore();
  const failures: (string | null)[] = [];
  const composed: ComposeRequest[] = [];
  const announced: string[] = [];
  let saved: AppSettings | null = null;
  const s = { ...DEFAULT_SETTINGS, ...settings };
  const view = render(
    <Reader
      bridge={bridge}
      store={store}
      emailId={email.id}
      settings={s}
      saveSettings={async (next) => { saved = next; }}
      actions={mailActions(bridge, store, (text) => failures.push(text))}
      compose={(r) => composed.push(r)}
      onOpen={() => undefined}
      onChanged={() => undefined}
      announce={(text) => announced.push(text)}
    />,
  );
  const frame = () => view.container.querySelector('iframe');
  return { bridge, store, failures, composed, announced, frame, saved: () => saved };
}

describe('a plain-text message', () => {
  const rendered = (text: string) =>
    `<html><body><div style="white-space: pre-wrap">${text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/\n/g, '<br>')}</div></body></html>`;
  it.each([
    ['the back end\'s rendering of the text', 'Hi <Ada> & "Bob",\nsee you.', rendered('Hi <Ada> & "Bob",\nsee you.'), true],
    ['the text with CRLF line ends', 'One\r\nTwo', rendered('One\nTwo'), true],
    ['HTML of its own', 'Hi', '<p>Hi</p>', false],
    ['a rendering of other text', 'Hi', rendered('Hello'), false],
    ['no text', null, rendered(''), false],
  ])('%s', (_name, text, html, plain) => {
    expect(plainRendering({ body_text: text, body_html: html })).toBe(plain);
  });

  it('shows as text in the theme\'s colours, not in the white mail frame', async () => {
    const { frame, bridge } = setup(mail(21, { body_text: 'Plain words.', body_html: rendered('Plain words.') }));
    expect(await screen.findByText('Plain words.')).toBeTruthy();
    expect(frame()).toBeNull();
    expect(bridge.callsOf('shown_email_body')).toHaveLength(0);
  });

  // Megabytes of text, or one line of them, held the page's layout as deep markup did: such a
  // text is shown as the back end cuts it, and the reader says so.
  it.each([
    ['10 MB of lines, with its rendering', 'A line of the long message\n'.repeat(400_000), true],
    ['one line of 10 MB, without', 'x'.repeat(10_000_000), false],
  ])('shows %s as the back end cuts it', async (_name, text, withHtml) => {
    const cut = text.slice(0, 200_000);
    const { frame, bridge } = setup(mail(22, { body_text: text, body_html: withHtml ? rendered(text) : null }));
    bridge.on('shown_email_body', () => ({ body_html: withHtml ? rendered(cut) : null, simplified: true, body_text: cut }));
    await waitFor(() => expect(document.querySelector('pre.mail-text')).not.toBeNull());
    expect(document.querySelector('pre.mail-text')!.textContent).toBe(cut);
    expect(frame()).toBeNull();
    expect(screen.getByRole('note').textContent).toMatch(/shown simplified/);
    expect(bridge.callsOf('shown_email_body').map((c) => c.args)).toEqual([{ emailId: mail(22).id }]);
  });
});

describe('the reader', () => {
  it('shows the header, marks the message read, and fetches a body not fetched yet', async () => {
    const e = mail(4, { body_fetched: false, body_text: null, cc: [{ name: 'Cy', email: 'cy@x.example' }], flags: { ...mail(4).flags, seen: false } });
    const { bridge } = setup(e);
    bridge.on('fetch_email_body', () => ({ ...e, body_fetched: true, body_text: 'Fetched body' })).on('mark_emails_read', () => null);
    expect(await screen.findByText('Fetched body')).toBeTruthy();
    expect(screen.getByText('Sender 4 <s4@x.example>')).toBeTruthy();
    expect(screen.getByText('Cy <cy@x.example>')).toBeTruthy();
    expect(bridge.callsOf('mark_emails_read')[0].args).toEqual({ emailIds: ['e4'], read: true });
    expect(screen.getByRole('button', { name: 'Mark unread' })).toBeTruthy();
  });

  it('writes the message body and its date as the settings and the desktop say', async () => {
    setDesktopTime({ locale: 'en-US', hour12: true });
    try {
      const { frame } = setup(mail(6, { body_html: '<p>Big text</p>', body_text: null, date: '2021-06-01T17:30:00Z' }), { font_size: 22 });
      await waitFor(() => expect(frame()).not.toBeNull());
      // The body's frame starts from the interface's text size, as the rest of the window does.
      expect(frame()!.getAttribute('srcdoc')).toContain('font:22px/1.5');
      // Another year's date carries its year; the time is the desktop's 12-hour one.
      const when = new Date('2021-06-01T17:30:00Z');
      expect(screen.getByText(dateTime(when))).toBeTruthy();
      expect(dateTime(when)).toMatch(/2021, \d{1,2}:30 [AP]M$/);
    } finally {
      setDesktopTime(null);
    }
  });

  it.each([
    ['as sent, with no word', false, '<p>Cell one</p>', null],
    ['in the back end\'s simplified form, saying so', true, '<p>Cell one</p><p>Cell two</p>', /shown simplified/],
  ])('shows a stored HTML body only %s', async (_name, simplified, shownHtml, note) => {
    // The stored body is never what the frame gets: only the back end's bounded form of it.
    const stored = '<table><tr><td><table><tr><td>Cell one</td></tr></table></td></tr></table>';
    const { bridge, frame } = setup(mail(8, { body_html: stored, body_text: null }));
    bridge.on('shown_email_body', () => ({ body_html: shownHtml, simplified, body_text: null }));
    await waitFor(() => expect(frame()).not.toBeNull());
    expect(frame()!.getAttribute('srcdoc')).toContain(shownHtml);
    expect(frame()!.getAttribute('srcdoc')).not.toContain('<table>');
    expect(bridge.callsOf('shown_email_body').map((c) => c.args)).toEqual([{ emailId: mail(8).id }]);
    if (note) expect(screen.getByRole('note').textContent).toMatch(note);
    else expect(screen.queryByRole('note')).toBeNull();
  });

  it('says so when the bounded body cannot be had, and shows no stored HTML', async () => {
    const { bridge, frame } = setup(mail(9, { body_html: '<p>Stored</p>', body_text: null }));
    bridge.on('shown_email_body', () => { throw new Error('database is locked'); });
    expect((await screen.findByRole('alert')).textContent).toContain('database is locked');
    expect(frame()).toBeNull();
  });

  it('keeps remote images out until asked, then shows them as fetched data only', async () => {
    const { bridge, frame } = setup(mail(5, { body_html: tracked, body_text: null }));
    bridge.on('fetch_remote_image', (a) => ({ data_uri: `data:image/png;base64,${a.url === 'https://track.example/open.gif' ? 'AAA' : 'BBB'}`, url: a.url }));
    await waitFor(() => expect(frame()).not.toBeNull());
    expect(frame()!.getAttribute('srcdoc')).not.toMatch(/track\.example|cdn\.example/);
    expect(bridge.callsOf('fetch_remote_image')).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: 'Load images' }));
    await waitFor(() => expect(frame()!.getAttribute('srcdoc')).toContain('data:image/png;base64,AAA'));
    expect(frame()!.getAttribute('srcdoc')).toContain("url('data:image/png;base64,BBB')");
    expect(frame()!.getAttribute('srcdoc')).not.toMatch(/track\.example|cdn\.example/);
    expect(bridge.callsOf('fetch_remote_image').map((c) => c.args.url).sort()).toEqual(['https://cdn.example/bg.png', 'https://track.example/open.gif']);
    expect(screen.queryByRole('button', { name: 'Load images' })).toBeNull();
  });

  it('trusts a sender for good when asked, and loads at once for a trusted sender', async () => {
    const first = setup(mail(6, { body_html: tracked }));
    first.bridge.on('fetch_remote_image', (a) => ({ data_uri: 'data:image/png;base64,AAA', url: a.url }));
    fireEvent.click(await screen.findByRole('button', { name: 'Always for s6@x.example' }));
    await waitFor(() => expect(first.saved()?.trusted_image_senders).toEqual(['s6@x.example']));
    await waitFor(() => expect(first.bridge.callsOf('fetch_remote_image')).toHaveLength(2));
    document.body.innerHTML = '';
    const again = setup(mail(6, { body_html: tracked }), { trusted_image_senders: ['S6@x.example'] });
    again.bridge.on('fetch_remote_image', (a) => ({ data_uri: 'data:image/png;base64,AAA', url: a.url }));
    await waitFor(() => expect(again.bridge.callsOf('fetch_remote_image')).toHaveLength(2));
  });

  it('shows the images the message carries itself, from its source', async () => {
    const e = mail(13, { body_html: '<img src="cid:logo@x" alt="logo">', attachments: [{ filename: 'logo.png', mime_type: 'image/png', size_bytes: 10, content_id: 'logo@x' }] });
    const { bridge, frame } = setup(e);
    bridge.on('fetch_email_raw_source', () => 'Content-Type: multipart/related; boundary=r\r\n\r\n--r\r\nContent-Type: text/html\r\n\r\nx\r\n--r\r\nContent-Type: image/png\r\nContent-ID: <logo@x>\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw0K\r\n--r--\r\n');
    await waitFor(() => expect(frame()?.getAttribute('srcdoc')).toContain('src="data:image/png;base64,iVBORw0K"'));
    expect(screen.queryByRole('button', { name: 'Load images' })).toBeNull();
    expect(bridge.callsOf('fetch_remote_image')).toHaveLength(0);
  });

  it('says which images could not be fetched', async () => {
    const { bridge } = setup(mail(7, { body_html: tracked }));
    bridge.on('fetch_remote_image', (a) => {
      if (String(a.url).includes('track')) throw new Error('HTTP 404');
      return { data_uri: 'data:image/png;base64,B', url: a.url };
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Load images' }));
    expect(await screen.findByText('1 image(s) could not be loaded: HTTP 404')).toBeTruthy();
  });

  it('saves an attachment where the user chose, and has the back end open one', async () => {
    const e = mail(8, { attachments: [{ filename: 'a.pdf', mime_type: 'application/pdf', size_bytes: 2048, content_id: null }] });
    const { bridge, announced } = setup(e);
    bridge
      .on('plugin:dialog|save', () => '/home/ada/a.pdf')
      .on('download_attachment', () => null)
      .on('open_attachment', () => ({ path: '/run/user/1000/wrenfold_attachments-x/a.pdf', opened: true }));
    fireEvent.click(await screen.findByRole('button', { name: 'Save a.pdf' }));
    await waitFor(() => expect(bridge.callsOf('download_attachment')[0]?.args).toEqual({ emailId: 'e8', attachmentIndex: 0, savePath: '/home/ada/a.pdf' }));
    expect(bridge.callsOf('plugin:dialog|save')[0].args).toMatchObject({ defaultPath: 'a.pdf' });
    await waitFor(() => expect(announced).toContain('a.pdf was saved.'));
    fireEvent.click(screen.getByRole('button', { name: 'Open a.pdf' }));
    await waitFor(() => expect(bridge.callsOf('open_attachment')[0]?.args).toEqual({ emailId: 'e8', attachmentIndex: 0 }));
    // Neither the message nor the file comes to the page.
    expect(bridge.callsOf('fetch_email_raw_source')).toHaveLength(0);
    await waitFor(() => expect(screen.queryByText('Opening a.pdf…')).toBeNull());
  });

  it('says why a page or a program was not opened, and what failed', async () => {
    const e = mail(15, { attachments: [{ filename: 'invoice.html', mime_type: 'text/html', size_bytes: 900, content_id: null }] });
    const { bridge } = setup(e);
    let answer: () => { path: string; opened: boolean } = () => ({ path: '/run/user/1000/w/invoice.html', opened: false });
    bridge.on('open_attachment', () => answer());
    fireEvent.click(await screen.findByRole('button', { name: 'Open invoice.html' }));
    expect(await screen.findByText('invoice.html was not opened: files of this type can run scripts or programs. Its folder is shown instead.')).toBeTruthy();
    answer = () => { throw new Error('Failed to open attachment: No application is registered as handling this file'); };
    fireEvent.click(screen.getByRole('button', { name: 'Open invoice.html' }));
    expect(await screen.findByText('Failed to open attachment: No application is registered as handling this file')).toBeTruthy();
    expect(screen.queryByText(/was not opened/)).toBeNull();
  });

  it('shows each file\'s size as a person reads it', async () => {
    const file = (filename: string, size_bytes: number) => ({ filename, mime_type: 'text/plain', size_bytes, content_id: null });
    setup(mail(14, { attachments: [file('note.txt', 265), file('plan.txt', 1536)] }));
    const files = await screen.findByRole('list', { name: 'Attachments' });
    expect(within(files).getAllByRole('listitem').map((li) => li.querySelector('.muted')?.textContent)).toEqual(['(265 bytes)', '(1.5 KB)']);
  });

  it('saves nothing when the save dialog is cancelled, and shows a failed download as the back end says it', async () => {
    const e = mail(9, { attachments: [{ filename: 'b.txt', mime_type: 'text/plain', size_bytes: 10, content_id: null }] });
    const { bridge } = setup(e);
    let answer: string | null = null;
    bridge.on('plugin:dialog|save', () => answer).on('download_attachment', () => { throw new Error('No IMAP UID stored'); });
    fireEvent.click(await screen.findByRole('button', { name: 'Save b.txt' }));
    await waitFor(() => expect(bridge.callsOf('plugin:dialog|save')).toHaveLength(1));
    expect(bridge.callsOf('download_attachment')).toHaveLength(0);
    answer = '/tmp/b.txt';
    fireEvent.click(screen.getByRole('button', { name: 'Save b.txt' }));
    await waitFor(() => expect(bridge.callsOf('download_attachment')).toHaveLength(1));
    expect(await screen.findByText('No IMAP UID stored')).toBeTruthy();
  });

  it('proposes only the last part of a name that holds folders', async () => {
    const e = mail(11, { attachments: [{ filename: '..\\../.ssh/authorized_keys', mime_type: 'text/plain', size_bytes: 10, content_id: null }] });
    const { bridge } = setup(e);
    bridge.on('plugin:dialog|save', () => null);
    fireEvent.click(await screen.findByRole('button', { name: /^Save / }));
    await waitFor(() => expect(bridge.callsOf('plugin:dialog|save')[0]?.args).toMatchObject({ defaultPath: 'authorized_keys' }));
  });

  it('shows the raw source, and answers reply, reply all and forward with a compose request', async () => {
    const { bridge, composed } = setup(mail(10));
    bridge.on('fetch_email_raw_source', () => 'Subject: Subject 10\r\n\r\nBody 10');
    fireEvent.click(await screen.findByRole('button', { name: 'View source' }));
    expect((await screen.findByLabelText('The message source')).textContent).toContain('Subject: Subject 10');
    fireEvent.click(screen.getByRole('button', { name: 'Back to the message' }));
    expect(await screen.findByText('Body 10')).toBeTruthy();
    const toolbar = screen.getByRole('toolbar', { name: 'Message actions' });
    for (const name of ['Reply', 'Reply all', 'Forward']) fireEvent.click(within(toolbar).getByRole('button', { name }));
    expect(composed).toEqual([
      { mode: 'reply', emailId: 'e10' },
      { mode: 'replyAll', emailId: 'e10' },
      { mode: 'forward', emailId: 'e10' },
    ]);
  });

  it('downloads the message again and shows the stored copy read anew, or the failure', async () => {
    let stored = mail(6, { body_text: 'Old copy' });
    const { bridge, announced } = setup(stored);
    bridge.on('get_email', () => stored);
    expect(await screen.findByText('Old copy')).toBeTruthy();
    bridge.on('resync_emails', () => {
      stored = { ...stored, body_text: 'Fresh copy' };
      return 1;
    });
    fireEvent.click(screen.getByRole('button', { name: 'Download again' }));
    expect(await screen.findByText('Fresh copy')).toBeTruthy();
    expect(bridge.callsOf('resync_emails')[0]?.args).toEqual({ emailIds: ['e6'], full: true });
    expect(announced).toContain('The message was downloaded again.');
    bridge.on('resync_emails', () => { throw new Error('No bucket for account a1'); });
    fireEvent.click(screen.getByRole('button', { name: 'Download again' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Downloading again failed: No bucket for account a1');
    expect(screen.getByText('Fresh copy')).toBeTruthy();
  });

  it.each([
    { name: 'opened and clicked', row: { open_count: 2, opened_at: 'x', click_count: 1, last_clicked_at: 'y' }, line: 'Read tracking: Opened 2 times, last x; 1 link clicks, last y' },
    { name: 'not opened', row: { open_count: 0, opened_at: null, click_count: 0, last_clicked_at: null }, line: 'Read tracking: Not opened yet' },
  ])('shows what read tracking counted for a tracked message ($name)', async ({ row, line }) => {
    const { bridge } = setup(mail(7, { message_id: '<m7@x.example>' }));
    bridge.on('get_tracking_status', (a) => (a.messageId === '<m7@x.example>' ? { id: 't', message_id: '<m7@x.example>', tracking_id: 'k', account_id: 'a1', subject: 's', recipients: 'r', sent_at: 'z', ...row } : null));
    expect(await screen.findByText(line)).toBeTruthy();
  });

  it('shows no tracking line for a message sent without it', async () => {
    const { bridge } = setup(mail(8, { message_id: '<m8@x.example>' }));
    bridge.on('get_tracking_status', () => null);
    await waitFor(() => expect(bridge.callsOf('get_tracking_status')).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 10));
    expect(screen.queryByText(/Read tracking/)).toBeNull();
  });

  it('leaves the pane when the message is archived from its toolbar', async () => {
    const { bridge } = setup(mail(12));
    const archive = deferred<null>();
    bridge.on('archive_emails', () => archive.promise);
    fireEvent.click(await screen.findByRole('button', { name: 'Archive' }));
    expect(await screen.findByText('Select a message to read it.')).toBeTruthy();
    archive.reject(new Error('No Archive folder'));
    expect(await screen.findByText('Body 12')).toBeTruthy(); // back, as the archive failed
  });

  it('stars at once and returns to the truth with the failure when the command fails', async () => {
    const { bridge, failures } = setup(mail(11));
    bridge.on('star_emails', () => { throw new Error('Sync not yet initialized'); });
    fireEvent.click(await screen.findByRole('button', { name: 'Star' }));
    await waitFor(() => expect(failures).toEqual(['Sync not yet initialized']));
    expect(screen.getByRole('button', { name: 'Star' }).getAttribute('aria-pressed')).toBe('false');
  });
});

describe('an encrypted message', () => {
  // As the stored row of a PGP/MIME message was kept before: its container's parts listed.
  const sealed = mail(30, {
    body_text: null,
    body_html: null,
    attachments: [
      { filename: 'unnamed', mime_type: 'application/pgp-encrypted', size_bytes: 12, content_id: null },
      { filename: 'encrypted.asc', mime_type: 'application/octet-stream', size_bytes: 900, content_id: null },
    ],
    encryption: { Encrypted: { protocol: 'Pgp', decrypted: false } },
  } as Partial<Email>);
  const ownKey = (unlocked: boolean) => ({ fingerprint: 'AAAA1111BBBB2222CCCC3333DDDD4444EEEE5555', email: 'ada@example.org', name: 'Ada', creation_date: '2025-02-01T10:00:00+00:00', has_secret: true, unlocked });
  const opened = { body_text: 'The boat leaves at dawn.', body_html: null, signature_valid: true, signer_email: 'bob@example.org', signer_key: 'BBBB1111BBBB2222CCCC3333DDDD4444EEEE5555', simplified: false };

  it('says it is encrypted and offers Decrypt while no key of one\u2019s own is unlocked; its parts are no files', async () => {
    const { bridge } = setup(sealed);
    bridge.on('crypto_list_pgp_keys', () => [ownKey(false)]).on('crypto_decrypt_email', () => opened);
    expect(await screen.findByText(/This message is encrypted \(OpenPGP\)\. Decrypt it to read it/)).toBeTruthy();
    expect(screen.queryByText('This message has no text.')).toBeNull();
    expect(screen.queryByRole('list', { name: 'Attachments' })).toBeNull();
    expect(screen.getByRole('note').textContent).toBe('Encrypted (OpenPGP)Decrypt');
    await waitFor(() => expect(bridge.callsOf('crypto_list_pgp_keys')).toHaveLength(1));
    expect(bridge.callsOf('crypto_decrypt_email')).toHaveLength(0);

    fireEvent.click(screen.getByRole('button', { name: 'Decrypt' }));
    const region = await screen.findByRole('region', { name: 'The decrypted message' });
    expect(within(region).getByText('The boat leaves at dawn.')).toBeTruthy();
    expect(screen.getByRole('note').textContent).toBe('Encrypted (OpenPGP)valid signature of bob@example.org');
    expect(screen.queryByText(/This message is encrypted/)).toBeNull();
  });

  it('opens decrypted when a key of one\u2019s own is unlocked, HTML in the sandboxed frame', async () => {
    const { bridge, frame } = setup(sealed);
    bridge
      .on('crypto_list_pgp_keys', () => [ownKey(true)])
      .on('crypto_decrypt_email', () => ({ ...opened, body_html: '<p>The boat <script>alert(1)</script>leaves.</p>' }));
    const region = await screen.findByRole('region', { name: 'The decrypted message' });
    await waitFor(() => expect(region.querySelector('iframe')).not.toBeNull());
    expect(frame()!.getAttribute('sandbox')).toBe('allow-popups');
    expect(frame()!.getAttribute('srcdoc')).toContain('The boat');
    expect(frame()!.getAttribute('srcdoc')).not.toContain('<script');
    expect(screen.queryByRole('button', { name: 'Decrypt' })).toBeNull();
    expect(bridge.callsOf('crypto_decrypt_email')[0].args).toEqual({ emailId: 'e30' });
    expect(within(region).queryByRole('note')).toBeNull();
  });

  it('says so when the decrypted body was simplified to fit', async () => {
    const { bridge } = setup(sealed);
    bridge
      .on('crypto_list_pgp_keys', () => [ownKey(true)])
      .on('crypto_decrypt_email', () => ({ ...opened, body_html: '<p>c</p>', simplified: true }));
    const region = await screen.findByRole('region', { name: 'The decrypted message' });
    expect((await within(region).findByRole('note')).textContent).toMatch(/shown simplified/);
  });
});

describe('names from mail', () => {
  it('show their direction controls, isolated, and a saved file\u2019s proposed name has none', async () => {
    const e = mail(31, {
      from: { name: 'Bank \u202Eliame', email: 'bank@x.example' },
      subject: 'Your \u202Eeciovni',
      attachments: [{ filename: 'invoice\u202Efdp.html', mime_type: 'text/html', size_bytes: 10, content_id: null }],
    });
    const { bridge, announced } = setup(e);
    bridge.on('plugin:dialog|save', () => '/home/ada/invoicefdp.html').on('download_attachment', () => null);
    const files = await screen.findByRole('list', { name: 'Attachments' });
    const name = within(files).getByText((_t, el) => el?.tagName === 'BDI' && el.textContent === 'invoice[U+202E]fdp.html');
    // The control is shown as what it is, not left in the text where it would turn it round.
    expect(name.querySelector('.bidi-control')?.textContent).toBe('[U+202E]');
    expect(name.textContent).not.toContain('\u202E');
    const article = screen.getByRole('article');
    expect(article.querySelector('h1 bdi')?.textContent).toBe('Your [U+202E]eciovni');
    expect(article.getAttribute('aria-label')).toBe('Your [U+202E]eciovni');
    expect(article.querySelector('dd bdi')?.textContent).toBe('Bank [U+202E]liame <bank@x.example>');
    expect(article.textContent).not.toContain('\u202E');

    fireEvent.click(screen.getByRole('button', { name: 'Save invoice[U+202E]fdp.html' }));
    await waitFor(() => expect(bridge.callsOf('download_attachment')).toHaveLength(1));
    expect(bridge.callsOf('plugin:dialog|save')[0].args).toMatchObject({ defaultPath: 'invoicefdp.html' });
    await waitFor(() => expect(announced).toContain('invoice[U+202E]fdp.html was saved.'));
  });
});


describe('a message read ahead', () => {
  function openAhead(email: Email) {
    const fresh = deferred<Email>();
    const bridge = new FakeBridge().on('get_email', () => email).on('mark_emails_read', () => null);
    const store = new OptimisticStore();
    const readAhead = new ReadAhead(bridge, store);
    const props = {
      bridge, store, readAhead, settings: DEFAULT_SETTINGS, saveSettings: async () => undefined,
      actions: mailActions(bridge, store, () => undefined), compose: () => undefined, onOpen: () => undefined,
      onChanged: () => undefined, announce: () => undefined,
    };
    return { bridge, store, readAhead, props, fresh };
  }

  it('shows in the very render that opens it, then as the back end has it now, marked read once', async () => {
    const { bridge, readAhead, props, fresh } = openAhead(mail(8, { subject: 'As read ahead', body_text: 'Body read ahead', flags: { ...mail(8).flags, seen: false } }));
    readAhead.read(['e8']);
    await waitFor(() => expect(readAhead.peek('e8')).toBeDefined());
    bridge.on('get_email', () => fresh.promise);
    const view = render(<Reader {...props} emailId="e8" />);
    // No wait: the frame the opening key paints has the message.
    expect(within(view.container as HTMLElement).getByText('Body read ahead')).toBeTruthy();
    expect(view.container.querySelector('[aria-busy="true"]')).toBeNull();
    fresh.resolve(mail(8, { subject: 'Renamed since', body_text: 'Body read ahead', flags: { ...mail(8).flags, seen: false } }));
    expect(await within(view.container as HTMLElement).findByText('Renamed since')).toBeTruthy();
    await waitFor(() => expect(bridge.callsOf('mark_emails_read')).toHaveLength(1));
    expect(bridge.callsOf('mark_emails_read')[0].args).toEqual({ emailIds: ['e8'], read: true });
  });

  it('keeps what was read ahead shown when the back end fails, though the read-ahead lets it go', async () => {
    const { bridge, readAhead, props, fresh } = openAhead(mail(7, { body_text: 'Body read ahead' }));
    readAhead.read(['e7']);
    await waitFor(() => expect(readAhead.peek('e7')).toBeDefined());
    bridge.on('get_email', () => fresh.promise);
    const view = render(<Reader {...props} emailId="e7" />);
    fresh.reject(new Error('database is locked'));
    await new Promise((r) => setTimeout(r, 0));
    readAhead.forget('e7');
    view.rerender(<Reader {...props} emailId="e7" />);
    expect(within(view.container as HTMLElement).getByText('Body read ahead')).toBeTruthy();
    expect(view.container.querySelector('[aria-busy="true"]')).toBeNull();
  });

  it('waits for the back end for a message not read ahead, and keeps its answer for the next time', async () => {
    const { bridge, readAhead, props, fresh } = openAhead(mail(9));
    bridge.on('get_email', () => fresh.promise);
    const view = render(<Reader {...props} emailId="e9" />);
    expect(view.container.querySelector('[aria-busy="true"]')).not.toBeNull();
    fresh.resolve(mail(9, { body_text: 'Body from the back end' }));
    expect(await within(view.container as HTMLElement).findByText('Body from the back end')).toBeTruthy();
    expect(readAhead.peek('e9')?.email.body_text).toBe('Body from the back end');
  });
});

describe('an HTML body', () => {
  it('is cleaned once as it opens, not again for each change of the store', async () => {
    const { store, frame } = setup(mail(10, { body_html: '<p>Styled <b>words</b></p>' }));
    await waitFor(() => expect(frame()?.getAttribute('srcdoc')).toContain('<b>words</b>'));
    const parse = vi.spyOn(DOMParser.prototype, 'parseFromString');
    try {
      for (const starred of [true, false]) {
        await store.apply(['e10'], { starred }, async () => null);
        await waitFor(() => expect(screen.getByRole('button', { name: 'Star' }).getAttribute('aria-pressed')).toBe(String(starred)));
      }
      expect(parse).not.toHaveBeenCalled();
    } finally {
      parse.mockRestore();
    }
  });
});

describe('from one message to the next', () => {
  const html = (i: number, extra: Partial<Email> = {}) => mail(i, { body_html: `<p>Words of ${i}</p>${tracked}`, body_text: null, ...extra });
  function openTwo(first: Email, second: Email) {
    const byId = new Map([first, second].map((e) => [e.id, e]));
    const bridge = new FakeBridge()
      .on('get_email', (a) => byId.get(a.emailId)!)
      .on('shown_email_body', (a) => ({ body_html: byId.get(a.emailId)!.body_html, body_text: null, simplified: false }))
      .on('fetch_email_raw_source', (a) => `Raw source of ${a.emailId}`)
      .on('mark_emails_read', () => null);
    const store = new OptimisticStore();
    const props = {
      bridge, store, settings: DEFAULT_SETTINGS, saveSettings: async () => undefined,
      actions: mailActions(bridge, store, () => undefined), compose: () => undefined, onOpen: () => undefined,
      onChanged: () => undefined, announce: () => undefined,
    };
    const view = render(<Reader {...props} emailId={first.id} />);
    const frame = () => view.container.querySelector('iframe');
    const next = () => view.rerender(<Reader {...props} emailId={second.id} />);
    return { bridge, view, frame, next };
  }

  it('keeps its one mail frame, as strictly sandboxed, and swaps only its document', async () => {
    const { frame, next, view } = openTwo(html(1), html(2, { subject: 'Second' }));
    await waitFor(() => expect(frame()?.getAttribute('srcdoc')).toContain('Words of 1'));
    const first = frame();
    next();
    // While it loads, the first waits hidden: nothing of it is there to read or to act on.
    expect(screen.queryByRole('article')).toBeNull();
    expect(view.container.querySelector('[aria-busy="true"]')).not.toBeNull();
    await waitFor(() => expect(frame()?.getAttribute('srcdoc')).toContain('Words of 2'));
    expect(frame()).toBe(first);
    expect(frame()!.getAttribute('sandbox')).toBe('allow-popups');
    expect(frame()!.getAttribute('srcdoc')).not.toContain('Words of 1');
    expect(frame()!.getAttribute('title')).toBe('Second');
    expect(screen.getByRole('article').getAttribute('data-email-id')).toBe('e2');
  });

  // What the user asked for on one message, and what must not follow to the next.
  it.each([
    ['images loaded', 'Load images', (f: HTMLIFrameElement | null) => f?.getAttribute('srcdoc')?.includes('data:image/png;base64,AAA')],
    ['its source shown', 'View source', () => screen.queryByLabelText('The message source')?.textContent === 'Raw source of e1'],
  ])('shows the next one without what the first had: %s', async (_name, button, done) => {
    const { bridge, frame, next } = openTwo(html(1), html(2));
    bridge.on('fetch_remote_image', (a) => ({ data_uri: 'data:image/png;base64,AAA', url: a.url }));
    await waitFor(() => expect(frame()).not.toBeNull());
    fireEvent.click(screen.getByRole('button', { name: button }));
    await waitFor(() => expect(done(frame())).toBe(true));
    next();
    await waitFor(() => expect(frame()?.getAttribute('srcdoc')).toContain('Words of 2'));
    expect(frame()!.getAttribute('srcdoc')).not.toContain('data:image/png');
    expect(screen.queryByLabelText('The message source')).toBeNull();
    expect(screen.getByRole('region', { name: 'Remote images are blocked to protect your privacy.' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'View source' }).getAttribute('aria-pressed')).toBe('false');
  });

  it('drops images that come for the first after the next one is open', async () => {
    const { bridge, frame, next } = openTwo(html(1), html(2));
    const late = deferred<{ data_uri: string; url: string }>();
    bridge.on('fetch_remote_image', () => late.promise);
    await waitFor(() => expect(frame()).not.toBeNull());
    fireEvent.click(screen.getByRole('button', { name: 'Load images' }));
    await waitFor(() => expect(bridge.callsOf('fetch_remote_image').length).toBeGreaterThan(0));
    next();
    await waitFor(() => expect(frame()?.getAttribute('srcdoc')).toContain('Words of 2'));
    late.resolve({ data_uri: 'data:image/png;base64,AAA', url: 'https://track.example/open.gif' });
    await new Promise((r) => setTimeout(r, 10));
    expect(frame()!.getAttribute('srcdoc')).not.toContain('data:image/png');
    expect(screen.getByRole('button', { name: 'Load images' }).hasAttribute('disabled')).toBe(false);
  });
});
