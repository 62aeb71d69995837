// A connection check of both servers at once, each shown as soon as its answer comes, in plain
// words: what failed, what to change, and the server's own words below.
import { errorText, isCommandMissing } from '../bridge/bridge';
import type { CheckedServer, ConnectionCheck } from '../api/types';
import { t } from '../strings';

export const CHECKED_SERVERS: readonly CheckedServer[] = ['imap', 'smtp'];

export type Half =
  | { kind: 'pending' }
  | { kind: 'done'; ok: boolean; error: string | null; problem: string | null; advice: string | null }
  // The command itself failed; `missing`: this build has no such command.
  | { kind: 'failed'; text: string; missing: boolean };
export type Halves = Record<CheckedServer, Half>;

// What a failed command says, or that this build does not have it.
export function commandFailure(err: unknown, command: string): string {
  return isCommandMissing(err) ? t('account.missing', { command }) : errorText(err);
}

function halfOf(c: ConnectionCheck, server: CheckedServer): Half {
  return server === 'imap'
    ? { kind: 'done', ok: c.imap_ok, error: c.imap_error, problem: c.imap_problem ?? null, advice: c.imap_advice ?? null }
    : { kind: 'done', ok: c.smtp_ok, error: c.smtp_error, problem: c.smtp_problem ?? null, advice: c.smtp_advice ?? null };
}

// Asks for each server on its own, both at once; `show` gets the results so far after each
// answer. Ends with both.
export async function checkEach(
  ask: (server: CheckedServer) => Promise<ConnectionCheck>,
  command: string,
  show: (halves: Halves) => void,
): Promise<Halves> {
  let halves: Halves = { imap: { kind: 'pending' }, smtp: { kind: 'pending' } };
  show(halves);
  await Promise.all(
    CHECKED_SERVERS.map(async (server) => {
      let half: Half;
      try {
        half = halfOf(await ask(server), server);
      } catch (err) {
        half = { kind: 'failed', text: commandFailure(err, command), missing: isCommandMissing(err) };
      }
      halves = { ...halves, [server]: half };
      show(halves);
    }),
  );
  return halves;
}

export const pending = (h: Halves) => CHECKED_SERVERS.some((s) => h[s].kind === 'pending');
export const bothSignedIn = (h: Halves) => CHECKED_SERVERS.every((s) => { const x = h[s]; return x.kind === 'done' && x.ok; });
export const missingHalf = (h: Halves) => CHECKED_SERVERS.some((s) => { const x = h[s]; return x.kind === 'failed' && x.missing; });
// The check could not be run at all: this build has no such command.
export const cannotCheck = (h: Halves) => CHECKED_SERVERS.every((s) => { const x = h[s]; return x.kind === 'failed' && x.missing; });

// The field that the first failed server's problem points at, as the form names its fields.
export function fieldToFix(h: Halves): string | null {
  for (const server of CHECKED_SERVERS) {
    const x = h[server];
    if (x.kind !== 'done' || x.ok) continue;
    switch (x.problem) {
      case 'wrong_password':
        return 'password';
      case 'unknown_host':
      case 'certificate_name':
      case 'certificate_untrusted':
      case 'timed_out':
        return `${server}Host`;
      case 'port_closed':
        return `${server}Port`;
      case 'expects_tls':
      case 'expects_plain_text':
        return `${server}Security`;
    }
  }
  return null;
}

export function CheckResult(props: { halves: Halves }) {
  const h = props.halves;
  const what = (s: CheckedServer) => (s === 'imap' ? t('account.imap') : t('account.smtp'));
  const shown = CHECKED_SERVERS.filter((s) => h[s].kind !== 'failed');
  // A command that failed for both says the same twice: once is enough.
  const failures = [...new Set(CHECKED_SERVERS.flatMap((s) => { const x = h[s]; return x.kind === 'failed' ? [x.text] : []; }))];
  const line = (s: CheckedServer) => {
    const x = h[s];
    if (x.kind === 'pending') return <li key={s} class="pending">{t('account.check.connecting', { what: what(s) })}</li>;
    if (x.kind !== 'done') return null;
    if (x.ok) return <li key={s} class="ok">{t('account.check.ok', { what: what(s) })}</li>;
    return (
      <li key={s} class="error">
        {t('account.check.failed', { what: what(s), text: x.advice ?? x.error ?? t('account.check.noReason') })}
        {x.advice && x.error && <span class="check-detail">{x.error}</span>}
      </li>
    );
  };
  return (
    <>
      {shown.length > 0 && (
        <ul class={bothSignedIn(h) ? 'check ok' : 'check'} aria-label={t('account.check.label')}>
          {shown.map(line)}
        </ul>
      )}
      {failures.length > 0 && <p role="alert" class="error">{failures.join(' ')}</p>}
    </>
  );
}
