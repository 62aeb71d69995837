// The status bar: the sync state, "sync now", and the queue of changes on their way to the
// server for whoever wants to see it.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import { errorText } from '../bridge/bridge';
import { call } from '../api/commands';
import type { SyncStats, SyncStatusEvent, WorkerStatus } from '../api/types';
import { t } from '../strings';
import { ANNOUNCE_MS } from '../app/announce';
import { NO_SYNC, SyncState, Unreachable, queueOf, refusedNow, statusLine } from './status';
import type { PastSyncs } from './waiting-line';

// The line for one sync event alone (no cycle before it, every account reachable), it and the
// cycle's end arriving at `now`; `past`: what the store says of the syncs before this run.
export function syncText(s: SyncStatusEvent | null, firstSyncAt: Date | null = null, now = new Date(), past?: PastSyncs): string {
  return statusLine({ ...NO_SYNC, event: s, endedAt: now }, firstSyncAt, now, [], past);
}

// What a sync of every account did, with each account it could not sync and why.
export function syncSummary(stats: SyncStats): { text: string; error: boolean } {
  const done = t('status.synced', { emails: stats.emails_fetched, folders: stats.folders_synced });
  const failed = stats.failed_accounts ?? [];
  if (failed.length === 0) return { text: done, error: false };
  const list = failed.map((f) => t(f.sign_in_again ? 'status.failedSignIn' : 'status.failedAccount', { email: f.email, error: f.error })).join('; ');
  return { text: `${done} ${t('status.notSynced', { n: failed.length, list })}`, error: true };
}

export function StatusBar(props: {
  bridge: Bridge;
  sync: SyncState;
  workers: WorkerStatus[];
  announce: string;
  firstSyncAt?: Date | null;
  // Accounts whose server cannot be reached now.
  unreachable?: Unreachable[];
  // What the store says of the syncs before this run.
  past?: PastSyncs;
}) {
  const [running, setRunning] = useState<null | 'busy' | { text: string; error: boolean }>(null);
  // Once the first sync's time has come, the line says it is waiting for it (no longer when).
  const [, setPassed] = useState(0);
  const due = props.sync.event === null && props.firstSyncAt ? props.firstSyncAt.getTime() - Date.now() : -1;
  useEffect(() => {
    if (due < 0) return;
    const timer = setTimeout(() => setPassed((n) => n + 1), due + 50);
    return () => clearTimeout(timer);
  }, [due >= 0, props.firstSyncAt?.getTime()]);
  // The summary of a sync asked for here goes after a while; a failure stays until the next sync.
  useEffect(() => {
    if (running === null || running === 'busy' || running.error) return;
    const timer = setTimeout(() => setRunning(null), ANNOUNCE_MS);
    return () => clearTimeout(timer);
  }, [running]);
  const [queueOpen, setQueueOpen] = useState(false);
  // A change the server refused is told once, with its reason, when it happens; it then stays
  // listed in the panel until the user drops it.
  const told = useRef(new Set<string>());
  const [refusal, setRefusal] = useState<string | null>(null);
  const [dropError, setDropError] = useState<string | null>(null);
  useEffect(() => {
    for (const w of props.workers) {
      for (const r of refusedNow(w)) {
        if (told.current.has(r.entryId)) continue;
        told.current.add(r.entryId);
        setRefusal(t('status.refused', { op: r.op, error: r.error }));
      }
    }
  }, [props.workers]);
  const drop = async (entryId: string) => {
    setDropError(null);
    try {
      await call(props.bridge, 'drop_failed_operation', { entryId });
    } catch (err) {
      setDropError(errorText(err));
    }
  };
  const queueButton = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLElement>(null);
  // Escape closes the panel first, before the window's own Escape (which would close a composer).
  useEffect(() => {
    if (!queueOpen) return;
    panel.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopImmediatePropagation();
      setQueueOpen(false);
      queueButton.current?.focus();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [queueOpen]);
  const depth = props.workers.reduce((n, w) => n + (w.queue_depth ?? 0), 0);
  const syncNow = async () => {
    setRunning('busy');
    try {
      const stats = await call(props.bridge, 'trigger_sync', {});
      setRunning(syncSummary(stats));
    } catch (err) {
      setRunning({ text: t('status.error', { message: errorText(err) }), error: true });
    }
  };
  return (
    <footer class="statusbar">
      <span role="status" aria-live="polite">{running === 'busy' ? t('status.syncing2') : statusLine(props.sync, props.firstSyncAt ?? null, new Date(), props.unreachable ?? [], props.past)}</span>
      <button type="button" class="link-button" disabled={running === 'busy'} onClick={syncNow}>{t('status.syncNow')}</button>
      {running && running !== 'busy' && <span role={running.error ? 'alert' : undefined} class={running.error ? 'error' : 'muted'}>{running.text}</span>}
      {depth > 0 && <span class="muted">{t('status.queue', { n: depth })}</span>}
      {refusal && <span role="alert" class="error">{refusal}</span>}
      <button ref={queueButton} type="button" class="link-button" aria-expanded={queueOpen} aria-controls="queue-panel" onClick={() => { setQueueOpen(!queueOpen); setRefusal(null); }}>{t('status.queueShow')}</button>
      <span role="status" aria-live="polite" class="announce">{props.announce}</span>
      {queueOpen && (
        <section ref={panel} id="queue-panel" class="queue-panel" tabIndex={-1} aria-label={t('status.queueTitle')}>
          <div class="queue-head">
            <h2>{t('status.queueTitle')}</h2>
            <button type="button" class="ghost small" aria-keyshortcuts="Escape" onClick={() => { setQueueOpen(false); queueButton.current?.focus(); }}>{t('status.queueClose')}</button>
          </div>
          {props.workers.length === 0 && <p class="muted">{t('status.queueEmpty')}</p>}
          {dropError && <p role="alert" class="error">{dropError}</p>}
          <ul>
            {props.workers.map((w) => {
              const q = queueOf(w);
              const vars = { email: w.account_email, depth: w.queue_depth, done: w.completed, failed: q.failures.length };
              return (
                <li key={w.account_id}>
                  <strong>{t(q.failures.length > 0 ? 'status.queueAccountFailed' : 'status.queueAccount', vars)}</strong>
                  {q.now && <div>{t('status.queueNow', { op: q.now })}</div>}
                  <ul>
                    {q.waiting.map((op, i) => <li key={i}>{op}</li>)}
                    {q.failures.map((f, i) => (
                      <li key={f.entryId ?? `f${i}`} class="error">
                        {t('status.queueFailed', { op: f.op, error: f.error ?? '' })}
                        {f.entryId && (
                          <button type="button" class="ghost small" aria-label={t('status.queueDropLabel', { op: f.op })} onClick={() => void drop(f.entryId!)}>{t('status.queueDrop')}</button>
                        )}
                      </li>
                    ))}
                  </ul>
                </li>
              );
            })}
          </ul>
        </section>
      )}
    </footer>
  );
}
