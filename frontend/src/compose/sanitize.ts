import { escapeHtml } from '../html-text';

// What the editor lets in: HTML pasted from elsewhere, signatures, templates and quoted
// messages are rebuilt from a small set of tags so that nothing active or remote reaches the
// composer's own page (it runs next to the command bridge) or the message sent.

const KEEP = new Set([
  'p', 'br', 'div', 'span', 'b', 'strong', 'i', 'em', 'u', 's', 'strike', 'a', 'ul', 'ol', 'li',
  'blockquote', 'pre', 'code', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'hr', 'img', 'table', 'thead',
  'tbody', 'tr', 'td', 'th', 'sub', 'sup',
]);
// Dropped with everything inside them: their content is code, styling or a document of its own.
const DROP = new Set([
  'script', 'style', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'noscript',
  'template', 'head', 'title', 'meta', 'link', 'base', 'svg', 'math', 'form', 'input', 'button',
  'select', 'textarea', 'audio', 'video', 'canvas', 'xml',
]);

const SAFE_LINK = /^(https?:|mailto:)/i;
// Images only from the message itself (pasted screenshots, inline parts): never fetched.
const SAFE_IMAGE = /^(data:image\/(png|jpeg|gif|webp);base64,|cid:)/i;

function copyChildren(from: Node, to: Node, doc: Document): void {
  for (const child of [...from.childNodes]) {
    const out = clean(child, doc);
    if (out) to.appendChild(out);
  }
}

function clean(node: Node, doc: Document): Node | null {
  if (node.nodeType === Node.TEXT_NODE) return doc.createTextNode(node.textContent ?? '');
  if (node.nodeType !== Node.ELEMENT_NODE) return null;
  const el = node as Element;
  const tag = el.tagName.toLowerCase();
  if (DROP.has(tag)) return null;
  if (!KEEP.has(tag)) {
    // Unknown wrappers (font, center, o:p, ...) give way to their text.
    const frag = doc.createDocumentFragment();
    copyChildren(el, frag, doc);
    return frag;
  }
  const out = doc.createElement(tag);
  if (tag === 'a') {
    const href = (el.getAttribute('href') ?? '').replace(/[\s\u0000-\u001f]+/g, '');
    if (SAFE_LINK.test(href)) {
      out.setAttribute('href', href);
      out.setAttribute('target', '_blank');
      out.setAttribute('rel', 'noopener noreferrer');
    }
  } else if (tag === 'img') {
    const src = (el.getAttribute('src') ?? '').trim();
    if (!SAFE_IMAGE.test(src)) return null;
    out.setAttribute('src', src);
    const alt = el.getAttribute('alt');
    if (alt) out.setAttribute('alt', alt);
  } else if ((tag === 'td' || tag === 'th') && el.getAttribute('colspan')) {
    const span = Number(el.getAttribute('colspan'));
    if (Number.isInteger(span) && span > 1 && span < 100) out.setAttribute('colspan', String(span));
  }
  copyChildren(el, out, doc);
  return out;
}

export function sanitizeComposeHtml(html: string): string {
  const parsed = new DOMParser().parseFromString(html, 'text/html');
  const doc = document.implementation.createHTMLDocument('');
  const root = doc.createElement('div');
  copyChildren(parsed.body, root, doc);
  return root.innerHTML;
}

export { escapeHtml };

// Plain text as editor HTML: one paragraph per line, characters escaped.
export function textToHtml(text: string): string {
  if (!text) return '';
  return text
    .split('\n')
    .map((line) => (line ? `<div>${escapeHtml(line)}</div>` : '<div><br></div>'))
    .join('');
}

// The text of editor HTML, lines kept: what the plain-text part and the switch to plain text use.
export function htmlToText(html: string): string {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  const lines: string[] = [];
  let cur = '';
  const BLOCK = new Set(['p', 'div', 'li', 'blockquote', 'pre', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'tr', 'ul', 'ol', 'table', 'hr']);
  const flush = () => {
    lines.push(cur);
    cur = '';
  };
  const walk = (node: Node, quote: string) => {
    for (const child of [...node.childNodes]) {
      if (child.nodeType === Node.TEXT_NODE) {
        let text = child.textContent ?? '';
        // A line end of the source at the start of a line (after a <br>, between blocks) is no
        // text of that line: kept, it would put a space in front of every quoted line. What
        // follows it on its line (an indent) is the line's own.
        if (cur === '' || cur === quote) {
          text = text.replace(/^[^\S\n]*\n/, '');
          if (!text.trim()) continue;
        }
        if (cur === '' && quote) cur = quote;
        cur += text.replace(/\s*\n\s*/g, ' ');
        continue;
      }
      if (child.nodeType !== Node.ELEMENT_NODE) continue;
      const el = child as Element;
      const tag = el.tagName.toLowerCase();
      if (tag === 'br') {
        flush();
        continue;
      }
      const block = BLOCK.has(tag);
      if (block && cur !== '' && cur !== quote) flush();
      if (tag === 'li') cur = quote + '- ';
      walk(el, tag === 'blockquote' ? quote + '> ' : quote);
      if (tag === 'a') {
        const href = el.getAttribute('href');
        if (href && href !== el.textContent && !href.startsWith('mailto:')) cur += ` <${href}>`;
      }
      if (block && cur !== '') flush();
    }
  };
  walk(doc.body, '');
  if (cur !== '') flush();
  return lines.join('\n').replace(/\n{3,}/g, '\n\n').replace(/\s+$/, '');
}
