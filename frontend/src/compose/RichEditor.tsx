// The message text: a contenteditable area with a small toolbar, or a plain textarea. Whatever
// enters the rich area from outside (paste, drop) is rebuilt by the sanitiser first.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { sanitizeComposeHtml, escapeHtml } from './sanitize';
import { t } from '../strings';

export interface RichEditorProps {
  id: string;
  html: string;
  plain: boolean;
  text: string;
  onHtml(html: string): void;
  onText(text: string): void;
  // Image files dropped or pasted on the text: the host turns them into inline images.
  onImages(files: File[]): void;
  editorRef?: { current: HTMLElement | null };
}

function exec(command: string, value?: string): void {
  // Not every engine (nor jsdom) has the editing commands; without them the buttons do nothing.
  if (typeof document.execCommand === 'function') document.execCommand(command, false, value);
}

// Focuses an editing area with the caret before its first character.
export function caretToStart(el: HTMLElement): void {
  el.focus({ preventScroll: true });
  if (el instanceof HTMLTextAreaElement) {
    el.setSelectionRange(0, 0);
    return;
  }
  const sel = window.getSelection();
  if (!sel) return;
  const range = document.createRange();
  let first: Node = el;
  while (first.firstChild && first.firstChild.nodeType === Node.ELEMENT_NODE && (first.firstChild as Element).tagName !== 'BR') first = first.firstChild;
  range.setStart(first, 0);
  range.collapse(true);
  sel.removeAllRanges();
  sel.addRange(range);
  el.scrollTop = 0;
}

// Puts sanitised HTML where the caret is, inside the editor only.
export function insertHtmlAtCaret(editor: HTMLElement, html: string): void {
  const clean = sanitizeComposeHtml(html);
  const sel = window.getSelection();
  if (sel && sel.rangeCount && editor.contains(sel.getRangeAt(0).commonAncestorContainer)) {
    const range = sel.getRangeAt(0);
    range.deleteContents();
    const frag = range.createContextualFragment(clean);
    const last = frag.lastChild;
    range.insertNode(frag);
    if (last) {
      range.setStartAfter(last);
      range.collapse(true);
      sel.removeAllRanges();
      sel.addRange(range);
    }
  } else {
    editor.insertAdjacentHTML('beforeend', clean);
  }
}

export function normaliseLink(text: string): string | null {
  const s = text.trim();
  if (!s) return null;
  if (/^(https?:\/\/|mailto:)/i.test(s)) return s;
  if (/^[a-z][a-z0-9+.-]*:/i.test(s)) return null;
  if (/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(s)) return `mailto:${s}`;
  return `https://${s}`;
}

