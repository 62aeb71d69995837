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
  const button = (label: string, glyph: string, run: () => void) => (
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
      {glyph}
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
          🔗
        </button>
        {button(t('compose.bullets'), '•', () => exec('insertUnorderedList'))}
        {button(t('compose.numbers'), '1.', () => exec('insertOrderedList'))}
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
