// What the signatures and templates screen sends: only the changed fields of a signature, and a
// whole template record (the back end stores the one it is given).
import type { EmailTemplate, Signature } from '../api/compose-commands';
import { htmlToText, textToHtml } from './sanitize';

// A signature is edited as text; its stored HTML stays as it is unless the text changed.
export interface SignatureFields {
  name: string;
  text: string;
}

export function signatureFieldsOf(s: Signature | null): SignatureFields {
  return { name: s?.name ?? '', text: s ? htmlToText(s.content_html) : '' };
}

export function signatureHtml(before: Signature | null, text: string): string {
  if (before && text === htmlToText(before.content_html)) return before.content_html;
  return textToHtml(text);
}

// The update_signature_entry arguments for an edit, or null when nothing changed.
export function signatureUpdate(before: Signature, after: SignatureFields): { id: string; name?: string; contentHtml?: string } | null {
  const out: { id: string; name?: string; contentHtml?: string } = { id: before.id };
  const name = after.name.trim();
  if (name !== before.name) out.name = name;
  const html = signatureHtml(before, after.text);
  if (html !== before.content_html) out.contentHtml = html;
  return out.name === undefined && out.contentHtml === undefined ? null : out;
}

export interface TemplateFields {
  name: string;
  // '' for a template every account may use.
  accountId: string;
  subject: string;
  bodyText: string;
  language: string;
}

export function templateFieldsOf(t: EmailTemplate | null): TemplateFields {
  return {
    name: t?.name ?? '',
    accountId: t?.account_id ?? '',
    subject: t?.subject ?? '',
    bodyText: t?.body_text ?? '',
    language: t?.language ?? '',
  };
}

// The record for create_template (no earlier one) or update_template: a new template gets a
// fresh id and both times now; an edited one keeps its id, creation time and HTML body.
export function templateRecord(f: TemplateFields, earlier: EmailTemplate | null, now: Date, newId: () => string): EmailTemplate {
  const orNull = (s: string) => (s.trim() === '' ? null : s);
  const stamp = now.toISOString();
  return {
    id: earlier?.id ?? newId(),
    account_id: f.accountId || null,
    name: f.name.trim(),
    subject: orNull(f.subject),
    body_text: orNull(f.bodyText),
    body_html: earlier?.body_html ?? null,
    language: orNull(f.language.trim()),
    created_at: earlier?.created_at ?? stamp,
    updated_at: stamp,
  };
}
