import { describe, expect, it } from 'vitest';
import { render } from '@testing-library/preact';
import { MAIL_FRAME_POLICY, MAIL_FRAME_SANDBOX, SafeMailFrame, mailFrameDocument, sanitizeMail, sanitizeMailHtml } from './SafeMailFrame';

describe('SafeMailFrame', () => {
  it('renders mail only in a sandbox without scripts or the app origin', () => {
    const { container } = render(<SafeMailFrame html="<p>Hello</p>" title="Hi" />);
    const frame = container.querySelector('iframe')!;
    const sandbox = frame.getAttribute('sandbox');
    expect(sandbox).not.toBeNull();
    expect(sandbox).toBe(MAIL_FRAME_SANDBOX);
    expect(sandbox).not.toContain('allow-scripts');
    expect(sandbox).not.toContain('allow-same-origin');
    expect(sandbox).not.toContain('allow-top-navigation');
    expect(sandbox).not.toContain('allow-forms');
    expect(frame.getAttribute('srcdoc')).toContain('<p>Hello</p>');
    expect(frame.getAttribute('src')).toBeNull();
  });

  it.each([
    [20, 'font:20px/1.5'],
    [undefined, 'font:14px/1.5'],
    [200, 'font:40px/1.5'],
    [Number.NaN, 'font:14px/1.5'],
  ])('sizes the body text at %s px as %s', (size, css) => {
    expect(mailFrameDocument('<p>x</p>', {}, size)).toContain(css);
  });

  it('never lets the frame reach the network, even with images loaded', () => {
    expect(MAIL_FRAME_POLICY).toContain("default-src 'none'");
    expect(MAIL_FRAME_POLICY).not.toMatch(/https?:|\*/);
    const doc = mailFrameDocument('<img src="https://t.example/x.gif">', { 'https://t.example/x.gif': 'data:image/gif;base64,R0lGOD' });
    expect(doc).toContain(`content="${MAIL_FRAME_POLICY}"`);
    expect(doc).toContain('src="data:image/gif;base64,R0lGOD"');
    expect(doc).not.toContain('t.example');
  });
});

// Each hostile message: what must be gone from the output, and what must stay.
const HOSTILE: { name: string; html: string; gone: RegExp; kept?: string[] }[] = [
  { name: 'script element', html: '<p>hi</p><script>parent.bridge()</script>', gone: /<script|bridge/i, kept: ['<p>hi</p>'] },
  { name: 'script in upper case and in the head', html: '<html><head><SCRIPT>x()</SCRIPT></head><body>b</body></html>', gone: /script|x\(\)/i },
  { name: 'event handlers', html: '<p onclick="steal()" ONMOUSEOVER="x()">x</p><img src="cid:logo" onerror="x()"><body onload="y()">', gone: /onclick|onmouseover|onerror|onload|steal|x\(\)|y\(\)/i, kept: ['src="cid:logo"'] },
  { name: 'javascript: links, spaced and encoded by entity', html: '<a href=" javascript:alert(1)">a</a><a href="java&#x09;script:alert(2)">b</a><a href="JaVaScRiPt:alert(3)">c</a>', gone: /javascript|alert/i },
  { name: 'data: and vbscript: links', html: '<a href="data:text/html,<script>x()</script>">a</a><a href="vbscript:msgbox">b</a>', gone: /href=|data:|vbscript/i },
  { name: 'links that stay go outside', html: '<a href="https://ok.example/">b</a><a href="mailto:a@b.example">m</a>', gone: /javascript/, kept: ['href="https://ok.example/"', 'target="_blank"', 'rel="noopener noreferrer"', 'href="mailto:a@b.example"'] },
  { name: 'forms and their fields', html: '<form action="https://phish.example/"><input name="pw"><button formaction="https://x.example">Go</button></form><textarea>t</textarea>', gone: /<form|<input|<button|<textarea|phish|formaction/i },
  { name: 'meta refresh and base', html: '<meta http-equiv="refresh" content="0;url=https://x.example/"><base href="https://x.example/"><p>x</p>', gone: /refresh|<base|x\.example/i },
  { name: 'frames, objects, embeds', html: '<iframe src="https://e.example"></iframe><object data="x.swf"></object><embed src="x"><frameset></frameset>', gone: /<iframe|<object|<embed|e\.example/i },
  { name: 'CSS url() in a style attribute', html: '<div style="background: url(https://track.example/p.gif) no-repeat; color: red">x</div>', gone: /track\.example/, kept: ['color: red'] },
  { name: 'CSS @import and url() in a style element', html: '<style>@import url("https://evil.example/a.css"); @import "https://evil.example/b.css"; body { background: url(\'//evil.example/bg.png\') }</style><p>x</p>', gone: /evil\.example|@import/i, kept: ['<style>'] },
  { name: 'CSS escapes that spell url', html: '<div style="background:\\75 rl(https://evil.example/x)">x</div><style>p{background:\\75rl(//evil.example/y)}</style>', gone: /evil\.example/ },
  { name: 'CSS image-set and expression', html: '<div style="background-image: image-set(\'https://evil.example/1x.png\' 1x)">a</div><div style="width: expression(alert(1))">b</div>', gone: /evil\.example|expression/i },
  { name: 'remote images', html: '<img src="https://track.example/open.gif" alt="logo"><img src="//track.example/2.gif">', gone: /track\.example/, kept: ['alt="logo"', 'data-blocked'] },
  { name: 'srcset and other image attributes', html: '<img src="cid:a" srcset="https://track.example/2x.png 2x"><table background="https://track.example/bg.png"><tr><td>x</td></tr></table><picture><source srcset="https://track.example/s.webp"></picture>', gone: /track\.example|srcset|<source/i, kept: ['src="cid:a"'] },
  { name: 'SVG and MathML', html: '<svg><script>x()</script><image href="https://track.example/s.png"/><a xlink:href="javascript:x()"><text>t</text></a></svg><math><mtext>m</mtext></math>', gone: /<svg|<math|track\.example|javascript|x\(\)/i },
  { name: 'media that loads by itself', html: '<video src="https://v.example/a.mp4" poster="https://v.example/p.png"></video><audio src="https://v.example/a.mp3"></audio>', gone: /v\.example|<video|<audio/i },
  { name: 'srcdoc and ping', html: '<a href="https://ok.example/" ping="https://track.example/">x</a><div srcdoc="<script>x()</script>">y</div>', gone: /ping|srcdoc|track\.example|script/i, kept: ['href="https://ok.example/"'] },
  { name: 'a non-image src', html: '<img src="javascript:x()"><img src="file:///etc/passwd">', gone: /javascript|file:/i },
];

