// Finds one attachment's content in a message's raw source, as Base64, so that it can be opened
// without asking where to save it first. Attachments are counted as the back end counts them:
// leaf parts, in order, that carry a file name.

interface Part {
  headers: Map<string, string>;
  body: string;
}

function splitPart(text: string): Part {
  const m = /\r?\n\r?\n/.exec(text);
  const head = m ? text.slice(0, m.index) : text;
  const body = m ? text.slice(m.index + m[0].length) : '';
  const headers = new Map<string, string>();
  for (const line of head.replace(/\r?\n[ \t]+/g, ' ').split(/\r?\n/)) {
    const colon = line.indexOf(':');
    if (colon > 0) headers.set(line.slice(0, colon).trim().toLowerCase(), line.slice(colon + 1).trim());
  }
  return { headers, body };
}

function param(header: string | undefined, name: string): string | null {
  if (!header) return null;
  const plain = new RegExp(`(?:^|;)\\s*${name}\\s*=\\s*("([^"]*)"|[^;\\s]+)`, 'i').exec(header);
  if (plain) return plain[2] ?? plain[1];
  // RFC 2231: name*=charset''percent-encoded, possibly in numbered pieces.
  const pieces = [...header.matchAll(new RegExp(`(?:^|;)\\s*${name}\\*(\\d*)\\*?\\s*=\\s*("([^"]*)"|[^;\\s]+)`, 'gi'))];
  if (pieces.length === 0) return null;
  const joined = pieces.map((p) => p[3] ?? p[2]).join('');
  const value = joined.replace(/^[^']*'[^']*'/, '');
  try {
    return decodeURIComponent(value);
  } catch {
    return value;
  }
}

function leaves(part: Part, out: Part[], depth = 0): void {
  const type = part.headers.get('content-type') ?? 'text/plain';
  const boundary = /^multipart\//i.test(type) ? param(type, 'boundary') : null;
  if (!boundary || depth > 20) {
    out.push(part);
    return;
  }
  const chunks = part.body.split(new RegExp(`\\r?\\n?--${boundary.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}(?:--)?[ \\t]*(?:\\r?\\n|$)`));
  // The first chunk is the preamble, the last after the closing line the epilogue.
  for (const chunk of chunks.slice(1)) {
    if (chunk.trim() === '') continue;
    leaves(splitPart(chunk), out, depth + 1);
  }
}

function fileName(part: Part): string | null {
  return param(part.headers.get('content-disposition'), 'filename') ?? param(part.headers.get('content-type'), 'name');
}

function toBase64(part: Part): string {
  const enc = (part.headers.get('content-transfer-encoding') ?? '').toLowerCase();
  if (enc === 'base64') return part.body.replace(/[^A-Za-z0-9+/=]/g, '');
  let binary = part.body;
  if (enc === 'quoted-printable') {
    binary = binary.replace(/=\r?\n/g, '').replace(/=([0-9A-Fa-f]{2})/g, (_m, h) => String.fromCharCode(parseInt(h, 16)));
  } else {
    binary = String.fromCharCode(...new TextEncoder().encode(binary));
  }
  return btoa(binary);
}

export function attachmentBase64(raw: string, filename: string, index: number): string | null {
  const all: Part[] = [];
  leaves(splitPart(raw), all);
  const files = all.filter((p) => fileName(p) !== null);
  const chosen = files[index] && fileName(files[index]) === filename ? files[index] : files.find((p) => fileName(p) === filename) ?? files[index];
  return chosen ? toBase64(chosen) : null;
}

// The parts an HTML body names with cid: links, as data URIs by their link ("cid:logo@x").
export function inlineImages(raw: string, links: string[]): Record<string, string> {
  const all: Part[] = [];
  leaves(splitPart(raw), all);
  const byId = new Map<string, Part>();
  for (const p of all) {
    const id = p.headers.get('content-id');
    if (id) byId.set(id.trim().replace(/^<|>$/g, ''), p);
  }
  const out: Record<string, string> = {};
  for (const link of links) {
    const id = link.replace(/^cid:/i, '');
    let part = byId.get(id);
    if (!part) {
      try {
        part = byId.get(decodeURIComponent(id));
      } catch {
        part = undefined;
      }
    }
    if (!part) continue;
    const type = (part.headers.get('content-type') ?? '').split(';')[0].trim().toLowerCase();
    // Only images: a cid: link must not turn any other part into something the frame shows.
    if (!/^image\/[a-z0-9.+-]+$/.test(type)) continue;
    out[link] = `data:${type};base64,${toBase64(part)}`;
  }
  return out;
}
