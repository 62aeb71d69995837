// Read receipts: what the tracking pixel and links counted for a sent message, as one line in the
// reader and as a list of an account's tracked messages.
import { useEffect, useState } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import { errorText, isCommandMissing } from '../bridge/bridge';
import { call } from '../api/commands';
import type { TrackedEmail } from '../api/compose-commands';
import type { Account } from '../api/types';
import { NotAvailable } from '../app/NotAvailable';
import { t } from '../strings';
import { dateTime } from '../dates';
import './compose.css';


// "Opened 3 times, last …; 1 link clicked, last …", or that it has not been opened.
export function receiptText(r: TrackedEmail): string {
  const parts = [
    r.open_count > 0
      ? t('receipts.opened', { n: r.open_count, when: r.opened_at ? dateTime(r.opened_at) : '—' })
      : t('receipts.notOpened'),
  ];
  if (r.click_count > 0) parts.push(t('receipts.clicked', { n: r.click_count, when: r.last_clicked_at ? dateTime(r.last_clicked_at) : '—' }));
  return parts.join('; ');
}

// The reader's line for a message sent with tracking; nothing for any other.
export function TrackingLine(props: { bridge: Bridge; messageId: string | null | undefined }) {
  const [row, setRow] = useState<TrackedEmail | null>(null);
  useEffect(() => {
    setRow(null);
    if (!props.messageId) return;
    let live = true;
    call(props.bridge, 'get_tracking_status', { messageId: props.messageId }).then(
      (r) => live && setRow(r ?? null),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [props.bridge, props.messageId]);
  if (!row) return null;
  return (
    <p class="tracking-line muted" role="status">
      {t('receipts.line', { text: receiptText(row) })}
    </p>
  );
}

const PAGE = 50;

export function ReceiptsScreen(props: { bridge: Bridge }) {
  const { bridge } = props;
  const [accounts, setAccounts] = useState<Account[] | null>(null);
  const [accountId, setAccountId] = useState('');
  const [state, setState] = useState<{ kind: 'loading' } | { kind: 'missing' } | { kind: 'failed'; text: string } | { kind: 'ready'; rows: TrackedEmail[]; more: boolean }>({ kind: 'loading' });

  useEffect(() => {
    call(bridge, 'list_accounts', {}).then(
      (list) => {
        setAccounts(list);
        setAccountId((id) => id || list[0]?.id || '');
      },
      (err) => setState({ kind: 'failed', text: errorText(err) }),
    );
  }, [bridge]);

  const load = (offset: number) => {
    if (!accountId) return;
    call(bridge, 'list_tracked_emails', { accountId, limit: PAGE, offset }).then(
      (rows) => setState((s) => ({ kind: 'ready', rows: offset > 0 && s.kind === 'ready' ? [...s.rows, ...rows] : rows, more: rows.length === PAGE })),
      (err) => setState(isCommandMissing(err) ? { kind: 'missing' } : { kind: 'failed', text: errorText(err) }),
    );
  };
  useEffect(() => {
    setState({ kind: 'loading' });
    load(0);
  }, [bridge, accountId]);

  if (state.kind === 'missing') return <div class="pad"><NotAvailable what={t('receipts.title')} command="list_tracked_emails" /></div>;
  return (
    <section class="scheduled pad" aria-labelledby="receipts-title">
      <div class="scheduled-head">
        <h2 id="receipts-title">{t('receipts.title')}</h2>
        {accounts && accounts.length > 1 && (
          <select aria-label={t('receipts.account')} value={accountId} onChange={(e) => setAccountId((e.target as HTMLSelectElement).value)}>
            {accounts.map((a) => (
              <option key={a.id} value={a.id}>{a.email}</option>
            ))}
          </select>
        )}
        <button type="button" class="ghost" onClick={() => load(0)} disabled={!accountId}>{t('scheduled.refresh')}</button>
      </div>
      {accounts && accounts.length === 0 && <p class="muted">{t('compose.noAccounts')}</p>}
      {state.kind === 'loading' && accountId && <p aria-busy="true">{t('scheduled.loading')}</p>}
      {state.kind === 'failed' && <p class="error" role="alert">{state.text}</p>}
      {state.kind === 'ready' && state.rows.length === 0 && <p class="muted">{t('receipts.empty')}</p>}
      {state.kind === 'ready' && state.rows.length > 0 && (
        <ul class="scheduled-list" aria-label={t('receipts.title')}>
          {state.rows.map((r) => (
            <li class="scheduled-item" key={r.id}>
              <span class="what">{r.subject || t('compose.noSubject')}</span>
              <span class="muted">{t('scheduled.to', { recipients: r.recipients })}</span>
              <span>{t('scheduled.sentAt', { when: dateTime(r.sent_at) })}</span>
              <span>{receiptText(r)}</span>
            </li>
          ))}
        </ul>
      )}
      {state.kind === 'ready' && state.more && (
        <button type="button" class="ghost" onClick={() => load(state.rows.length)}>{t('receipts.more')}</button>
      )}
    </section>
  );
}
