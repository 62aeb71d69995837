// The messages waiting to be sent later, and what became of those already due. The list is
// read again whenever the scheduler reports a send.
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import { errorText, isCommandMissing } from '../bridge/bridge';
import { call } from '../api/commands';
import type { ScheduledEmailInfo } from '../api/compose-commands';
import { listen } from '../api/events';
import { NotAvailable } from '../app/NotAvailable';
import { t } from '../strings';
import { dateTime } from '../dates';
import './compose.css';

type ListState =
  | { kind: 'loading' }
  | { kind: 'missing' }
  | { kind: 'failed'; text: string }
  | { kind: 'ready'; rows: ScheduledEmailInfo[] };


export function ScheduledScreen(props: { bridge: Bridge; announce(text: string): void }) {
  const { bridge } = props;
  const [state, setState] = useState<ListState>({ kind: 'loading' });
  const [problem, setProblem] = useState('');
  // Only the answer to the latest read is shown; none after the screen has gone.
  const asked = useRef(0);
  const load = () => {
    const n = ++asked.current;
    call(bridge, 'list_scheduled_emails', {}).then(
      (rows) => n === asked.current && setState({ kind: 'ready', rows }),
      (err) => n === asked.current && setState(isCommandMissing(err) ? { kind: 'missing' } : { kind: 'failed', text: errorText(err) }),
    );
  };

  // Listening from the first render on, so no report is missed while the list loads.
  useLayoutEffect(() => {
    load();
    const off = listen(bridge, 'scheduled-email-event', (e) => {
      if (e?.type === 'sent') props.announce(t('scheduled.eventSent', { subject: e.subject || t('compose.noSubject') }));
      else if (e?.type === 'failed') props.announce(t('scheduled.eventFailed', { subject: e.subject || t('compose.noSubject'), error: e.error }));
      load();
    });
    return () => {
      asked.current = -1;
      off();
    };
  }, [bridge]);

  const act = async (run: () => Promise<unknown>, done?: string) => {
    setProblem('');
    try {
      await run();
      if (done) props.announce(done);
    } catch (err) {
      setProblem(errorText(err));
    }
    load();
  };

  if (state.kind === 'missing') return <div class="pad"><NotAvailable what={t('scheduled.title')} command="list_scheduled_emails" /></div>;
  const rows = state.kind === 'ready' ? state.rows : [];
  const finished = rows.some((r) => r.status !== 'pending');
  return (
    <section class="scheduled pad" aria-labelledby="scheduled-title">
      <div class="scheduled-head">
        <h2 id="scheduled-title">{t('scheduled.label')}</h2>
        <button type="button" class="ghost" onClick={load}>{t('scheduled.refresh')}</button>
        <button
          type="button"
          class="ghost"
          disabled={!finished}
          onClick={() =>
            void act(async () => {
              const n = await call(bridge, 'clear_scheduled_emails', {});
              props.announce(t('scheduled.cleared', { n }));
            })
          }
        >
          {t('scheduled.clear')}
        </button>
      </div>
      {state.kind === 'loading' && <p aria-busy="true">{t('scheduled.loading')}</p>}
      {state.kind === 'failed' && <p class="error" role="alert">{state.text}</p>}
      {problem && <p class="error" role="alert">{problem}</p>}
      {state.kind === 'ready' && rows.length === 0 && <p class="muted">{t('scheduled.empty')}</p>}
      {rows.length > 0 && (
        <ul class="scheduled-list" aria-label={t('scheduled.label')}>
          {rows.map((r) => {
            const subject = r.subject || t('compose.noSubject');
            return (
              <li class="scheduled-item" key={r.id}>
                <span class="what">{subject}</span>
                <span class="muted">{t('scheduled.to', { recipients: r.recipients.join(', ') })}</span>
                <span>
                  <span class={`status-pill ${r.status}`}>{t(`scheduled.status.${r.status}`, {}, r.status)}</span>{' '}
                  {r.status === 'sent' && r.sentAt ? t('scheduled.sentAt', { when: dateTime(r.sentAt) }) : t('scheduled.at', { when: dateTime(r.scheduledAt) })}
                  {r.errorMessage && <span class="error"> — {r.errorMessage}</span>}
                </span>
                <span class="buttons">
                  {r.status === 'pending' ? (
                    <button
                      type="button"
                      aria-label={t('scheduled.cancelOf', { subject })}
                      onClick={() => void act(() => call(bridge, 'cancel_scheduled_email', { id: r.id }), t('scheduled.cancelled', { subject }))}
                    >
                      {t('scheduled.cancel')}
                    </button>
                  ) : (
                    <button
                      type="button"
                      class="ghost"
                      aria-label={t('scheduled.deleteOf', { subject })}
                      onClick={() => void act(() => call(bridge, 'delete_scheduled_email', { id: r.id }))}
                    >
                      {t('scheduled.delete')}
                    </button>
                  )}
                </span>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
