import { describe, expect, it } from 'vitest';
import type { EmailTemplate, Signature } from '../api/compose-commands';
import { ComposerAction, ComposerState, checkRecipients, composerReducer, initialComposer } from './composer-state';

const fresh = () => initialComposer({ mode: 'new' });
const after = (actions: ComposerAction[], from: ComposerState = fresh()) => actions.reduce(composerReducer, from);
const template = (extra: Partial<EmailTemplate>): EmailTemplate => ({ id: 't1', account_id: null, name: 'Thanks', subject: null, body_html: null, body_text: null, ...extra } as EmailTemplate);
const signature = (id: string, is_default = false): Signature => ({ id, account_id: 'a1', name: id, content_html: `<b>${id}</b>`, is_default, created_at: '' });

describe('the message being written', () => {
  it('starts a new message from what the request gives', () => {
    const s = initialComposer({ mode: 'new', to: ['bob@example.org', 'Bob <BOB@example.org>'], subject: 'Hi', body: 'Line one\nLine two' });
    expect(s.recipients.to).toEqual([{ name: null, email: 'bob@example.org' }]); // once
    expect([s.subject, s.text, s.html, s.loading]).toEqual(['Hi', 'Line one\nLine two', '<div>Line one</div><div>Line two</div>', null]);
    expect(initialComposer({ mode: 'reply', emailId: 'e1' }).loading).toBe('Loading the message…');
  });

  it('switches between rich and plain text without losing the words', () => {
    const rich = after([{ type: 'html', html: '<div>Hello</div><div><b>there</b></div>' }]);
    const plain = composerReducer(rich, { type: 'switch-format' });
    expect([plain.plain, plain.text]).toEqual([true, 'Hello\nthere']);
    const back = composerReducer({ ...plain, text: 'Hello\nagain' }, { type: 'switch-format' });
    expect([back.plain, back.html]).toEqual([false, '<div>Hello</div><div>again</div>']);
  });

  it.each<[string, ComposerAction[], { subject: string; html?: string; text?: string }]>([
    ['a template fills an empty subject and goes above the text', [{ type: 'html', html: '<div>mine</div>' }, { type: 'template', template: template({ subject: 'Thanks', body_html: '<p>Thank you</p>' }) }], { subject: 'Thanks', html: '<p>Thank you</p><div>mine</div>' }],
    ['a subject typed stays', [{ type: 'subject', text: 'Mine' }, { type: 'template', template: template({ subject: 'Thanks', body_text: 'Thank you' }) }], { subject: 'Mine', html: '<div>Thank you</div>' }],
    ['in plain text the template\'s text goes first', [{ type: 'switch-format' }, { type: 'text', text: 'mine' }, { type: 'template', template: template({ body_html: '<p>Thank you</p>' }) }], { subject: '', text: 'Thank you\nmine' }],
  ])('%s', (_name, actions, want) => {
    const s = after(actions);
    expect(s.subject).toBe(want.subject);
    if (want.html !== undefined) expect(s.html).toBe(want.html);
    if (want.text !== undefined) expect(s.text).toBe(want.text);
  });

  it.each<[string, string, Signature[], boolean, string]>([
    ['nothing chosen: the default one', '', [signature('s1'), signature('s2', true)], false, 's2'],
    ['nothing chosen, no default: the account\'s own', '', [signature('s1')], true, 'account'],
    ['nothing chosen and nothing to offer', '', [], false, ''],
    ['a choice of the user stays', 's1', [signature('s1'), signature('s2', true)], false, 's1'],
    ['a choice no longer offered gives way to the default', 's9', [signature('s2', true)], false, 's2'],
    ['a draft keeps none', 'none', [signature('s2', true)], false, 'none'],
  ])('the signature: %s', (_name, chosen, list, accountSignature, want) => {
    const s = after([{ type: 'signature', id: chosen }, { type: 'signatures', list, accountSignature }]);
    expect(s.signatureId).toBe(want);
  });

  it.each([
    ['nothing', { to: '', cc: '' }, 'Add at least one recipient.', false],
    ['a typed address', { to: 'bob@example.org', cc: '' }, null, false],
    ['a bad Cc opens Cc', { to: 'bob@example.org', cc: 'cy@' }, '“cy@” is not a valid e-mail address.', true],
  ])('before a send, takes what was typed: %s', (_name, typed, problem, showCc) => {
    const s = after([{ type: 'typed', kind: 'to', text: typed.to }, { type: 'typed', kind: 'cc', text: typed.cc }]);
    const checked = checkRecipients(s);
    expect(checked.problem).toBe(problem);
    const next = composerReducer(s, checked);
    expect(next.typed).toEqual({ to: '', cc: '', bcc: '' });
    expect(next.showCc).toBe(showCc);
    if (problem === null) expect(next.recipients.to).toEqual([{ name: null, email: 'bob@example.org' }]);
  });

  it('takes a stored draft up with its body in its own form, and says when its files could not be had', () => {
    const draft = { to: [], cc: [{ name: null, email: 'cy@example.org' }], bcc: [], subject: 'Plan', threading: { inReplyTo: null, references: [] } };
    const plain = composerReducer(fresh(), { type: 'draft', draft: { ...draft, bodyHtml: null, bodyText: 'Plain words', attachments: null } });
    expect([plain.plain, plain.text, plain.showCc, plain.signatureId]).toEqual([true, 'Plain words', true, 'none']);
    expect(plain.problem).toBe('The files attached to this draft could not be read from the server; attach them again.');
    const rich = composerReducer(fresh(), { type: 'draft', draft: { ...draft, bodyHtml: '<p onclick="x()">Rich</p>', bodyText: 'Rich', attachments: [] } });
    expect([rich.plain, rich.html, rich.problem]).toEqual([false, '<p>Rich</p>', null]);
  });
});