export function RichEditor(props: RichEditorProps) {
  const area = useRef<HTMLDivElement>(null);
  const [linkOpen, setLinkOpen] = useState(false);
  const [link, setLink] = useState('');
  const [linkError, setLinkError] = useState('');
  const saved = useRef<Range | null>(null);

  // What this area last reported: the parent's html coming back unchanged is the user's own
  // typing, and the area may already hold newer keys.
  const reported = useRef<{ el: HTMLElement; html: string } | null>(null);
  // The area is written only for a change from outside (prefill, template, switch), so the
  // caret stays where it is. A layout effect: one run after the paint could meet keys typed
  // since this render, and writing the older text back would put the caret at the start.
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    if (reported.current?.el === el && reported.current.html === props.html) return;
    if (el.innerHTML !== props.html) el.innerHTML = props.html;
  }, [props.html, props.plain]);
  useEffect(() => {
    if (props.editorRef) props.editorRef.current = area.current;
  });

  const changed = () => {
    const el = area.current;
    if (!el) return;
    reported.current = { el, html: el.innerHTML };
    props.onHtml(reported.current.html);
  };
  const button = (label: string, glyph: preact.ComponentChildren, run: () => void) => (
    <button
      type="button"
      class="tool"
      aria-label={label}
      title={label}
      onMouseDown={(e) => e.preventDefault()}
      onClick={() => {
        run();
        changed();
      }}
    >
      <span aria-hidden="true">{glyph}</span>
    </button>
  );

  const openLink = () => {
    const sel = window.getSelection();
    saved.current = sel && sel.rangeCount ? sel.getRangeAt(0).cloneRange() : null;
    setLink('');
    setLinkError('');
    setLinkOpen(true);
  };
  const applyLink = () => {
    const href = normaliseLink(link);
    if (!href) {
      setLinkError(t('compose.linkInvalid'));
      return;
    }
    const el = area.current;
    if (!el) return;
    el.focus();
    const sel = window.getSelection();
    if (saved.current && sel) {
      sel.removeAllRanges();
      sel.addRange(saved.current);
    }
    const selected = sel && sel.rangeCount ? sel.toString() : '';
    insertHtmlAtCaret(el, `<a href="${escapeHtml(href)}">${escapeHtml(selected || link.trim())}</a>`);
    setLinkOpen(false);
    changed();
  };

  const onPaste = (e: ClipboardEvent) => {
    const data = e.clipboardData;
    if (!data || !area.current) return;
    e.preventDefault();
    const images = [...(data.files ?? [])].filter((f) => f.type.startsWith('image/'));
    if (images.length) {
      props.onImages(images);
      return;
    }
    const html = data.getData('text/html');
    const text = data.getData('text/plain');
    insertHtmlAtCaret(area.current, html ? html : escapeHtml(text).replace(/\n/g, '<br>'));
    changed();
  };
  const onDrop = (e: DragEvent) => {
    const files = [...(e.dataTransfer?.files ?? [])];
    const images = files.filter((f) => f.type.startsWith('image/'));
    if (images.length && images.length === files.length) {
      e.preventDefault();
      e.stopPropagation();
      props.onImages(images);
    } else if (!files.length && e.dataTransfer?.getData('text/html') && area.current) {
      e.preventDefault();
      insertHtmlAtCaret(area.current, e.dataTransfer.getData('text/html'));
      changed();
    }
  };

  if (props.plain) {
    return (
      <textarea
        id={props.id}
        class="editor plain"
        aria-label={t('compose.body')}
        value={props.text}
        onInput={(e) => props.onText((e.target as HTMLTextAreaElement).value)}
      />
    );
  }
  return (
    <div class="rich">
      <div role="toolbar" class="toolbar" aria-label={t('compose.toolbar')}>
        {button(t('compose.bold'), 'B', () => exec('bold'))}
        {button(t('compose.italic'), 'I', () => exec('italic'))}
        <button type="button" class="tool" aria-label={t('compose.link')} title={t('compose.link')} aria-expanded={linkOpen} onMouseDown={(e) => e.preventDefault()} onClick={openLink}>
          {/* Drawn, not an emoji: not every system has a font with one. */}
          <svg class="tool-icon" viewBox="0 0 24 24" aria-hidden="true">
            <path d="M10.6 13.4a1 1 0 0 1 0-1.4l3.5-3.5a1 1 0 1 1 1.4 1.4L12 13.4a1 1 0 0 1-1.4 0zM8.5 19a4.5 4.5 0 0 1-3.2-7.7l2.1-2.1a1 1 0 0 1 1.4 1.4l-2.1 2.1a2.5 2.5 0 0 0 3.5 3.5l2.1-2.1a1 1 0 1 1 1.4 1.4l-2.1 2.1A4.5 4.5 0 0 1 8.5 19zm7.4-4.8a1 1 0 0 1-.7-1.7l2.1-2.1a2.5 2.5 0 0 0-3.5-3.5l-2.1 2.1a1 1 0 1 1-1.4-1.4l2.1-2.1a4.5 4.5 0 0 1 6.4 6.4l-2.1 2.1a1 1 0 0 1-.8.2z" />
          </svg>
        </button>
        {button(t('compose.bullets'), '•', () => exec('insertUnorderedList'))}
        {button(
          t('compose.numbers'),
          // Drawn: the text "1." would be read as the button's name by speech input.
          <svg class="tool-icon" viewBox="0 0 24 24">
            <path d="M9 6h11v2H9zm0 5h11v2H9zm0 5h11v2H9zM4.2 5H6v4.5H4.8V6.3l-.7.2V5.4zm-.4 7.2c.3-.5.9-.8 1.5-.8 1 0 1.6.6 1.6 1.3 0 .6-.4 1-1 1.5l-.7.6h1.8v1H3.8v-.9l1.6-1.4c.3-.3.5-.5.5-.8 0-.3-.2-.5-.5-.5s-.6.2-.7.5z" />
          </svg>,
          () => exec('insertOrderedList'),
        )}
        {button(t('compose.quote'), '❝', () => exec('formatBlock', 'blockquote'))}
      </div>
      {linkOpen && (
        <div class="link-popover" role="group" aria-label={t('compose.link')}>
          <label>
            {t('compose.linkAddress')}
            <input
              type="url"
              value={link}
              autoFocus
              aria-invalid={linkError ? true : undefined}
              onInput={(e) => setLink((e.target as HTMLInputElement).value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') {
                  e.preventDefault();
                  applyLink();
                } else if (e.key === 'Escape') {
                  e.preventDefault();
                  e.stopPropagation();
                  setLinkOpen(false);
                }
              }}
            />
          </label>
          <button type="button" onClick={applyLink}>{t('compose.linkApply')}</button>
          <button type="button" class="ghost" onClick={() => setLinkOpen(false)}>{t('compose.linkCancel')}</button>
          {linkError && <p role="alert" class="error">{linkError}</p>}
        </div>
      )}
      <div
        id={props.id}
        ref={area}
        class="editor"
        contentEditable
        role="textbox"
        aria-multiline="true"
        aria-label={t('compose.body')}
        onInput={changed}
        onPaste={onPaste}
        onDrop={onDrop}
      />
    </div>
  );
}
