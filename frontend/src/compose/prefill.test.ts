import { afterEach, describe, expect, it } from 'vitest';
import { fixedDateTime, setDesktopTime } from '../dates';
import type { StoredEmail } from '../api/compose-commands';
import { forwardSubject, prefillFrom, replySubject } from './prefill';
import { htmlToText } from './sanitize';

const original: StoredEmail = {
  id: 'e1', account_id: 'acc-1', folder_id: 'f1',
  from: { name: 'Bob', email: 'bob@example.org' },
  to: [{ name: 'Ada', email: 'ADA@example.org' }, { name: null, email: 'cy@example.org' }],
  cc: [{ name: null, email: 'dee@example.org' }, { name: null, email: 'bob@example.org' }],
  subject: 'Plans', body_text: 'Line one\n<not a tag>', body_html: null, date: '2024-03-01T08:05:09Z',
  attachments: [], flags: { seen: true, starred: false, answered: false, draft: false, deleted: false },
  body_fetched: true, snippet: '', thread_id: null,
  message_id: 'm2@example.org', references: ['m0@example.org', 'm1@example.org'],
};
const own = ['ada@example.org'];

describe('answers and forwards', () => {
  it.each([
    ['Plans', 'Re: Plans', 'Fwd: Plans'],
    ['Re: Plans', 'Re: Plans', 'Fwd: Re: Plans'],
    ['RE:Plans', 'RE:Plans', 'Fwd: RE:Plans'],
    ['Aw: Plans', 'Aw: Plans', 'Fwd: Aw: Plans'],
    ['Fwd: Plans', 'Re: Fwd: Plans', 'Fwd: Plans'],
  ])('%s gives %s and %s', (subject, reply, forward) => {
    expect(replySubject(subject)).toBe(reply);
    expect(forwardSubject(subject)).toBe(forward);
  });

  it('a reply goes to the sender, threads under the message and quotes it escaped', () => {
    const p = prefillFrom(original, 'reply', own);
    expect(p.to).toEqual([original.from]);
    expect(p.cc).toEqual([]);
    expect(p.inReplyTo).toBe('m2@example.org');
    expect(p.references).toEqual(['m0@example.org', 'm1@example.org', 'm2@example.org']);
    const div = document.createElement('div');
    div.innerHTML = p.html;
    expect(div.querySelector('blockquote')?.textContent).toBe('Line one<not a tag>');
  });

  // The back end's HTML of a text mail, as it makes it now and as rows stored earlier hold it.
  it.each([
    ['one break per line', '<html><body><div style="white-space: pre-wrap">Dear Ann,<br><br>The plan holds.<br>  Bob<br></div></body></html>'],
    ['a line end after each break', '<html><body><div style="white-space: pre-wrap">Dear Ann,<br>\n<br>\nThe plan holds.<br>\n  Bob<br>\n</div></body></html>'],
  ])('a reply quotes a text mail line by line, with %s', (_form, html) => {
    const p = prefillFrom({ ...original, body_text: 'Dear Ann,\n\nThe plan holds.\n  Bob\n', body_html: html }, 'reply', own);
    const quoted = htmlToText(p.html).split('\n').filter((l) => l.startsWith('>'));
    // The quote mark and the line as written, indent and all: nothing added in front.
    expect(quoted).toEqual(['> Dear Ann,', '> The plan holds.', '>   Bob']);
  });

  it('a reply to all leaves out the user, in any letter case, and lists nobody twice', () => {
    const p = prefillFrom(original, 'replyAll', own);
    expect(p.to.map((a) => a.email)).toEqual(['bob@example.org']);
    expect(p.cc.map((a) => a.email)).toEqual(['cy@example.org', 'dee@example.org']);
  });

  it('answering one of the user’s own sent messages goes to its recipients', () => {
    const sent = { ...original, from: { name: 'Ada', email: 'ada@example.org' }, to: [{ name: null, email: 'bob@example.org' }], cc: [] };
    expect(prefillFrom(sent, 'reply', own).to.map((a) => a.email)).toEqual(['bob@example.org']);
  });

  it('a forward has no recipients and no threading, and keeps the HTML only after sanitising', () => {
    const html = { ...original, body_html: '<p>Hello</p><img src="https://tracker.example/p.gif"><script>x()</script>' };
    const p = prefillFrom(html, 'forward', own);
    expect(p.to).toEqual([]);
    expect(p.inReplyTo).toBeNull();
    expect(p.references).toEqual([]);
    expect(p.subject).toBe('Fwd: Plans');
    expect(p.html).toContain('<p>Hello</p>');
    expect(p.html).not.toMatch(/script|tracker/);
    expect(p.html).toContain('Bob &lt;bob@example.org&gt;');
  });
});

// The date a reply's first line and a forward's header give is the app's own full form, by the
// desktop's clock, never the engine's "3/1/2024, 8:05:09 AM".
describe('the dates an answer quotes', () => {
  afterEach(() => setDesktopTime(null));
  it.each([
    [{ locale: 'en-US', hour12: true }],
    [{ locale: 'en-US', hour12: false }],
  ])('are written as the app writes them (%o)', (desktop) => {
    setDesktopTime(desktop);
    const sent = { ...original, date: new Date(2024, 2, 1, 8, 5, 9).toISOString() };
    const shown = fixedDateTime(sent.date);
    expect(shown).toBe(desktop.hour12 ? 'Fri, Mar 1, 2024, 8:05 AM' : 'Fri, Mar 1, 2024, 08:05');
    expect(htmlToText(prefillFrom(sent, 'reply', own).html)).toContain(`On ${shown}, Bob <bob@example.org> wrote:`);
    expect(htmlToText(prefillFrom(sent, 'forward', own).html)).toContain(`Date: ${shown}`);
  });
});
