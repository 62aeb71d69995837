// The little of vCard (RFC 6350) the contacts screen speaks itself: a card for a contact the
// user writes (the back end stores contacts it is given as cards), and the groups each address
// is in, as an account's export lists them (the categories of its cards).

export interface NewContact {
  name: string;
  email: string;
  phone: string;
  company: string;
  notes: string;
  groups: string[];
}

// A text value with its backslashes, commas, semicolons and line breaks escaped.
function escapeValue(s: string): string {
  return s.replace(/\\/g, '\\\\').replace(/,/g, '\\,').replace(/;/g, '\\;').replace(/\r\n|\r|\n/g, '\\n');
}

// One vCard 4.0 card; empty fields are left out, the name falls back to the address.
export function contactCard(c: NewContact): string {
  const lines = ['BEGIN:VCARD', 'VERSION:4.0', `FN:${escapeValue(c.name.trim() || c.email.trim())}`, `EMAIL:${escapeValue(c.email.trim())}`];
  if (c.phone.trim()) lines.push(`TEL:${escapeValue(c.phone.trim())}`);
  if (c.company.trim()) lines.push(`ORG:${escapeValue(c.company.trim())}`);
  if (c.notes.trim()) lines.push(`NOTE:${escapeValue(c.notes)}`);
  if (c.groups.length > 0) lines.push(`CATEGORIES:${c.groups.map(escapeValue).join(',')}`);
  lines.push('END:VCARD');
  return lines.map((l) => `${l}\r\n`).join('');
}

// The value split at commas no backslash escapes, each part unescaped.
function splitValues(v: string): string[] {
  const out: string[] = [];
  let part = '';
  for (let i = 0; i < v.length; i++) {
    const c = v[i]!;
    if (c === '\\' && i + 1 < v.length) {
      const n = v[++i]!;
      part += n === 'n' || n === 'N' ? '\n' : n;
    } else if (c === ',') {
      out.push(part);
      part = '';
    } else part += c;
  }
  out.push(part);
  return out.map((s) => s.trim()).filter((s) => s !== '');
}

// Address (lower case) → the names of the groups it is in, from an export's cards.
export function groupsByAddress(vcf: string): Map<string, string[]> {
  const out = new Map<string, string[]>();
  // Folded lines go on after a line break and one blank or tab.
  const lines = vcf.replace(/\r\n[ \t]|\n[ \t]/g, '').split(/\r\n|\n/);
  let email: string | null = null;
  let groups: string[] = [];
  for (const raw of lines) {
    const line = raw.trim();
    const colon = line.indexOf(':');
    const name = (colon < 0 ? line : line.slice(0, colon)).split(';')[0]!.toUpperCase();
    const value = colon < 0 ? '' : line.slice(colon + 1);
    if (name === 'BEGIN') {
      email = null;
      groups = [];
    } else if (name === 'EMAIL' && email === null) email = splitValues(value).join(',').toLowerCase();
    else if (name === 'CATEGORIES') groups.push(...splitValues(value));
    else if (name === 'END' && email) {
      if (groups.length > 0) out.set(email, groups);
      email = null;
    }
  }
  return out;
}
