// The files a message being written takes: a file the user gives, read as data, and those of a
// stored message (a draft taken up again, the original of a forward), read from its copy on the
// server, since the store keeps only their names and sizes.
import type { Bridge } from '../bridge/bridge';
import type { StoredEmail } from '../api/compose-commands';
import { call } from '../api/commands';
import { attachmentBase64, inlineImages as inlineImagesOf } from '../mail/mime';
import type { Attached } from './composer-state';

// Images the editor shows in place; other kinds are attached.
export const INLINE_IMAGE = /^image\/(png|jpeg|gif|webp)$/;

export function readFileData(file: File): Promise<{ dataUrl: string; base64: string }> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const dataUrl = String(reader.result ?? '');
      const comma = dataUrl.indexOf(',');
      resolve({ dataUrl, base64: comma >= 0 ? dataUrl.slice(comma + 1) : '' });
    };
    reader.onerror = () => reject(reader.error ?? new Error('read failed'));
    reader.readAsDataURL(file);
  });
}

// A stored message's files, read from its copy on the server (the store keeps only their names
// and sizes): its attachments, and those of its inline images that `inline` does not keep (they
// are then attached). Null when that copy cannot be read, or lacks one of them.
async function storedFiles(bridge: Bridge, email: StoredEmail, raw: string | null, inline: (a: StoredEmail['attachments'][number]) => boolean): Promise<Attached[] | null> {
  const files = email.attachments.filter((a) => !inline(a));
  if (files.length === 0) return [];
  let source = raw;
  if (source === null) {
    try {
      source = await call(bridge, 'fetch_email_raw_source', { emailId: email.id });
    } catch {
      return null;
    }
  }
  const out: Attached[] = [];
  for (const a of files) {
    const data = attachmentBase64(source, a.filename, email.attachments.indexOf(a));
    if (data === null) return null;
    out.push({ filename: a.filename, mimeType: a.mime_type, data, size: a.size_bytes });
  }
  return out;
}

// The files of a stored draft; its inline images stay in its text.
export function draftAttachments(bridge: Bridge, email: StoredEmail): Promise<Attached[] | null> {
  return storedFiles(bridge, email, null, (a) => !!a.content_id);
}

// What a forward carries of the original: its HTML with the inline images it shows put in place
// (the editor shows them, the send makes them inline parts again), and every other file as an
// attachment the user can take off. Null when the server's copy could not give them.
export async function forwardedContent(bridge: Bridge, email: StoredEmail): Promise<{ html: string | null; files: Attached[] } | null> {
  const doc = email.body_html && /cid:/i.test(email.body_html) ? new DOMParser().parseFromString(email.body_html, 'text/html') : null;
  const images = doc ? [...doc.querySelectorAll('img')].filter((img) => /^cid:/i.test((img.getAttribute('src') ?? '').trim())) : [];
  if (email.attachments.length === 0 && images.length === 0) return { html: email.body_html, files: [] };
  let raw: string;
  try {
    raw = await call(bridge, 'fetch_email_raw_source', { emailId: email.id });
  } catch {
    return null;
  }
  const shown = inlineImagesOf(raw, [...new Set(images.map((img) => img.getAttribute('src')!.trim()))]);
  for (const img of images) {
    const data = shown[img.getAttribute('src')!.trim()];
    if (data) img.setAttribute('src', data);
  }
  const inlined = new Set(Object.keys(shown).map((link) => link.replace(/^cid:/i, '')));
  const files = await storedFiles(bridge, email, raw, (a) => !!a.content_id && inlined.has(a.content_id.replace(/^<|>$/g, '')));
  if (files === null) return null;
  return { html: doc ? doc.body.innerHTML : email.body_html, files };
}
