// The message being written as one value, and the one function that changes it: the sender, the
// recipients (chosen and still being typed), the subject, the body in either form, the files,
// the reply headers, the signature and protection chosen, what the composer says, and which of
// its dialogs is open. Pure: what the composer does with it (saving drafts, sending) is the
// component's.
import type { Account, Address } from '../api/types';
import type { EmailTemplate, OutgoingAttachment, Signature } from '../api/compose-commands';
import type { Protection } from '../security/ComposeProtection';
import type { ComposeRequest } from './request';
import { commitText } from './RecipientField';
import { recipientProblem, type Recipients } from './addresses';
import { htmlToText, sanitizeComposeHtml, textToHtml } from './sanitize';
import { inlineImages } from './inline';
import type { SendState } from './sending';
import { t } from '../strings';

// The protection choice may name its protocol and key; the send arguments carry both.
export type ProtectionChoice = Protection & { protocol?: string; signingFingerprint?: string | null };

export interface Attached extends OutgoingAttachment {
  size: number;
}

export type RecipientKind = keyof Recipients;

// A send or a schedule held back until the user says it may go without a subject.
export type HeldForSubject = { kind: 'send' } | { kind: 'schedule'; when: Date };

export interface ComposerState {
  // What the composer waits for before it shows its form (the message it starts from).
  loading: string | null;
  loadError: string | null;
  accounts: Account[] | null;
  accountId: string;
  recipients: Recipients;
  typed: Record<RecipientKind, string>;
  showCc: boolean;
  subject: string;
  plain: boolean;
  html: string;
  text: string;
  attachments: Attached[];
  threading: { inReplyTo: string | null; references: string[] };
  signatures: Signature[];
  // A signature's id, 'account' for the account's own, 'none', or '' while none was chosen.
  signatureId: string;
  templates: EmailTemplate[];
  protection: ProtectionChoice;
  // Changed since it was ready: a draft is worth saving.
  dirty: boolean;
  problem: string | null;
  draftNote: string;
  sendState: SendState;
  scheduleOpen: boolean;
  confirmClose: boolean;
  heldForSubject: HeldForSubject | null;
  dragging: boolean;
}

export function initialComposer(request: ComposeRequest): ComposerState {
  const fresh = request.mode === 'new';
  return {
    loading: fresh ? null : t('compose.loading'),
    loadError: null,
    accounts: null,
    accountId: '',
    recipients: { to: fresh ? commitText([], (request.to ?? []).join(', ')) : [], cc: [], bcc: [] },
    typed: { to: '', cc: '', bcc: '' },
    showCc: false,
    subject: fresh ? request.subject ?? '' : '',
    plain: false,
    html: fresh && request.body ? textToHtml(request.body) : '',
    text: fresh ? request.body ?? '' : '',
    attachments: [],
    threading: { inReplyTo: null, references: [] },
    signatures: [],
    signatureId: '',
    templates: [],
    protection: { sign: false, encrypt: false },
    dirty: false,
    problem: null,
    draftNote: '',
    sendState: { kind: 'idle' },
    scheduleOpen: false,
    confirmClose: false,
    heldForSubject: null,
    dragging: false,
  };
}

// A stored draft taken up again, as the composer fills itself from it.
export interface DraftContent {
  to: Address[];
  cc: Address[];
  bcc: Address[];
  subject: string;
  bodyHtml: string | null;
  bodyText: string | null;
  threading: ComposerState['threading'];
  // Its files, or none when its server copy could not give them.
  attachments: Attached[] | null;
}

// An answer or a forward, as prefillFrom makes it.
export interface AnswerContent {
  to: Address[];
  cc: Address[];
  subject: string;
  html: string;
  threading: ComposerState['threading'];
  // A forward's: the original's files.
  attachments?: Attached[];
}