describe('sanitizeMailHtml', () => {
  it.each(HOSTILE)('$name', ({ html, gone, kept }) => {
    const out = sanitizeMailHtml(html);
    expect(out).not.toMatch(gone);
    for (const k of kept ?? []) expect(out).toContain(k);
  });

  it('lists the remote images it left out, once each, and puts fetched ones in place', () => {
    const html = '<img src="https://a.example/1.png"><img src="https://a.example/1.png"><div style="background:url(https://a.example/bg.png)">x</div>';
    expect(sanitizeMail(html).remoteImages).toEqual(['https://a.example/1.png', 'https://a.example/bg.png']);
    const loaded = sanitizeMail(html, { 'https://a.example/1.png': 'data:image/png;base64,AA', 'https://a.example/bg.png': 'data:image/png;base64,BB' });
    expect(loaded.remoteImages).toEqual([]);
    expect(loaded.html).toContain('src="data:image/png;base64,AA"');
    expect(loaded.html).toContain("url('data:image/png;base64,BB')");
    expect(loaded.html).not.toContain('a.example');
  });

  it('takes a fetched image only as a Base64 image data URI', () => {
    const html = '<img src="https://a.example/1.png"><style>p{background:url(https://a.example/2.png)}</style>';
    const hostile = {
      'https://a.example/1.png': 'data:text/html;base64,PHNjcmlwdD4=',
      'https://a.example/2.png': "data:image/png</style><meta http-equiv=refresh content='0;url=https://evil.example/'>;base64,AA",
    };
    const out = sanitizeMail(html, hostile);
    expect(out.html).not.toMatch(/text\/html|evil\.example|<meta/);
    expect(out.remoteImages).toEqual(['https://a.example/1.png', 'https://a.example/2.png']);
    // A type with parameters, as servers send it, is taken with the parameters dropped.
    expect(sanitizeMail('<img src="https://a.example/3.png">', { 'https://a.example/3.png': 'data:image/PNG; charset=binary;base64,AAAA' }).html).toContain(
      'src="data:image/png;base64,AAAA"',
    );
  });

  it('keeps ordinary formatting and the styles of the head', () => {
    const out = sanitizeMailHtml('<html><head><style>p{color:#333}</style></head><body><table><tr><td><b>Hi</b> <i>there</i></td></tr></table><img src="data:image/png;base64,AA" alt="x"></body></html>');
    expect(out).toContain('<style>p{color:#333}</style>');
    expect(out).toContain('<b>Hi</b> <i>there</i>');
    expect(out).toContain('src="data:image/png;base64,AA"');
  });
});
