// Text from mail shown so that it cannot deceive: the invisible characters that change the
// direction of text (Unicode's bidirectional controls: embeddings, overrides, isolates and the
// marks) are shown as what they are and have no effect, and each text is isolated from what
// stands beside it. "invoice\u202Efdp.html" then reads "invoice[U+202E]fdp.html", its real
// extension at its end, where the override alone would show "invoicelmth.pdf".
import { escapeHtml } from './html-text';

const CONTROLS = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;

// One control's visible form.
export function controlMark(c: string): string {
  return `[U+${c.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0')}]`;
}

// The text in runs: plain pieces, and each control alone.
export function bidiSegments(text: string): { text: string; control: boolean }[] {
  const out: { text: string; control: boolean }[] = [];
  let at = 0;
  for (const m of text.matchAll(CONTROLS)) {
    if (m.index! > at) out.push({ text: text.slice(at, m.index), control: false });
    out.push({ text: m[0], control: true });
    at = m.index! + m[0].length;
  }
  if (at < text.length || out.length === 0) out.push({ text: text.slice(at), control: false });
  return out;
}

export function hasBidiControls(text: string): boolean {
  return new RegExp(CONTROLS.source).test(text);
}

// For plain-text places (labels, announcements): each control as its visible form.
export function visibleBidi(text: string): string {
  return text.replace(CONTROLS, controlMark);
}

// For a file's name: the controls left out.
export function withoutBidi(text: string): string {
  return text.replace(CONTROLS, '');
}

// The markup the Isolated component renders, for the first screen written as a string. `title`
// is the controls' explanation.
export function isolatedHtml(text: string, title: string): string {
  let out = '<bdi>';
  for (const s of bidiSegments(text))
    out += s.control ? `<span class="bidi-control" title="${escapeHtml(title)}">${controlMark(s.text)}</span>` : escapeHtml(s.text);
  return `${out}</bdi>`;
}
