// The triage screen: the shield's categories, the daily rollup, snoozed mail, blocked senders,
// the rules and the shield itself, one tab each.
import { useEffect, useReducer, useState } from 'preact/hooks';
import type { ViewContext } from '../app/views';
import type { Account, Email } from '../api/types';
import type { BlockedSender, EmailCategory, RollupDigest, RollupSender } from '../api/triage-commands';
import { call } from '../api/commands';
import { errorText } from '../bridge/bridge';
import { t } from '../strings';
import { AccountPicker, LoadView, Tabs, dayLabel, localDay, shiftDay, useAccounts, useLoad, who } from './common';
import { dateTime, shortDate } from '../dates';
import { optimistic, restoreRow, withoutRow } from './optimistic';
import { categoriesReducer, initialCategories, initialShield, paneFormReducer, shieldReducer } from './triage-state';
import { RulesPane } from './RulesPane';
import './triage.css';

type Pane = 'categories' | 'rollup' | 'snoozed' | 'blocked' | 'rules' | 'shield';
const PANES: Pane[] = ['categories', 'rollup', 'snoozed', 'blocked', 'rules', 'shield'];
export const CATEGORIES: EmailCategory[] = ['newsletter', 'marketing', 'transactional', 'personal'];
const PAGE = 50;

export function TriageScreen(props: { ctx: ViewContext; initial?: Pane }) {
  const [pane, setPane] = useState<Pane>(props.initial ?? 'categories');
  const accounts = useAccounts(props.ctx.bridge);
  return (
    <section class="tri-screen" aria-labelledby="tri-title">
      <header class="tri-head">
        <h1 id="tri-title">{t('triage.title')}</h1>
      </header>
      <Tabs label={t('triage.panes')} idPrefix="tri" tabs={PANES.map((id) => ({ id, label: t(`triage.pane.${id}`) }))} value={pane} onChange={(id) => setPane(id as Pane)} />
      <div class="tri-body" id="tri-panel" role="tabpanel" aria-labelledby={`tri-tab-${pane}`}>
        <LoadView state={accounts.state}>
          {(list) =>
            list.length === 0 ? (
              <p class="muted">{t('triage.noAccounts')}</p>
            ) : pane === 'categories' ? (
              <CategoriesPane ctx={props.ctx} accounts={list} />
            ) : pane === 'rollup' ? (
              <RollupPane ctx={props.ctx} accounts={list} />
            ) : pane === 'snoozed' ? (
              <SnoozedPane ctx={props.ctx} />
            ) : pane === 'blocked' ? (
              <BlockedPane ctx={props.ctx} accounts={list} />
            ) : pane === 'rules' ? (
              <RulesPane ctx={props.ctx} accounts={list} />
            ) : (
              <ShieldPane ctx={props.ctx} accounts={list} />
            )
          }
        </LoadView>
      </div>
    </section>
  );
}

function EmailRow(props: { email: Email; ctx: ViewContext; children?: preact.ComponentChildren; extra?: string }) {
  const e = props.email;
  return (
    <li class={e.flags?.seen ? 'tri-row' : 'tri-row unread'}>
      <button type="button" class="tri-open" onClick={() => props.ctx.openEmail(e.id)}>
        <span class="tri-from">{who(e.from)}</span>
        <span class="tri-subject">{e.subject || t('triage.noSubject')}</span>
        <time class="muted">{props.extra ?? shortDate(e.date)}</time>
      </button>
      {props.children}
    </li>
  );
}

// ---- categories ----

