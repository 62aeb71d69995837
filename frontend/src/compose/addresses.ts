// Recipients as the composer holds them: typed text split into addresses, each checked before
// anything is sent.
import type { Address } from '../api/types';

// local@domain with a dotted domain of letters, digits and hyphens; no spaces, no second "@".
// Strict enough to catch typing slips, loose enough for the addresses people really use.
const LOCAL = /^[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+(\.[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+)*$/;
const LABEL = /^(?!-)[A-Za-z0-9-]{1,63}(?<!-)$/;

export function isValidEmail(text: string): boolean {
  const at = text.lastIndexOf('@');
  if (at <= 0 || at !== text.indexOf('@') || text.length > 254) return false;
  const local = text.slice(0, at);
  const domain = text.slice(at + 1);
  if (local.length > 64 || !LOCAL.test(local)) return false;
  const labels = domain.split('.');
  if (labels.length < 2) return false;
  // Internationalised domains are accepted as typed: their labels are letters beyond ASCII.
  return labels.every((l) => LABEL.test(l) || (/^[^\s@.]+$/.test(l) && /[^\x00-\x7f]/.test(l)));
}

// One typed entry: "Name <addr>", "<addr>", "addr", or a quoted name.
export function parseAddress(text: string): Address | null {
  const s = text.trim();
  if (!s) return null;
  const angle = /^(.*)<([^<>]*)>$/.exec(s);
  if (angle) {
    const name = angle[1].trim().replace(/^"(.*)"$/, '$1').trim();
    return { name: name || null, email: angle[2].trim() };
  }
  return { name: null, email: s };
}

// Splits pasted or typed text at commas and semicolons that are not inside quotes or angle brackets.
export function splitAddresses(text: string): string[] {
  const parts: string[] = [];
  let cur = '';
  let quoted = false;
  let angle = false;
  for (const ch of text) {
    if (ch === '"') quoted = !quoted;
    else if (ch === '<' && !quoted) angle = true;
    else if (ch === '>' && !quoted) angle = false;
    if ((ch === ',' || ch === ';' || ch === '\n') && !quoted && !angle) {
      if (cur.trim()) parts.push(cur.trim());
      cur = '';
    } else cur += ch;
  }
  if (cur.trim()) parts.push(cur.trim());
  return parts;
}

export function formatAddress(a: Address): string {
  return a.name ? `${a.name} <${a.email}>` : a.email;
}

export function sameAddress(a: string, b: string): boolean {
  return a.trim().toLowerCase() === b.trim().toLowerCase();
}

export interface Recipients {
  to: Address[];
  cc: Address[];
  bcc: Address[];
}

export type RecipientProblem =
  | { kind: 'none' }
  | { kind: 'invalid'; field: keyof Recipients; address: string };

// The first problem that stops a send: an address that is not well formed, or nobody at all.
export function recipientProblem(r: Recipients): RecipientProblem | null {
  for (const field of ['to', 'cc', 'bcc'] as const) {
    for (const a of r[field]) if (!isValidEmail(a.email)) return { kind: 'invalid', field, address: a.email };
  }
  if (r.to.length + r.cc.length + r.bcc.length === 0) return { kind: 'none' };
  return null;
}