export type ComposerAction =
  | { type: 'accounts'; list: Account[] }
  | { type: 'draft'; draft: DraftContent }
  | { type: 'answer'; answer: AnswerContent }
  | { type: 'load-failed'; text: string }
  // The form is ready, written by this account.
  | { type: 'ready'; accountId: string }
  | { type: 'account'; id: string }
  | { type: 'recipients'; kind: RecipientKind; list: Address[] }
  | { type: 'typed'; kind: RecipientKind; text: string }
  // What was typed in the recipient fields taken as addresses, as before a send.
  | { type: 'checked'; recipients: Recipients; problem: string | null; showCc: boolean }
  | { type: 'show-cc' }
  | { type: 'subject'; text: string }
  | { type: 'html'; html: string }
  | { type: 'text'; text: string }
  | { type: 'switch-format' }
  | { type: 'template'; template: EmailTemplate }
  | { type: 'attach'; file: Attached }
  | { type: 'detach'; index: number }
  | { type: 'signatures'; list: Signature[]; accountSignature: boolean }
  // The account's signatures could not be read: none offered, the choice kept.
  | { type: 'signatures-unread' }
  | { type: 'signature'; id: string }
  | { type: 'templates'; list: EmailTemplate[] }
  | { type: 'protection'; value: ProtectionChoice }
  | { type: 'dirty' }
  | { type: 'problem'; text: string | null }
  | { type: 'draft-note'; text: string }
  | { type: 'send-state'; state: SendState }
  | { type: 'schedule-open'; open: boolean }
  | { type: 'confirm-close'; open: boolean }
  | { type: 'hold-for-subject'; held: HeldForSubject | null }
  | { type: 'dragging'; on: boolean };

// What the recipient fields hold, with what is still typed in them taken as addresses.
export function allRecipients(s: Pick<ComposerState, 'recipients' | 'typed'>): Recipients {
  return {
    to: commitText(s.recipients.to, s.typed.to),
    cc: commitText(s.recipients.cc, s.typed.cc),
    bcc: commitText(s.recipients.bcc, s.typed.bcc),
  };
}

// The recipients as a send takes them, and what stands in the way of sending to them.
export function checkRecipients(s: Pick<ComposerState, 'recipients' | 'typed'>): ComposerAction & { type: 'checked' } {
  const r = allRecipients(s);
  const p = recipientProblem(r);
  const problem = p?.kind === 'none' ? t('compose.noRecipient') : p?.kind === 'invalid' ? t('compose.invalidAddress', { address: p.address }) : null;
  const showCc = p?.kind === 'invalid' && (p.field === 'cc' || p.field === 'bcc');
  return { type: 'checked', recipients: r, problem, showCc };
}

export function composerReducer(s: ComposerState, a: ComposerAction): ComposerState {
  switch (a.type) {
    case 'accounts':
      return { ...s, accounts: a.list };
    case 'draft': {
      const d = a.draft;
      const body = d.bodyHtml ? { html: sanitizeComposeHtml(d.bodyHtml) } : { plain: true, text: d.bodyText ?? '' };
      return {
        ...s,
        ...body,
        attachments: d.attachments ?? s.attachments,
        problem: d.attachments ? s.problem : t('compose.draftFilesMissing'),
        recipients: { to: d.to, cc: d.cc, bcc: d.bcc },
        showCc: d.cc.length > 0 || d.bcc.length > 0,
        subject: d.subject,
        threading: d.threading,
        // The draft keeps the signature it was written with, in its text.
        signatureId: 'none',
      };
    }
    case 'answer':
      return {
        ...s,
        recipients: { to: a.answer.to, cc: a.answer.cc, bcc: [] },
        showCc: a.answer.cc.length > 0,
        subject: a.answer.subject,
        html: a.answer.html,
        threading: a.answer.threading,
        attachments: a.answer.attachments ?? s.attachments,
      };
    case 'load-failed':
      return { ...s, loadError: a.text };
    case 'ready':
      return { ...s, accountId: a.accountId, loading: null };
    case 'account':
      return { ...s, accountId: a.id };
    case 'recipients':
      return { ...s, recipients: { ...s.recipients, [a.kind]: a.list } };
    case 'typed':
      return { ...s, typed: { ...s.typed, [a.kind]: a.text } };
    case 'checked':
      return { ...s, recipients: a.recipients, typed: { to: '', cc: '', bcc: '' }, problem: a.problem, showCc: s.showCc || a.showCc };
    case 'show-cc':
      return { ...s, showCc: true };
    case 'subject':
      return { ...s, subject: a.text };
    case 'html':
      return { ...s, html: a.html };
    case 'text':
      return { ...s, text: a.text };
    case 'switch-format':
      return s.plain ? { ...s, html: textToHtml(s.text), plain: false } : { ...s, text: htmlToText(s.html), plain: true };
    case 'template': {
      const tpl = a.template;
      const subject = tpl.subject && !s.subject.trim() ? tpl.subject : s.subject;
      if (s.plain) return { ...s, subject, text: (tpl.body_text ?? htmlToText(tpl.body_html ?? '')) + (s.text ? `\n${s.text}` : '') };
      return { ...s, subject, html: sanitizeComposeHtml(tpl.body_html ?? textToHtml(tpl.body_text ?? '')) + s.html };
    }
    case 'attach':
      return { ...s, attachments: [...s.attachments, a.file] };
    case 'detach':
      return { ...s, attachments: s.attachments.filter((_, j) => j !== a.index) };
    case 'signatures': {
      // The account's default one, unless the user chose already (or the draft has its own).
      const current = s.signatureId;
      const signatureId =
        current === 'none' || (current && a.list.some((x) => x.id === current))
          ? current
          : a.list.find((x) => x.is_default)?.id ?? (a.accountSignature ? 'account' : '');
      return { ...s, signatures: a.list, signatureId };
    }
    case 'signatures-unread':
      return { ...s, signatures: [] };
    case 'signature':
      return { ...s, signatureId: a.id };
    case 'templates':
      return { ...s, templates: a.list };
    case 'protection':
      return { ...s, protection: a.value };
    case 'dirty':
      return s.dirty ? s : { ...s, dirty: true };
    case 'problem':
      return { ...s, problem: a.text };
    case 'draft-note':
      return { ...s, draftNote: a.text };
    case 'send-state':
      return { ...s, sendState: a.state };
    case 'schedule-open':
      return { ...s, scheduleOpen: a.open };
    case 'confirm-close':
      return { ...s, confirmClose: a.open };
    case 'hold-for-subject':
      return { ...s, heldForSubject: a.held };
    case 'dragging':
      return s.dragging === a.on ? s : { ...s, dragging: a.on };
  }
}