function CategoriesPane(props: { ctx: ViewContext; accounts: Account[] }) {
  const { bridge } = props.ctx;
  const ids = props.accounts.map((a) => a.id);
  const [{ category, counts, rows, done, busy, error, version }, dispatch] = useReducer(categoriesReducer, undefined, initialCategories);

  useEffect(() => {
    let live = true;
    for (const c of CATEGORIES)
      call(bridge, 'count_emails_by_category', { accountIds: ids, category: c }).then(
        (n) => live && dispatch({ type: 'counts', category: c, counts: n }),
        () => undefined,
      );
    return () => {
      live = false;
    };
  }, [bridge, ids.join(','), version]);

  const loadPage = async (offset: number, replace: boolean) => {
    dispatch({ type: 'loading' });
    try {
      const page = await call(bridge, 'list_emails_by_category', { accountIds: ids, category, pageSize: PAGE, offset });
      dispatch({ type: 'page', page, replace, size: PAGE });
    } catch (err) {
      dispatch({ type: 'failed', text: errorText(err) });
    }
  };
  useEffect(() => {
    dispatch({ type: 'restart' });
    void loadPage(0, true);
  }, [bridge, category, ids.join(','), version]);

  const move = (email: Email, to: EmailCategory) => {
    const index = rows.findIndex((r) => r.id === email.id);
    void optimistic(
      () => dispatch({ type: 'row-gone', id: email.id }),
      () => dispatch({ type: 'row-back', email, index }),
      () => call(bridge, 'set_email_category', { emailId: email.id, category: to, applyToSender: true }),
      (text) => dispatch({ type: 'error', text }),
    ).then((ok) => {
      if (!ok) return;
      props.ctx.announce(t('triage.movedSender', { sender: email.from?.email ?? '', category: t(`triage.cat.${to}`) }));
      // Other messages of the sender moved too: the counts and the page are read again.
      dispatch({ type: 'moved' });
    });
  };

  return (
    <div class="tri-pane">
      <Tabs
        label={t('triage.categories')}
        idPrefix="tri-cat"
        tabs={CATEGORIES.map((c) => ({ id: c, label: t(`triage.cat.${c}`), badge: counts[c] ? counts[c]!.unread || '' : undefined }))}
        value={category}
        onChange={(id) => dispatch({ type: 'category', category: id as EmailCategory })}
      />
      <div id="tri-cat-panel" role="tabpanel" aria-labelledby={`tri-cat-tab-${category}`}>
        <p class="muted">
          {counts[category] ? t('triage.countLine', { total: counts[category]!.total, unread: counts[category]!.unread }) : ''}
        </p>
        {error ? <p class="error" role="alert">{error}</p> : null}
        {rows.length === 0 && !busy ? <p class="muted">{t('triage.emptyCategory')}</p> : null}
        <ul class="tri-list" aria-label={t(`triage.cat.${category}`)}>
          {rows.map((e) => (
            <EmailRow key={e.id} email={e} ctx={props.ctx}>
              <label class="tri-inline">
                <span class="sr-only">{t('triage.moveSenderOf', { sender: e.from?.email ?? '' })}</span>
                <select
                  value=""
                  aria-label={t('triage.moveSenderOf', { sender: e.from?.email ?? '' })}
                  onChange={(ev) => {
                    const v = (ev.target as HTMLSelectElement).value as EmailCategory;
                    if (v) move(e, v);
                  }}
                >
                  <option value="">{t('triage.moveSender')}</option>
                  {CATEGORIES.filter((c) => c !== category).map((c) => (
                    <option key={c} value={c}>
                      {t(`triage.cat.${c}`)}
                    </option>
                  ))}
                </select>
              </label>
            </EmailRow>
          ))}
        </ul>
        {!done && rows.length > 0 ? (
          <button type="button" class="ghost" disabled={busy} onClick={() => loadPage(rows.length, false)}>
            {busy ? t('triage.loading') : t('triage.more')}
          </button>
        ) : null}
      </div>
    </div>
  );
}

// ---- the daily rollup ----

