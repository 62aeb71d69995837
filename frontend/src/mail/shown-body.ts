// The body the reader's frame gets: never an HTML body as stored, only the back end's bounded
// form of it (for the reader and for what is read ahead of a key alike), nor a plain text longer
// than the back end shows.
import type { Bridge } from '../bridge/bridge';
import { call } from '../api/commands';
import type { Email } from '../api/types';

// Whether the HTML body is only the back end's rendering of the plain text (a plain-text message
// gets one): such a message is shown as the text it is, in the theme's colours, not in the mail
// frame whose white page is for HTML mail.
export function plainRendering(e: Pick<Email, 'body_text' | 'body_html'>): boolean {
  if (e.body_text === null || !e.body_html) return false;
  const m = /^<html><body><div style="white-space: pre-wrap">([\s\S]*)<\/div><\/body><\/html>$/.exec(e.body_html);
  if (!m) return false;
  const unescaped = m[1]!.replace(/<br>|&(lt|gt|quot|amp);/g, (_all, n: string | undefined) => (n === undefined ? '\n' : { lt: '<', gt: '>', quot: '"', amp: '&' }[n]!));
  return unescaped === e.body_text.replace(/\r\n?/g, '\n');
}

// The frame never gets an HTML body as stored, only the back end's bounded form of it: deep or
// huge markup would otherwise hold the page's one thread (and the web process's memory) for
// minutes. A body the back end rebuilt to fit is `simplified`, which the reader says.
export function framed(e: Email): boolean {
  return !!e.body_html && !plainRendering(e);
}

// The most a plain text shown whole may hold (the back end cuts longer ones to 256 KB, which a
// UTF-16 unit takes at most three bytes of): one longer is shown as the back end cuts it, since
// megabytes of text, or one line of them, hold the page's layout as deep markup does.
const WHOLE_TEXT_UNITS = (256 * 1024) / 3;

// Whether the page shows the back end's bounded form of the bodies rather than the stored ones.
// The most of each body the reader and its read-ahead take with a message (get_email's
// bodyLimit): megabytes read into the page held up the next click. A body cut there is always
// one shown bounded (it is longer than WHOLE_TEXT_UNITS, or HTML): shown_email_body gives it.
export const READ_BODY_BYTES = 1024 * 1024;

export function bounded(e: Email): boolean {
  return (e.body_text?.length ?? 0) > WHOLE_TEXT_UNITS || framed(e);
}

export async function shownBody<E extends Email>(bridge: Bridge, e: E): Promise<{ email: E; simplified: boolean }> {
  const shown = await call(bridge, 'shown_email_body', { emailId: e.id });
  return { email: { ...e, body_html: shown.body_html, body_text: shown.body_text ?? e.body_text }, simplified: shown.simplified };
}
