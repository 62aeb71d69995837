// Mail HTML is only ever shown here: a sandboxed frame with no script and an opaque origin, so
// no message can run code or reach the command bridge. The frame's own policy never lets it
// reach the network: remote images are shown only after the back end has fetched them, as data
// URIs put in place of their addresses.

// No allow-scripts, no allow-same-origin, no forms. Popups only so that a link clicked in a
// message reaches the shell, which hands it to the system browser.
export const MAIL_FRAME_SANDBOX = 'allow-popups';

export const MAIL_FRAME_POLICY = "default-src 'none'; img-src data: cid:; style-src 'unsafe-inline'; font-src data:";

import { useMemo } from 'preact/hooks';

// Fetched images by their address as written in the message (remote ones, and cid: links to
// the message's own parts).
export type ImageMap = Readonly<Record<string, string>>;

export interface SanitizedMail {
  html: string;
  // Remote images left out (the addresses to fetch when the user asks), each once.
  remoteImages: string[];
}

// Elements that act, load something or take input; removed with their content.
const DROP = new Set([
  'script', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'meta', 'link', 'base',
  'form', 'input', 'button', 'select', 'textarea', 'noscript', 'template', 'svg', 'math', 'video',
  'audio', 'source', 'track', 'portal', 'param',
]);
const LINK_SCHEMES = new Set(['http', 'https', 'mailto', 'tel']);
const REMOTE = /^(https?:)?\/\//i;

// Letters only: browsers ignore white space and control characters inside a scheme.
function compact(value: string): string {
  return value.replace(/[\u0000-\u0020\u007f-\u009f]+/g, '');
}

function scheme(value: string): string | null {
  const m = /^([a-z][a-z0-9+.-]*):/i.exec(compact(value));
  return m ? m[1].toLowerCase() : null;
}

// A fetched image as the frame may take it: rebuilt as data:<image type>;base64,<data> from the
// media type (parameters dropped) and the Base64 text, so a hostile server's content type
// cannot carry markup into the message; anything else is refused.
function fetchedImage(images: ImageMap, url: string): string | null {
  const v = Object.prototype.hasOwnProperty.call(images, url) ? images[url] : undefined;
  if (typeof v !== 'string' || !v.toLowerCase().startsWith('data:')) return null;
  const cut = v.lastIndexOf(';base64,');
  if (cut < 0) return null;
  const media = v.slice(5, cut).split(';')[0].trim().toLowerCase();
  const data = v.slice(cut + 8);
  if (!/^image\/[a-z0-9.+-]+$/.test(media) || !/^[A-Za-z0-9+/]*={0,2}$/.test(data)) return null;
  return `data:${media};base64,${data}`;
}

function localImage(src: string): boolean {
  const c = compact(src).toLowerCase();
  return c.startsWith('cid:') || c.startsWith('data:image/');
}