function RollupPane(props: { ctx: ViewContext; accounts: Account[] }) {
  const { bridge } = props.ctx;
  const [{ account, text: day, error }, dispatch] = useReducer(paneFormReducer, { account: props.accounts[0]!.id, text: localDay(), error: '' });
  const setAccount = (id: string) => dispatch({ type: 'account', id });
  const setDay = (text: string) => dispatch({ type: 'text', text });
  const setError = (text: string) => dispatch({ type: 'error', text });
  const digests = useLoad<RollupDigest[]>('get_daily_rollup', () => call(bridge, 'get_daily_rollup', { accountId: account, date: day }), [bridge, account, day]);
  const senders = useLoad<RollupSender[]>('list_rollup_senders', () => call(bridge, 'list_rollup_senders', {}), [bridge]);

  const markRead = (d: RollupDigest) =>
    optimistic(
      () => digests.update((list) => list.map((x) => (x.id === d.id ? { ...x, is_read: true } : x))),
      () => digests.update((list) => list.map((x) => (x.id === d.id ? { ...x, is_read: d.is_read } : x))),
      () => call(bridge, 'mark_rollup_read', { digestId: d.id }),
      setError,
    );
  const toggleSender = (s: RollupSender, enabled: boolean) =>
    optimistic(
      () => senders.update((list) => list.map((x) => (x.sender_email === s.sender_email ? { ...x, is_rollup_enabled: enabled } : x))),
      () => senders.update((list) => list.map((x) => (x.sender_email === s.sender_email ? { ...x, is_rollup_enabled: s.is_rollup_enabled } : x))),
      () => call(bridge, 'toggle_rollup_sender', { senderEmail: s.sender_email, enabled }),
      setError,
    );

  return (
    <div class="tri-pane">
      <div class="tri-toolbar">
        <AccountPicker id="tri-rollup-account" accounts={props.accounts} value={account} onChange={setAccount} />
        {/* The day in the app's own date format, stepped a day at a time: the native date field
            would write it in another format beside the digests' own dates. */}
        <div class="tri-inline" role="group" aria-label={t('triage.rollup.day')}>
          <button type="button" class="ghost" aria-label={t('triage.rollup.dayBefore')} onClick={() => setDay(shiftDay(day || localDay(), -1))}>‹</button>
          <span class="tri-day" aria-live="polite">{day ? (day === localDay() ? t('triage.rollup.today', { day: dayLabel(day) }) : dayLabel(day)) : t('triage.rollup.allDays')}</span>
          <button type="button" class="ghost" aria-label={t('triage.rollup.dayAfter')} disabled={day !== '' && day >= localDay()} onClick={() => setDay(shiftDay(day || localDay(), 1))}>›</button>
        </div>
        <button type="button" class="ghost" onClick={() => setDay(localDay())} aria-pressed={day === localDay()}>
          {t('triage.rollup.toToday')}
        </button>
        <button type="button" class="ghost" onClick={() => setDay('')} aria-pressed={day === ''}>
          {t('triage.rollup.allDays')}
        </button>
      </div>
      {error ? <p class="error" role="alert">{error}</p> : null}
      <h2>{t('triage.rollup.digests')}</h2>
      <LoadView state={digests.state}>
        {(list) =>
          list.length === 0 ? (
            <p class="muted">{t('triage.rollup.none')}</p>
          ) : (
            <ul class="tri-list" aria-label={t('triage.rollup.digests')}>
              {list.map((d) => (
                <li key={d.id} class={d.is_read ? 'tri-row' : 'tri-row unread'}>
                  <button type="button" class="tri-open" onClick={() => d.email_ids[0] && props.ctx.openEmail(d.email_ids[0])}>
                    <span class="tri-from">{d.sender_email}</span>
                    <span class="tri-subject">{d.latest_subject}</span>
                    <span class="muted">{d.date ? t('triage.rollup.count', { n: d.email_count, date: dayLabel(d.date) }) : t('triage.rollup.countAllDays', { n: d.email_count })}</span>
                  </button>
                  {d.is_read ? (
                    <span class="muted">{t('triage.rollup.read')}</span>
                  ) : (
                    <button type="button" class="ghost" onClick={() => markRead(d)} aria-label={t('triage.rollup.markReadOf', { sender: d.sender_email })}>
                      {t('triage.rollup.markRead')}
                    </button>
                  )}
                </li>
              ))}
            </ul>
          )
        }
      </LoadView>
      <h2>{t('triage.rollup.senders')}</h2>
      <p class="muted">{t('triage.rollup.sendersHelp')}</p>
      <LoadView state={senders.state}>
        {(list) =>
          list.length === 0 ? (
            <p class="muted">{t('triage.rollup.noSenders')}</p>
          ) : (
            <ul class="tri-list" aria-label={t('triage.rollup.senders')}>
              {list.map((s) => (
                <li key={s.sender_email} class="tri-row">
                  <label class="tri-switch">
                    <input type="checkbox" checked={s.is_rollup_enabled} onChange={(e) => toggleSender(s, (e.target as HTMLInputElement).checked)} />
                    <span class="tri-from">{s.sender_email}</span>
                  </label>
                  <span class="muted">{t('triage.rollup.senderLine', { category: t(`triage.cat.${s.category}`, {}, s.category), n: s.total_emails })}</span>
                </li>
              ))}
            </ul>
          )
        }
      </LoadView>
    </div>
  );
}

