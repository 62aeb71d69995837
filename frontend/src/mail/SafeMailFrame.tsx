// Mail HTML is only ever shown here: a sandboxed frame with no script and an opaque origin, so
// no message can run code or reach the command bridge. Remote content stays blocked by the
// frame's own policy until remote images are allowed for the message.

// No allow-scripts, no allow-same-origin, no forms. Popups only so that a link clicked in a
// message reaches the shell, which hands it to the system browser.
export const MAIL_FRAME_SANDBOX = 'allow-popups';

export function mailFramePolicy(allowRemoteImages: boolean): string {
  const img = allowRemoteImages ? "img-src data: cid: https:" : 'img-src data: cid:';
  return `default-src 'none'; ${img}; style-src 'unsafe-inline'; font-src data:`;
}

// A document for the frame: the message's HTML after `sanitize`, behind the frame's policy.
export function mailFrameDocument(html: string, allowRemoteImages: boolean): string {
  const policy = mailFramePolicy(allowRemoteImages).replace(/"/g, '&quot;');
  return (
    `<!doctype html><html><head><meta charset="utf-8">` +
    `<meta http-equiv="Content-Security-Policy" content="${policy}">` +
    `<base target="_blank"><style>body{margin:0;padding:12px;font:14px/1.5 sans-serif;word-wrap:break-word}</style>` +
    `</head><body>${sanitizeMailHtml(html)}</body></html>`
  );
}

const DROP = new Set(['script', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'meta', 'link', 'base', 'form', 'noscript', 'template']);

// Removes what could act (scripts, frames, forms, event handlers, script: addresses). The
// sandbox is the guarantee; this keeps the markup clean.
export function sanitizeMailHtml(html: string): string {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  const walk = (el: Element) => {
    for (const child of [...el.children]) {
      if (DROP.has(child.tagName.toLowerCase())) {
        child.remove();
        continue;
      }
      for (const attr of [...child.attributes]) {
        const name = attr.name.toLowerCase();
        const value = attr.value.trim().toLowerCase();
        if (name.startsWith('on') || name === 'srcdoc' || name === 'formaction') child.removeAttribute(attr.name);
        else if ((name === 'href' || name === 'src' || name === 'action' || name === 'xlink:href') && /^(javascript|vbscript|data:text\/html)/.test(value.replace(/\s+/g, '')))
          child.removeAttribute(attr.name);
      }
      walk(child);
    }
  };
  walk(doc.body);
  return doc.body.innerHTML;
}

export function SafeMailFrame(props: { html: string; title: string; allowRemoteImages?: boolean }) {
  return (
    <iframe
      class="mail-frame"
      title={props.title}
      sandbox={MAIL_FRAME_SANDBOX}
      referrerpolicy="no-referrer"
      srcdoc={mailFrameDocument(props.html, props.allowRemoteImages ?? false)}
    />
  );
}
