// The list's one line of a message's text: the stored snippet when there is one, else the start
// of its body once the body is here (synced bodies carry no snippet). Cheap by design: only the
// body's first few thousand characters are looked at, with no HTML parser.
import type { Email } from '../api/types';

const LOOKED_AT = 4000;
const LENGTH = 160;

const ENTITIES: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: ' ' };

// Character references as the browser reads them: the page's own decoder knows every named one
// (&euro;, &hellip;, &eacute; ...). A textarea's content is text, never markup, so nothing in it
// is parsed as an element or run. Without a document (a worker, a test without one) the common
// names are decoded and the rest stay as written.
let decoder: HTMLTextAreaElement | null = null;

function decodeEntities(s: string): string {
  if (!s.includes('&')) return s;
  if (typeof document !== 'undefined') {
    decoder ??= document.createElement('textarea');
    decoder.innerHTML = s.replace(/</g, '&lt;');
    return decoder.value;
  }
  return s.replace(/&(#x[0-9a-f]+|#\d+|[a-z]+);/gi, (m, name: string) => {
    if (name[0] === '#') {
      const code = name[1] === 'x' || name[1] === 'X' ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10);
      return Number.isFinite(code) && code > 0 && code < 0x110000 ? String.fromCodePoint(code) : ' ';
    }
    return ENTITIES[name.toLowerCase()] ?? m;
  });
}

function textOfHtml(html: string): string {
  return decodeEntities(
    html
      .slice(0, LOOKED_AT)
      .replace(/<(style|script|head|title)\b[\s\S]*?(<\/\1\s*>|$)/gi, ' ')
      .replace(/<!--[\s\S]*?(-->|$)/g, ' ')
      .replace(/<[^>]*>?/g, ' '),
  );
}

// The text of a plain body without the quoted lines of an answer and the signature.
function textOfPlain(text: string): string {
  const lines = [];
  for (const line of text.slice(0, LOOKED_AT).split(/\r?\n/)) {
    if (line === '-- ') break;
    if (/^\s*>/.test(line)) continue;
    lines.push(line);
  }
  return lines.join(' ');
}

export function previewOf(e: Pick<Email, 'snippet' | 'body_text' | 'body_html'>): string {
  const raw = e.snippet || (e.body_text ? textOfPlain(e.body_text) : e.body_html ? textOfHtml(e.body_html) : '');
  const one = raw.replace(/\s+/g, ' ').trim();
  return one.length > LENGTH ? `${one.slice(0, LENGTH - 1)}…` : one;
}
