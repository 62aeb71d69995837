// Inline images leave as parts of the message the HTML names by cid:, not as data: URLs that
// many readers refuse to show. The editor keeps them as data: URLs while the user writes.
import type { OutgoingAttachment } from '../api/compose-commands';

const DATA_IMAGE = /^data:(image\/(?:png|jpeg|gif|webp));base64,([A-Za-z0-9+/=\s]*)$/i;
const EXTENSION: Record<string, string> = { 'image/png': 'png', 'image/jpeg': 'jpg', 'image/gif': 'gif', 'image/webp': 'webp' };

export interface InlinedHtml {
  html: string;
  images: OutgoingAttachment[];
}

// Each distinct data: image becomes one part with a content id of its own; the same image used
// twice is sent once. `makeId` is for tests.
export function inlineImages(html: string, makeId: (n: number) => string = randomContentId): InlinedHtml {
  if (!/<img\b/i.test(html)) return { html, images: [] };
  const doc = new DOMParser().parseFromString(`<body>${html}</body>`, 'text/html');
  const images: OutgoingAttachment[] = [];
  const byData = new Map<string, string>();
  doc.body.querySelectorAll('img').forEach((img) => {
    const m = DATA_IMAGE.exec((img.getAttribute('src') ?? '').trim());
    if (!m) return;
    const mimeType = m[1].toLowerCase();
    const data = m[2].replace(/\s+/g, '');
    const key = `${mimeType};${data}`;
    let id = byData.get(key);
    if (!id) {
      id = makeId(images.length + 1);
      byData.set(key, id);
      const alt = (img.getAttribute('alt') ?? '').trim();
      const filename = alt || `image-${images.length + 1}.${EXTENSION[mimeType] ?? 'img'}`;
      images.push({ filename, mimeType, data, contentId: id });
    }
    img.setAttribute('src', `cid:${id}`);
  });
  if (!images.length) return { html, images };
  return { html: doc.body.innerHTML, images };
}

function randomContentId(n: number): string {
  const random = globalThis.crypto?.randomUUID?.() ?? `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
  return `image${n}.${random}@wrenfold`;
}
