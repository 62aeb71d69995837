// The status bar: the sync state, "sync now", and the queue of changes on their way to the
// server for whoever wants to see it.
import { useEffect, useState } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import { errorText } from '../bridge/bridge';
import { call } from '../api/commands';
import type { SyncStats, SyncStatusEvent, WorkerStatus } from '../api/types';
import { t } from '../strings';
import { timeOfDay } from '../dates';

// `firstSyncAt`: when the first sync of this run is due, while none has begun.
export function syncText(s: SyncStatusEvent | null, firstSyncAt: Date | null = null, now = new Date()): string {
  if (s?.status === 'idle') return t('status.idle');
  if (s?.status === 'syncing') return t('status.syncing', { account: s.account });
  if (s?.status === 'completed') return t('status.completed', { emails: s.emails, folders: s.folders, new: s.new_unseen });
  if (s?.status === 'error') return t('status.error', { message: s.message });
  if (s?.status === 're_auth_required') return t('status.reauth', { name: s.name });
  if (firstSyncAt && firstSyncAt.getTime() > now.getTime()) return t('status.firstSyncAt', { time: timeOfDay(firstSyncAt) });
  return t('status.waiting');
}

// What a sync of every account did, with each account it could not sync and why.
export function syncSummary(stats: SyncStats): { text: string; error: boolean } {
  const done = t('status.synced', { emails: stats.emails_fetched, folders: stats.folders_synced });
  const failed = stats.failed_accounts ?? [];
  if (failed.length === 0) return { text: done, error: false };
  const list = failed.map((f) => t(f.sign_in_again ? 'status.failedSignIn' : 'status.failedAccount', { email: f.email, error: f.error })).join('; ');
  return { text: `${done} ${t('status.notSynced', { n: failed.length, list })}`, error: true };
}

export function StatusBar(props: { bridge: Bridge; sync: SyncStatusEvent | null; workers: WorkerStatus[]; announce: string; firstSyncAt?: Date | null }) {
  const [running, setRunning] = useState<null | 'busy' | { text: string; error: boolean }>(null);
  // Once the first sync's time has come, the line says it is waiting for it (no longer when).
  const [, setPassed] = useState(0);
  const due = props.sync === null && props.firstSyncAt ? props.firstSyncAt.getTime() - Date.now() : -1;
  useEffect(() => {
    if (due < 0) return;
    const timer = setTimeout(() => setPassed((n) => n + 1), due + 50);
    return () => clearTimeout(timer);
  }, [due >= 0, props.firstSyncAt?.getTime()]);
  const [queueOpen, setQueueOpen] = useState(false);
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
      <span role="status" aria-live="polite">{running === 'busy' ? t('status.syncing2') : syncText(props.sync, props.firstSyncAt ?? null)}</span>
      <button type="button" class="link-button" disabled={running === 'busy'} onClick={syncNow}>{t('status.syncNow')}</button>
      {running && running !== 'busy' && <span role={running.error ? 'alert' : undefined} class={running.error ? 'error' : 'muted'}>{running.text}</span>}
      {depth > 0 && <span class="muted">{t('status.queue', { n: depth })}</span>}
      <button type="button" class="link-button" aria-expanded={queueOpen} aria-controls="queue-panel" onClick={() => setQueueOpen(!queueOpen)}>{t('status.queueShow')}</button>
      <span role="status" aria-live="polite" class="announce">{props.announce}</span>
      {queueOpen && (
        <section id="queue-panel" class="queue-panel" aria-label={t('status.queueTitle')}>
          <h2>{t('status.queueTitle')}</h2>
          {props.workers.length === 0 && <p class="muted">{t('status.queueEmpty')}</p>}
          <ul>
            {props.workers.map((w) => (
              <li key={w.account_id}>
                <strong>{t('status.queueAccount', { email: w.account_email, depth: w.queue_depth, done: w.completed, failed: w.failed })}</strong>
                {w.worker_state?.state === 'executing' && <div>{t('status.queueNow', { op: w.worker_state.op })}</div>}
                <ul>
                  {(w.queued_ops ?? []).map((q, i) => <li key={i}>{q.op}</li>)}
                  {(w.recent_ops ?? []).filter((r) => !r.success).slice(0, 5).map((r, i) => (
                    <li key={`f${i}`} class="error">{t('status.queueFailed', { op: r.op, error: r.error ?? '' })}</li>
                  ))}
                </ul>
              </li>
            ))}
          </ul>
        </section>
      )}
    </footer>
  );
}