// ---- snoozed mail ----

function SnoozedPane(props: { ctx: ViewContext }) {
  const { bridge } = props.ctx;
  const list = useLoad<Email[]>('list_snoozed_emails', () => call(bridge, 'list_snoozed_emails', {}), [bridge]);
  return (
    <div class="tri-pane">
      <div class="tri-toolbar">
        <p class="muted">{t('triage.snoozed.help')}</p>
        <button type="button" class="ghost" onClick={list.reload}>
          {t('triage.refresh')}
        </button>
      </div>
      <LoadView state={list.state}>
        {(rows) =>
          rows.length === 0 ? (
            <p class="muted">{t('triage.snoozed.none')}</p>
          ) : (
            <ul class="tri-list" aria-label={t('triage.pane.snoozed')}>
              {rows.map((e) => (
                <EmailRow
                  key={e.id}
                  email={e}
                  ctx={props.ctx}
                  extra={t('triage.snoozed.until', { when: dateTime((e as Email & { snooze_until?: string | null }).snooze_until) })}
                />
              ))}
            </ul>
          )
        }
      </LoadView>
    </div>
  );
}

// ---- blocked senders ----

function BlockedPane(props: { ctx: ViewContext; accounts: Account[] }) {
  const { bridge } = props.ctx;
  const [{ account, text: address, error }, dispatch] = useReducer(paneFormReducer, { account: props.accounts[0]!.id, text: '', error: '' });
  const setAccount = (id: string) => dispatch({ type: 'account', id });
  const setError = (text: string) => dispatch({ type: 'error', text });
  const list = useLoad<BlockedSender[]>('list_blocked_senders', () => call(bridge, 'list_blocked_senders', { accountId: account }), [bridge, account]);

  const unblock = (b: BlockedSender, index: number) =>
    optimistic(
      () => list.update((l) => withoutRow(l, b.id)),
      () => list.update((l) => restoreRow(l, b, index)),
      () => call(bridge, 'unblock_sender', { id: b.id }),
      setError,
    ).then((ok) => ok && props.ctx.announce(t('triage.blocked.unblocked', { address: b.address })));

  const block = async (e: Event) => {
    e.preventDefault();
    const text = address.trim();
    if (!text.includes('@')) {
      setError(t('triage.blocked.needAddress'));
      return;
    }
    try {
      const row = await call(bridge, 'block_sender', { address: text, accountId: account });
      list.update((l) => [row, ...l.filter((x) => x.id !== row.id)]);
      dispatch({ type: 'taken' });
      props.ctx.announce(t('triage.blocked.blocked', { address: text }));
    } catch (err) {
      setError(errorText(err));
    }
  };

  return (
    <div class="tri-pane">
      <div class="tri-toolbar">
        <AccountPicker id="tri-blocked-account" accounts={props.accounts} value={account} onChange={setAccount} />
      </div>
      <p class="muted">{t('triage.blocked.what')}</p>
      <form class="tri-toolbar" onSubmit={block}>
        <label class="tri-inline">
          {t('triage.blocked.address')}
          <input type="email" value={address} onInput={(e) => dispatch({ type: 'text', text: (e.target as HTMLInputElement).value })} placeholder="name@example.org" />
        </label>
        <button type="submit" class="primary">
          {t('triage.blocked.block')}
        </button>
      </form>
      {error ? <p class="error" role="alert">{error}</p> : null}
      <LoadView state={list.state}>
        {(rows) =>
          rows.length === 0 ? (
            <p class="muted">{t('triage.blocked.none')}</p>
          ) : (
            <ul class="tri-list" aria-label={t('triage.pane.blocked')}>
              {rows.map((b, i) => (
                <li key={b.id} class="tri-row">
                  <span class="tri-from">{b.address}</span>
                  <span class="muted">{t('triage.blocked.since', { when: dateTime(b.blocked_at) })}</span>
                  <button type="button" class="ghost" onClick={() => unblock(b, i)} aria-label={t('triage.blocked.unblockOf', { address: b.address })}>
                    {t('triage.blocked.unblock')}
                  </button>
                </li>
              ))}
            </ul>
          )
        }
      </LoadView>
    </div>
  );
}

