import { describe, expect, it } from 'vitest';
import { render } from '@testing-library/preact';
import { MAIL_FRAME_SANDBOX, SafeMailFrame, mailFrameDocument, sanitizeMailHtml } from './SafeMailFrame';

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
    expect(frame.getAttribute('srcdoc')).toContain('<p>Hello</p>');
    expect(frame.getAttribute('src')).toBeNull();
  });

  it('blocks remote content unless allowed', () => {
    expect(mailFrameDocument('<img src="https://t.example/x.gif">', false)).toContain(
      "default-src 'none'; img-src data: cid:;",
    );
    expect(mailFrameDocument('x', true)).toContain('img-src data: cid: https:');
  });

  it('strips what could act', () => {
    const out = sanitizeMailHtml(
      '<p onclick="steal()">x</p><script>alert(1)</script><iframe src="https://e.example"></iframe>' +
        '<a href=" javascript:alert(1)">a</a><a href="https://ok.example/">b</a><form><input></form>' +
        '<img src="cid:logo" onerror="x()">',
    );
    expect(out).not.toMatch(/onclick|onerror|<script|<iframe|javascript:|<form/i);
    expect(out).toContain('href="https://ok.example/"');
    expect(out).toContain('src="cid:logo"');
  });
});
