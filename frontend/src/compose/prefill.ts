// What an answer or a forward starts with: recipients, subject, quoted text and the threading
// headers the send arguments carry.
import type { Address } from '../api/types';
import type { StoredEmail } from '../api/compose-commands';
import { escapeHtml, sanitizeComposeHtml, textToHtml } from './sanitize';
import { formatAddress, sameAddress } from './addresses';
import { t } from '../strings';
import { fixedDateTime } from '../dates';

export interface Prefill {
  accountId: string;
  to: Address[];
  cc: Address[];
  subject: string;
  // Editor HTML: an empty line to write on, then the quoted message.
  html: string;
  inReplyTo: string | null;
  references: string[];
}

const REPLY_PREFIX = /^\s*(re|aw|sv|antw)\s*(\[\d+\])?\s*:\s*/i;
const FORWARD_PREFIX = /^\s*(fwd?|wg|tr)\s*:\s*/i;

export function replySubject(subject: string): string {
  return REPLY_PREFIX.test(subject) ? subject.trim() : `Re: ${subject.trim()}`;
}

export function forwardSubject(subject: string): string {
  return FORWARD_PREFIX.test(subject) ? subject.trim() : `Fwd: ${subject.trim()}`;
}

function quotedBody(email: StoredEmail): string {
  if (email.body_html) return sanitizeComposeHtml(email.body_html);
  return textToHtml(email.body_text ?? email.snippet ?? '');
}


function uniqueAddresses(list: Address[], without: string[]): Address[] {
  const out: Address[] = [];
  for (const a of list) {
    if (without.some((w) => sameAddress(w, a.email))) continue;
    if (out.some((o) => sameAddress(o.email, a.email))) continue;
    out.push(a);
  }
  return out;
}

// `own` lists the user's addresses, left out of an answer to everyone.
export function prefillFrom(email: StoredEmail, mode: 'reply' | 'replyAll' | 'forward', own: string[]): Prefill {
  const messageId = email.message_id ?? null;
  const references = [...(email.references ?? [])];
  if (messageId && !references.includes(messageId)) references.push(messageId);
  const base = { accountId: email.account_id };
  if (mode === 'forward') {
    const header = [
      `<div>${escapeHtml(t('compose.forwardHeader'))}</div>`,
      `<div>${escapeHtml(t('reader.from'))}: ${escapeHtml(formatAddress(email.from))}</div>`,
      `<div>${escapeHtml(t('reader.date'))}: ${escapeHtml(fixedDateTime(email.date))}</div>`,
      `<div>${escapeHtml(t('compose.subject'))}: ${escapeHtml(email.subject)}</div>`,
      email.to.length ? `<div>${escapeHtml(t('reader.to'))}: ${escapeHtml(email.to.map(formatAddress).join(', '))}</div>` : '',
    ].join('');
    return {
      ...base,
      to: [],
      cc: [],
      subject: forwardSubject(email.subject),
      html: `<div><br></div>${header}<div><br></div>${quotedBody(email)}`,
      inReplyTo: null,
      references: [],
    };
  }
  // Answering one's own sent message goes to its recipients, not back to oneself.
  const fromSelf = own.some((o) => sameAddress(o, email.from.email));
  const primary = fromSelf && email.to.length ? email.to : [email.from];
  const to = uniqueAddresses(primary, mode === 'replyAll' ? own : []);
  const cc = mode === 'replyAll' ? uniqueAddresses([...email.to, ...email.cc], [...own, ...to.map((a) => a.email)]) : [];
  const intro = t('compose.replyIntro', { date: fixedDateTime(email.date), sender: formatAddress(email.from) });
  return {
    ...base,
    to,
    cc,
    subject: replySubject(email.subject),
    html: `<div><br></div><div>${escapeHtml(intro)}</div><blockquote>${quotedBody(email)}</blockquote>`,
    inReplyTo: messageId,
    references,
  };
}