// CSS that cannot load anything: @import gone, url() and image-set() kept only for data and cid
// images or fetched ones. Escapes could spell any of these in disguise, so CSS with a backslash
// is dropped whole.
function cleanCss(css: string, images: ImageMap, remote: Set<string>): string | null {
  if (css.includes('\\')) return null;
  let out = css.replace(/@import[^;]*;?/gi, '').replace(/(-webkit-)?image-set\([^)]*\)/gi, 'none');
  out = out.replace(/url\(\s*(['"]?)(.*?)\1\s*\)/gi, (_m, _q, raw: string) => {
    const url = raw.trim();
    if (localImage(url)) return `url('${url.replace(/'/g, '%27')}')`;
    if (REMOTE.test(url)) {
      const fetched = fetchedImage(images, url);
      if (fetched) return `url('${fetched}')`;
      remote.add(url);
    }
    return 'none';
  });
  if (/expression\s*\(|-moz-binding|behavior\s*:|javascript:/i.test(out)) return null;
  return out;
}

export function sanitizeMail(html: string, images: ImageMap = {}): SanitizedMail {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  const remote = new Set<string>();
  const clean = (el: Element) => {
    const tag = el.tagName.toLowerCase();
    if (tag === 'style') {
      const css = cleanCss(el.textContent ?? '', images, remote);
      if (css === null) el.remove();
      else el.textContent = css;
      return;
    }
    for (const attr of [...el.attributes]) {
      const name = attr.name.toLowerCase();
      const value = attr.value;
      if (name.startsWith('on') || ['srcdoc', 'formaction', 'action', 'ping', 'srcset', 'background', 'poster', 'lowsrc', 'dynsrc', 'http-equiv'].includes(name)) {
        el.removeAttribute(attr.name);
      } else if (name === 'style') {
        const css = cleanCss(value, images, remote);
        if (css === null) el.removeAttribute(attr.name);
        else el.setAttribute('style', css);
      } else if (name === 'href' || name === 'xlink:href') {
        const s = scheme(value);
        if (s !== null && !LINK_SCHEMES.has(s)) el.removeAttribute(attr.name);
      } else if (name === 'src') {
        const url = value.trim();
        if (tag === 'img' && REMOTE.test(url)) {
          const fetched = fetchedImage(images, url);
          if (fetched) el.setAttribute('src', fetched);
          else {
            remote.add(url);
            el.removeAttribute('src');
            el.setAttribute('data-blocked', '');
          }
        } else if (tag === 'img' && /^cid:/i.test(url) && fetchedImage(images, url)) {
          el.setAttribute('src', fetchedImage(images, url)!);
        } else if (!(tag === 'img' && localImage(url))) el.removeAttribute(attr.name);
      }
    }
    if ((tag === 'a' || tag === 'area') && el.hasAttribute('href')) {
      el.setAttribute('target', '_blank');
      el.setAttribute('rel', 'noopener noreferrer');
    }
  };
  const walk = (el: Element) => {
    for (const child of [...el.children]) {
      if (DROP.has(child.tagName.toLowerCase()) || child.namespaceURI !== 'http://www.w3.org/1999/xhtml') {
        child.remove();
        continue;
      }
      clean(child);
      walk(child);
    }
  };
  // Styles of the message's head apply to its body: keep them (cleaned) in front of it.
  const headStyles = [...doc.head.querySelectorAll('style')];
  walk(doc.head);
  walk(doc.body);
  const styles = headStyles.filter((s) => s.isConnected).map((s) => s.outerHTML).join('');
  return { html: styles + doc.body.innerHTML, remoteImages: [...remote] };
}

export function sanitizeMailHtml(html: string, images: ImageMap = {}): string {
  return sanitizeMail(html, images).html;
}

// The body's text size when the settings give none (their own default).
const FRAME_FONT_PX = 14;

// `fontSize`: the interface's text size (the font_size setting), which the message's own text
// starts from as the rest of the window does; sizes the message sets itself are kept.
export function mailFrameDocument(html: string, images: ImageMap = {}, fontSize = FRAME_FONT_PX): string {
  return frameDocumentOf(sanitizeMailHtml(html, images), fontSize);
}

// The frame's document around HTML sanitizeMail has already made safe.
function frameDocumentOf(clean: string, fontSize: number): string {
  const policy = MAIL_FRAME_POLICY.replace(/"/g, '&quot;');
  const px = Number.isFinite(fontSize) ? Math.min(40, Math.max(8, Math.round(fontSize))) : FRAME_FONT_PX;
  return (
    `<!doctype html><html><head><meta charset="utf-8">` +
    `<meta http-equiv="Content-Security-Policy" content="${policy}">` +
    `<meta name="referrer" content="no-referrer">` +
    `<base target="_blank"><style>body{margin:0;padding:12px;font:${px}px/1.5 sans-serif;word-wrap:break-word}img[data-blocked]{display:none}</style>` +
    `</head><body>${clean}</body></html>`
  );
}

// `clean`: the body as sanitizeMail gave it, when the caller has parsed it already (a body is
// parsed once: each parse of a large one holds the page's one thread).
export function SafeMailFrame(props: { html: string; clean?: string; title: string; images?: ImageMap; fontSize?: number }) {
  // Made once per body: the reader renders again for every change of the store (a flag, a
  // confirmation), and each document would mean a parse and a walk of the whole body.
  const doc = useMemo(
    () => (props.clean !== undefined ? frameDocumentOf(props.clean, props.fontSize ?? FRAME_FONT_PX) : mailFrameDocument(props.html, props.images ?? {}, props.fontSize)),
    [props.clean, props.html, props.images, props.fontSize],
  );
  return (
    <iframe
      class="mail-frame"
      title={props.title}
      sandbox={MAIL_FRAME_SANDBOX}
      referrerpolicy="no-referrer"
      srcdoc={doc}
    />
  );
}
