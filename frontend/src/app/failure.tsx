// A failure as the window shows it: in plain words, with the back end's own text (the server's
// answer, its codes and timings) behind a Details control for whoever wants it. The words come
// from the texts the back end itself writes (its "IMAP: ", "SMTP: " and "storage: " errors) and
// the response codes of the protocols (RFC 5530's [AUTHENTICATIONFAILED], SMTP's 535, ...).
import { t } from '../strings';

// [what gives it away, the words], the first that matches wins.
const WORDS: [RegExp, string][] = [
  [/\[(AUTHENTICATIONFAILED|AUTHORIZATIONFAILED|EXPIRED)\]|authentication (error|failed)|invalid credentials|\b535\b/i, 'failure.words.signIn'],
  [/\[(UNAVAILABLE|INUSE|LIMIT)\]|\b421\b/, 'failure.words.busy'],
  [/\[OVERQUOTA\]|\b552\b|over ?quota/i, 'failure.words.full'],
  [/\[ALREADYEXISTS\]|already exists/i, 'failure.words.exists'],
  [/\[NONEXISTENT\]|no such (mailbox|folder)|mailbox (does not|doesn't) exist/i, 'failure.words.noFolder'],
  [/certificate|\bTLS\b|\bSSL\b|handshake/i, 'failure.words.secure'],
  [/name or service not known|could not resolve|failed to resolve|no address associated|\bDNS\b/i, 'failure.words.name'],
  [/connection refused|network is unreachable|no route to host|could not connect|connection (reset|closed|dropped)|broken pipe|\boffline\b/i, 'failure.words.unreachable'],
  [/timed? ?out|time-out/i, 'failure.words.slow'],
  [/^(storage: )?not found$/i, 'failure.words.gone'],
  [/^Sync not yet initialized$/, 'failure.words.starting'],
];

// A text the back end wrote for people already (a handler's own message) reads as it is; one
// that carries a component's prefix, a protocol code or the system's error numbers does not.
const TECHNICAL = /^(IMAP|SMTP|storage|keyring|HTTP|OAuth|CalDAV|TLS|crypto|JSON|AI|SMS)\b[^:]{0,40}:|\[[A-Z][A-Z-]+\]|\(os error \d+\)|\(\d+\.\d+ \+ \d+\.\d+ secs\)|\bUID\b|\berrno\b/;

export interface Explained {
  words: string;
  // The back end's own text, when the words are not it.
  details: string | null;
}

export function explainFailure(text: string): Explained {
  const clean = text.trim();
  for (const [pattern, key] of WORDS) if (pattern.test(clean)) return { words: t(key), details: clean };
  if (TECHNICAL.test(clean) || clean === '') return { words: t('failure.words.other'), details: clean || null };
  return { words: clean, details: null };
}

// The words, then Details with the back end's text (none when the words are that text).
export function FailureText(props: { text: string; lead?: (words: string) => string }) {
  const { words, details } = explainFailure(props.text);
  return (
    <>
      <span class="failure-words">{props.lead ? props.lead(words) : words}</span>
      {details && (
        <details class="failure-details">
          <summary>{t('failure.details')}</summary>
          <code>{details}</code>
        </details>
      )}
    </>
  );
}

// The window's banner over the panes: the last failure, once (its alert is what a screen reader
// hears), until it is dismissed or what failed has worked since.
export function FailureBanner(props: { text: string; onDismiss(): void }) {
  return (
    <div class="failure-banner" role="alert">
      <span class="failure-text"><FailureText text={props.text} lead={(words) => t('mail.failed', { text: words })} /></span>
      <button type="button" class="ghost small" onClick={props.onDismiss}>{t('mail.dismiss')}</button>
    </div>
  );
}
