import { describe, expect, it } from 'vitest';
import { htmlToText, sanitizeComposeHtml, textToHtml } from './sanitize';

// Parsed back so the checks look at what a browser would build from the output.
function parsed(html: string): HTMLElement {
  const div = document.createElement('div');
  div.innerHTML = sanitizeComposeHtml(html);
  return div;
}

describe('pasted HTML', () => {
  it.each([
    ['a script', '<p>hi</p><script>window.__pwned = 1</script>', 'script'],
    ['an event handler', '<img src="x" onerror="window.__pwned=1"><b onclick="x()">b</b>', '[onerror], [onclick]'],
    ['a script address', '<a href=" jav&#x09;ascript:alert(1)">click</a>', 'a[href]'],
    ['a data document', '<a href="data:text/html,<script>alert(1)</script>">x</a>', 'a[href]'],
    ['a frame', '<iframe src="https://evil.example"></iframe>', 'iframe'],
    ['a form', '<form action="https://evil.example"><input name="p"><button>go</button></form>', 'form, input, button'],
    ['styles that fetch', '<style>body{background:url(https://evil.example/t.png)}</style><p style="background:url(https://evil.example/x)">t</p>', 'style, [style]'],
    ['a remote image', '<img src="https://tracker.example/pixel.gif">', 'img'],
    ['an svg image with script', '<svg><script>alert(1)</script></svg><img src="data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=">', 'svg, img'],
    ['classes and ids', '<p class="x" id="y" data-z="1">t</p>', '[class], [id], [data-z]'],
    ['an object', '<object data="x.swf"></object><embed src="x">', 'object, embed'],
    ['a base or meta', '<base href="https://evil.example/"><meta http-equiv="refresh" content="0;url=https://evil.example">', 'base, meta'],
  ])('drops %s', (_what, html, selector) => {
    expect(parsed(html).querySelector(selector)).toBeNull();
  });

  it('keeps formatting, safe links and images carried in the message', () => {
    const out = parsed(
      '<font face="Arial"><b>bold</b> <i>it</i></font><ul><li>one</li></ul><blockquote>q</blockquote>' +
        '<a href="https://example.org/a?b=1">web</a><a href="mailto:ada@example.org">mail</a>' +
        '<img src="data:image/png;base64,iVBORw0KGgo=" alt="dot"><img src="cid:part1">',
    );
    expect(out.querySelector('font')).toBeNull();
    expect(out.querySelector('b')?.textContent).toBe('bold');
    expect(out.querySelector('ul li')?.textContent).toBe('one');
    expect(out.querySelector('blockquote')?.textContent).toBe('q');
    const links = [...out.querySelectorAll('a')];
    expect(links.map((a) => a.getAttribute('href'))).toEqual(['https://example.org/a?b=1', 'mailto:ada@example.org']);
    expect(links.every((a) => a.getAttribute('rel') === 'noopener noreferrer')).toBe(true);
    expect([...out.querySelectorAll('img')].map((i) => i.getAttribute('src'))).toEqual(['data:image/png;base64,iVBORw0KGgo=', 'cid:part1']);
  });

  it('keeps the text of what it drops the tag of, and escapes text', () => {
    expect(sanitizeComposeHtml('<custom-tag>inner <em>x</em></custom-tag>')).toBe('inner <em>x</em>');
    expect(sanitizeComposeHtml('a &lt;script&gt; b')).toBe('a &lt;script&gt; b');
  });
});

describe('plain text and editor HTML', () => {
  it('go both ways with lines, lists, quotes and links', () => {
    expect(htmlToText(textToHtml('one\n\ntwo <b>'))).toBe('one\n\ntwo <b>');
    expect(htmlToText('<div>Hi</div><ul><li>a</li><li>b</li></ul><blockquote><div>q1</div><div>q2</div></blockquote><p>see <a href="https://x.example/">site</a></p>')).toBe(
      'Hi\n- a\n- b\n> q1\n> q2\nsee site <https://x.example/>',
    );
  });
});