// ---- the shield ----

function ShieldPane(props: { ctx: ViewContext; accounts: Account[] }) {
  const { bridge } = props.ctx;
  const [{ enabled, account, error, scan, report, reporting }, dispatch] = useReducer(shieldReducer, undefined, () =>
    initialShield(props.ctx.settings.inbox_shield_enabled, props.accounts[0]!.id),
  );

  const toggle = (on: boolean) =>
    optimistic(
      () => dispatch({ type: 'enabled', on }),
      () => dispatch({ type: 'enabled', on: !on }),
      () => call(bridge, 'toggle_inbox_shield', { enabled: on }),
      (text) => dispatch({ type: 'error', text }),
    ).then((ok) => ok && props.ctx.announce(t(on ? 'triage.shield.on' : 'triage.shield.off')));

  const runScan = async () => {
    dispatch({ type: 'scanning', text: t('triage.shield.scanning') });
    try {
      const r = await call(bridge, 'scan_inbox_for_shield', { accountId: account });
      dispatch({ type: 'scanned', text: t('triage.shield.scanned', { total: r.total, sorted: r.non_personal }) });
    } catch (err) {
      dispatch({ type: 'scan-failed', text: errorText(err) });
    }
  };
  const runReport = async () => {
    dispatch({ type: 'reporting' });
    try {
      dispatch({ type: 'report', report: await call(bridge, 'debug_inbox_shield', { accountId: account }) });
    } catch (err) {
      dispatch({ type: 'report-failed', text: errorText(err) });
    }
  };

  return (
    <div class="tri-pane">
      <label class="tri-switch big">
        <input type="checkbox" role="switch" checked={enabled} onChange={(e) => toggle((e.target as HTMLInputElement).checked)} />
        <span>{t('triage.shield.switch')}</span>
      </label>
      <p class="muted">{t('triage.shield.help')}</p>
      {error ? <p class="error" role="alert">{error}</p> : null}
      <div class="tri-toolbar">
        <AccountPicker id="tri-shield-account" accounts={props.accounts} value={account} onChange={(id) => dispatch({ type: 'account', id })} />
        <button type="button" class="primary" disabled={scan.busy} onClick={runScan}>
          {t('triage.shield.scan')}
        </button>
        <button type="button" class="ghost" disabled={reporting} onClick={runReport}>
          {t('triage.shield.diagnose')}
        </button>
      </div>
      <p role="status" aria-live="polite" class={scan.busy ? 'muted busy' : 'muted'}>
        {scan.text}
      </p>
      {report ? (
        <div class="tri-report" aria-label={t('triage.shield.report')}>
          <h2>{t('triage.shield.report')}</h2>
          <p>{t('triage.shield.reportLine', { total: report.total_emails, unclassified: report.unclassified, unsub: report.emails_with_unsub_snippet })}</p>
          <table>
            <thead>
              <tr>
                <th scope="col">{t('triage.shield.category')}</th>
                <th scope="col">{t('triage.shield.count')}</th>
              </tr>
            </thead>
            <tbody>
              {report.categories.map((c) => (
                <tr key={c.category}>
                  <td>{t(`triage.cat.${c.category}`, {}, c.category)}</td>
                  <td>{c.count}</td>
                </tr>
              ))}
            </tbody>
          </table>
          {report.newsletter_marketing_samples.length > 0 ? (
            <>
              <h3>{t('triage.shield.samples')}</h3>
              <ul class="tri-list">
                {report.newsletter_marketing_samples.map((s, i) => (
                  <li key={i} class="tri-row">
                    <span class="tri-from">{s.sender}</span>
                    <span class="tri-subject">{s.subject}</span>
                    <span class="muted">{t(`triage.cat.${s.category}`, {}, s.category)}</span>
                  </li>
                ))}
              </ul>
            </>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
