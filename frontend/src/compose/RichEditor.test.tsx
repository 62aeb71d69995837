import { describe, expect, it, vi } from 'vitest';
import { act, render, screen } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { RichEditor } from './RichEditor';

// Run beside the native suites in CI: bounded, but not by a quiet machine's pace.
vi.setConfig({ testTimeout: 30_000 });

// The editor as the composer holds it: its HTML in the parent's state, written back on input.
function Host(props: { initial?: string; outside?: { set?: (html: string) => void } }) {
  const [html, setHtml] = useState(props.initial ?? '');
  if (props.outside) props.outside.set = setHtml;
  return <RichEditor id="body" html={html} plain={false} text="" onHtml={setHtml} onText={() => undefined} onImages={() => undefined} />;
}

// One key as the engine types it: the character goes in at the caret, then the input event.
function typeKey(editor: HTMLElement, ch: string) {
  const sel = window.getSelection()!;
  let range = sel.rangeCount ? sel.getRangeAt(0) : null;
  if (!range || !editor.contains(range.startContainer)) {
    range = document.createRange();
    range.selectNodeContents(editor);
    range.collapse(false);
  }
  let node = range.startContainer;
  let offset = range.startOffset;
  if (node.nodeType !== Node.TEXT_NODE) {
    const text = document.createTextNode('');
    node.insertBefore(text, node.childNodes[offset] ?? null);
    node = text;
    offset = 0;
  }
  (node as Text).insertData(offset, ch);
  const caret = document.createRange();
  caret.setStart(node, offset + 1);
  caret.collapse(true);
  sel.removeAllRanges();
  sel.addRange(caret);
  editor.dispatchEvent(new InputEvent('input', { bubbles: true }));
}

const caretOffset = (editor: HTMLElement) => {
  const sel = window.getSelection()!;
  const r = document.createRange();
  r.selectNodeContents(editor);
  r.setEnd(sel.getRangeAt(0).startContainer, sel.getRangeAt(0).startOffset);
  return r.toString().length;
};

describe('RichEditor', () => {
  // Keys come faster than the page paints: each one lands after the parent has rendered the
  // previous text but before anything scheduled after the paint has run.
  it.each([
    ['into an empty editor', '', 'On it.'],
    ['at the top of a quoted reply', '<div><br></div><blockquote>Earlier text</blockquote>', 'On it.'],
  ])('keeps the caret and every key typed quickly %s', async (_, initial, typed) => {
    render(<Host initial={initial} />);
    const editor = screen.getByRole('textbox', { name: 'Message' });
    editor.focus();
    const start = document.createRange();
    start.setStart(editor.querySelector('div') ?? editor, 0);
    start.collapse(true);
    window.getSelection()!.removeAllRanges();
    window.getSelection()!.addRange(start);
    for (const ch of typed) {
      typeKey(editor, ch);
      // The parent's render runs; effects after the paint do not yet.
      await Promise.resolve();
      await Promise.resolve();
    }
    await act(() => new Promise((r) => setTimeout(r, 150)));
    expect(editor.textContent).toBe(typed + (initial ? 'Earlier text' : ''));
    expect(caretOffset(editor)).toBe(typed.length);
  });

  it('shows a text set from outside (a template, a switch from plain text)', async () => {
    const outside: { set?: (html: string) => void } = {};
    render(<Host initial="<p>typed</p>" outside={outside} />);
    const editor = screen.getByRole('textbox', { name: 'Message' });
    typeKey(editor, 'x');
    await act(() => new Promise((r) => setTimeout(r, 150)));
    await act(() => outside.set!('<p>From the template</p>'));
    await act(() => new Promise((r) => setTimeout(r, 150)));
    expect(editor.innerHTML).toBe('<p>From the template</p>');
  });
});