// ----- what the message is, as the commands take it

// The chosen signature as HTML ('' for none).
export function signatureHtmlOf(s: Pick<ComposerState, 'signatures' | 'signatureId'>, account: Account | null): string {
  const chosen = s.signatures.find((x) => x.id === s.signatureId);
  if (chosen) return sanitizeComposeHtml(chosen.content_html);
  if (s.signatureId === 'account' && account?.signature) return textToHtml(account.signature);
  return '';
}

// The bodies a send carries: the text written and the signature below it.
export function bodiesOf(s: ComposerState, account: Account | null): { bodyText: string | null; bodyHtml: string | null } {
  const sig = signatureHtmlOf(s, account);
  if (s.plain) {
    const sigText = sig ? `\n\n-- \n${htmlToText(sig)}` : '';
    return { bodyText: s.text + sigText, bodyHtml: null };
  }
  const full = sanitizeComposeHtml(s.html + (sig ? `<div>-- </div>${sig}` : ''));
  return { bodyText: htmlToText(full), bodyHtml: full };
}

// What send_email and schedule_email both carry besides the recipients: the bodies (inline
// images as cid: parts), the attachments, the protection asked for and the reply headers; read
// tracking where it is asked for and the message is not plain text.
export function outgoingOf(s: ComposerState, account: Account | null, trackOpens: boolean) {
  const b = bodiesOf(s, account);
  const inlined = b.bodyHtml ? inlineImages(b.bodyHtml) : { html: null, images: [] };
  const p = s.protection;
  const cryptoOptions = p.sign || p.encrypt ? { protocol: p.protocol ?? 'pgp', sign: p.sign, encrypt: p.encrypt, signingFingerprint: p.signingFingerprint ?? null } : null;
  return {
    bodyText: b.bodyText,
    bodyHtml: inlined.html,
    attachments: [...s.attachments.map(({ filename, mimeType, data }) => ({ filename, mimeType, data })), ...inlined.images],
    cryptoOptions,
    inReplyTo: s.threading.inReplyTo,
    references: s.threading.references,
    ...(trackOpens && !s.plain ? { trackOpens: true } : {}),
  };
}

// What a draft keeps of the message (its signature is not yet part of it).
export function draftTextOf(s: ComposerState, r: Recipients = allRecipients(s)) {
  return {
    accountId: s.accountId,
    ...r,
    subject: s.subject,
    bodyText: s.plain ? s.text : htmlToText(s.html),
    bodyHtml: s.plain ? null : sanitizeComposeHtml(s.html),
    inReplyTo: s.threading.inReplyTo,
    references: s.threading.references,
  };
}

export function draftContentOf(s: ComposerState, r: Recipients = allRecipients(s)) {
  return { ...draftTextOf(s, r), attachments: s.attachments.map(({ filename, mimeType, data }) => ({ filename, mimeType, data })) };
}

// What tells whether the message changed since it was ready.
export function contentKeyOf(s: ComposerState): string {
  return JSON.stringify([draftTextOf(s), s.attachments.map((a) => a.filename)]);
}
