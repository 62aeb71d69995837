// Text messages through the SMS gateway: sending (sender names, templates), the history with
// paging and search, the templates, and the gateway's key and settings.
import { useEffect, useReducer, useRef } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import { errorText } from '../bridge/bridge';
import { call } from '../api/commands';
import type { SmsSendResult, SmsSender, SmsTemplate } from '../api/sms-commands';
import { dateTime } from '../dates';
import { t } from '../strings';
import { HISTORY_PAGE, pageFor, smsParts, splitRecipients } from './paging';
import { Status, Tab, chosenSender, gatewayReducer, historyFilter, historyReducer, initialGateway, initialHistory, initialSend, initialSmsScreen, senderValue, sendReducer, smsScreenReducer, templatesReducer } from './sms-state';
import './sms.css';

function StatusLine(props: { status: Status }) {
  return (
    <p role={props.status?.error ? 'alert' : 'status'} class={props.status?.error ? 'error status-line' : 'status-line'}>
      {props.status?.text ?? ''}
    </p>
  );
}

function senderLabel(s: SmsSender): string {
  return s.sender === '' ? t('sms.send.eco') : s.sender;
}

// `onSettings`: shows the screen's own settings tab, where the gateway's key is entered.
export function SendSms(props: { bridge: Bridge; templates: SmsTemplate[]; onSent(): void; onSettings?(): void }) {
  // Without a key nothing can be sent: the form says where the key goes instead of failing.
  const [{ senders, sendersError, hasKey, form, busy, status }, dispatch] = useReducer(sendReducer, undefined, initialSend);
  const setForm = (next: typeof form) => dispatch({ type: 'form', form: next });

  useEffect(() => {
    call(props.bridge, 'smsapi_get_config', {}).then((c) => dispatch({ type: 'has-key', value: c.has_api_key }), () => dispatch({ type: 'has-key', value: null }));
    call(props.bridge, 'smsapi_get_senders', {}).then(
      (list) => dispatch({ type: 'senders', list }),
      (e) => dispatch({ type: 'senders-failed', text: errorText(e) }),
    );
  }, [props.bridge]);

  const parts = smsParts(form.message);
  const recipients = splitRecipients(form.to);

  const send = async (e: Event) => {
    e.preventDefault();
    dispatch({ type: 'sending' });
    const { sender, messageType } = chosenSender(form);
    try {
      const r: SmsSendResult = await call(props.bridge, 'smsapi_send_sms', {
        recipients,
        message: form.message,
        sender,
        flash: form.flash,
        scheduledAt: form.at ? new Date(form.at).toISOString() : null,
        messageType,
        fast: form.fast,
      });
      dispatch(
        r.success
          ? { type: 'send-ended', status: { text: t('sms.send.sent', { n: recipients.length }), error: false }, accepted: true }
          : { type: 'send-ended', status: { text: r.error_message ?? t('sms.send.refused'), error: true }, accepted: false },
      );
      props.onSent();
    } catch (err) {
      dispatch({ type: 'send-ended', status: { text: errorText(err), error: true }, accepted: false });
    }
  };

  return (
    <form class="panel stack" onSubmit={send} aria-labelledby="sms-send-title">
      <h2 id="sms-send-title">{t('sms.send.title')}</h2>
      <label>{t('sms.send.to')}
        <input type="text" inputMode="tel" required value={form.to} placeholder="+48 600 000 000, +48 601 000 000"
          onInput={(e) => setForm({ ...form, to: (e.target as HTMLInputElement).value })} />
      </label>
      <div class="row-fields">
        <label>{t('sms.send.sender')}
          <select value={form.sender} onChange={(e) => setForm({ ...form, sender: (e.target as HTMLSelectElement).value })}>
            <option value="">{t('sms.send.defaultSender')}</option>
            {senders.map((s) => (
              <option key={senderValue(s)} value={senderValue(s)}>
                {senderLabel(s)}{s.is_default ? ` (${t('sms.send.isDefault')})` : ''}
              </option>
            ))}
          </select>
        </label>
        <label>{t('sms.send.template')}
          <select value="" onChange={(e) => {
            const tpl = props.templates.find((x) => x.id === (e.target as HTMLSelectElement).value);
            if (tpl) setForm({ ...form, message: tpl.body });
          }}>
            <option value="">{t('sms.send.pickTemplate')}</option>
            {props.templates.map((x) => <option key={x.id} value={x.id}>{x.name}</option>)}
          </select>
        </label>
      </div>
      {hasKey === false ? (
        <div class="notice" role="status">
          <p>{t('sms.send.noKey')}</p>
          {props.onSettings && <button type="button" class="ghost" onClick={props.onSettings}>{t('sms.send.toSettings')}</button>}
        </div>
      ) : (
        sendersError && <p class="muted">{t('sms.send.noSenders', { text: sendersError })}</p>
      )}
      <label>{t('sms.send.message')}
        <textarea rows={5} required value={form.message} onInput={(e) => setForm({ ...form, message: (e.target as HTMLTextAreaElement).value })} />
      </label>
      <p class="muted" aria-live="polite">
        {t(parts.unicode ? 'sms.send.partsUnicode' : 'sms.send.parts', { units: parts.units, parts: parts.parts })}
      </p>
      <div class="row-fields">
        <label class="inline"><input type="checkbox" checked={form.flash} onChange={(e) => setForm({ ...form, flash: (e.target as HTMLInputElement).checked })} /> {t('sms.send.flash')}</label>
        <label class="inline"><input type="checkbox" checked={form.fast} onChange={(e) => setForm({ ...form, fast: (e.target as HTMLInputElement).checked })} /> {t('sms.send.fast')}</label>
        <label>{t('sms.send.at')}
          <input type="datetime-local" value={form.at} onInput={(e) => setForm({ ...form, at: (e.target as HTMLInputElement).value })} />
        </label>
      </div>
      <StatusLine status={status} />
      <div class="actions">
        <button type="submit" class="primary" disabled={busy || hasKey === false || recipients.length === 0 || form.message === ''}>
          {busy ? t('sms.send.sending') : t('sms.send.go')}
        </button>
      </div>
    </form>
  );
}

export function SmsHistory(props: { bridge: Bridge; refresh: number }) {
  const [h, dispatch] = useReducer(historyReducer, undefined, initialHistory);
  const { search, recipient, sortAsc, index, view, error } = h;
  const generation = useRef(0);

  const filter = historyFilter(h);

  useEffect(() => {
    const mine = ++generation.current;
    (async () => {
      try {
        const count = await call(props.bridge, 'smsapi_get_history_count', filter);
        const page = pageFor(count, index);
        const list = await call(props.bridge, 'smsapi_get_history', { ...filter, sortAsc, offset: page.offset, limit: HISTORY_PAGE });
        if (mine !== generation.current) return;
        dispatch({ type: 'shown', view: { rows: list, total: count, index: page.index }, asked: index });
      } catch (e) {
        if (mine === generation.current) dispatch({ type: 'failed', text: errorText(e) });
      }
    })();
  }, [props.bridge, props.refresh, search, recipient, sortAsc, index]);

  const { rows, total } = view;
  const page = pageFor(total, view.index);

  return (
    <section class="panel" aria-labelledby="sms-history-title">
      <h2 id="sms-history-title">{t('sms.history.title')}</h2>
      <div class="controls">
        <label>{t('sms.history.search')} <input type="search" value={search} onInput={(e) => dispatch({ type: 'search', text: (e.target as HTMLInputElement).value })} /></label>
        <label>{t('sms.history.recipient')} <input type="search" value={recipient} onInput={(e) => dispatch({ type: 'recipient', text: (e.target as HTMLInputElement).value })} /></label>
        <label>{t('sms.history.order')}{' '}
          <select value={sortAsc ? 'asc' : 'desc'} onChange={(e) => dispatch({ type: 'order', asc: (e.target as HTMLSelectElement).value === 'asc' })}>
            <option value="desc">{t('sms.history.newest')}</option>
            <option value="asc">{t('sms.history.oldest')}</option>
          </select>
        </label>
      </div>
      {error && <p class="error" role="alert">{error}</p>}
      {rows.length === 0 ? (
        <p class="muted">{t('sms.history.empty')}</p>
      ) : (
        <table class="sms-table">
          <caption class="sr-only">{t('sms.history.title')}</caption>
          <thead>
            <tr>
              <th scope="col">{t('sms.history.when')}</th>
              <th scope="col">{t('sms.history.to')}</th>
              <th scope="col">{t('sms.history.message')}</th>
              <th scope="col">{t('sms.history.outcome')}</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((r) => (
              <tr key={r.id}>
                <td><time dateTime={r.sent_at}>{dateTime(r.sent_at)}</time></td>
                <td>{r.recipients.join(', ')}</td>
                <td class="msg">{r.message}</td>
                <td class={r.success ? '' : 'error'}>
                  {r.success ? t('sms.history.accepted') : r.error_message ?? t('sms.send.refused')}
                  {r.scheduled_at ? ` · ${t('sms.history.scheduled', { at: dateTime(r.scheduled_at) })}` : ''}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <nav class="pager" aria-label={t('sms.history.pages')}>
        <button type="button" class="ghost" disabled={page.index === 0} onClick={() => dispatch({ type: 'page', index: page.index - 1 })}>{t('sms.history.previous')}</button>
        <span role="status">{t('sms.history.page', { page: page.index + 1, pages: page.count, total })}</span>
        <button type="button" class="ghost" disabled={page.index >= page.count - 1} onClick={() => dispatch({ type: 'page', index: page.index + 1 })}>{t('sms.history.next')}</button>
      </nav>
    </section>
  );
}

export function SmsTemplates(props: { bridge: Bridge; templates: SmsTemplate[]; reload(): void }) {
  const [{ editing, status }, dispatch] = useReducer(templatesReducer, { editing: null, status: null });
  const setEditing = (next: typeof editing) => dispatch({ type: 'edit', editing: next });
  const setStatus = (next: Status) => dispatch({ type: 'status', status: next });

  const save = async (e: Event) => {
    e.preventDefault();
    if (!editing) return;
    try {
      if (editing.id) await call(props.bridge, 'smsapi_update_sms_template', { id: editing.id, name: editing.name.trim(), body: editing.body });
      else await call(props.bridge, 'smsapi_create_sms_template', { name: editing.name.trim(), body: editing.body });
      dispatch({ type: 'saved', status: { text: t('sms.templates.saved', { name: editing.name.trim() }), error: false } });
      props.reload();
    } catch (err) {
      setStatus({ text: errorText(err), error: true });
    }
  };
  const remove = async (tpl: SmsTemplate) => {
    try {
      await call(props.bridge, 'smsapi_delete_sms_template', { id: tpl.id });
      setStatus({ text: t('sms.templates.deleted', { name: tpl.name }), error: false });
      props.reload();
    } catch (err) {
      setStatus({ text: errorText(err), error: true });
    }
  };

  return (
    <section class="panel" aria-labelledby="sms-templates-title">
      <div class="screen-head">
        <h2 id="sms-templates-title">{t('sms.templates.title')}</h2>
        <button type="button" class="primary" onClick={() => setEditing({ id: null, name: '', body: '' })}>{t('sms.templates.new')}</button>
      </div>
      <StatusLine status={status} />
      {props.templates.length === 0 && <p class="muted">{t('sms.templates.none')}</p>}
      <ul class="key-list" aria-label={t('sms.templates.title')}>
        {props.templates.map((x) => (
          <li key={x.id} class="key-row">
            <div><strong>{x.name}</strong><div class="muted msg">{x.body}</div></div>
            <div class="key-actions">
              <button type="button" class="ghost" aria-label={t('sms.templates.editOf', { name: x.name })} onClick={() => setEditing({ id: x.id, name: x.name, body: x.body })}>{t('sms.templates.edit')}</button>
              <button type="button" class="ghost danger" aria-label={t('sms.templates.deleteOf', { name: x.name })} onClick={() => remove(x)}>{t('sms.delete')}</button>
            </div>
          </li>
        ))}
      </ul>
      {editing && (
        <form class="stack" onSubmit={save} aria-label={editing.id ? t('sms.templates.editOf', { name: editing.name }) : t('sms.templates.new')}>
          <label>{t('sms.templates.name')}<input type="text" required value={editing.name} onInput={(e) => setEditing({ ...editing, name: (e.target as HTMLInputElement).value })} /></label>
          <label>{t('sms.templates.body')}<textarea rows={4} required value={editing.body} onInput={(e) => setEditing({ ...editing, body: (e.target as HTMLTextAreaElement).value })} /></label>
          <div class="actions">
            <button type="button" class="ghost" onClick={() => setEditing(null)}>{t('sms.cancel')}</button>
            <button type="submit" class="primary">{t('sms.save')}</button>
          </div>
        </form>
      )}
    </section>
  );
}

export function SmsGateway(props: { bridge: Bridge; announce?(text: string): void }) {
  const [{ config, draft, account, status, busy }, dispatch] = useReducer(gatewayReducer, undefined, initialGateway);
  const setDraft = (next: typeof draft) => dispatch({ type: 'draft', draft: next });
  const setAccount = (info: typeof account) => dispatch({ type: 'account', info });
  const setStatus = (next: Status) => dispatch({ type: 'status', status: next });
  const field = useRef<HTMLInputElement>(null);

  const load = () => call(props.bridge, 'smsapi_get_config', {}).then((c) => {
    dispatch({ type: 'config', config: c });
    if (c.has_api_key) call(props.bridge, 'smsapi_get_account_info', {}).then(setAccount, () => setAccount(null));
    else setAccount(null);
  }, (e) => setStatus({ text: errorText(e), error: true }));
  useEffect(() => void load(), [props.bridge]);

  const act = async (work: () => Promise<string>) => {
    dispatch({ type: 'busy', on: true });
    try {
      const text = await work();
      setStatus({ text, error: false });
      props.announce?.(text);
    } catch (e) {
      setStatus({ text: errorText(e), error: true });
    } finally {
      dispatch({ type: 'busy', on: false });
    }
  };

  const saveConfig = (e: Event) => {
    e.preventDefault();
    void act(async () => {
      await call(props.bridge, 'smsapi_save_config', { enabled: draft.enabled, defaultSender: draft.sender.trim() || null, defaultPhonePrefix: draft.prefix.trim() || null });
      await load();
      return t('sms.gateway.saved');
    });
  };
  const saveKey = (e: Event) => {
    e.preventDefault();
    const input = field.current;
    const apiKey = input?.value.trim() ?? '';
    if (input) input.value = '';
    if (!apiKey) return;
    void act(async () => {
      await call(props.bridge, 'smsapi_save_api_key', { apiKey });
      await load();
      return t('sms.gateway.keySaved');
    });
  };
  const verify = () => act(async () => {
    const info = await call(props.bridge, 'smsapi_verify_api_key', {});
    setAccount(info);
    return t('sms.gateway.verified', { user: info.username });
  });
  const removeKey = () => act(async () => {
    await call(props.bridge, 'smsapi_delete_api_key', {});
    await load();
    return t('sms.gateway.keyRemoved');
  });

  return (
    <div class="panels">
      <form class="panel stack" onSubmit={saveConfig} aria-labelledby="sms-config-title">
        <h2 id="sms-config-title">{t('sms.gateway.title')}</h2>
        <label class="inline"><input type="checkbox" checked={draft.enabled} onChange={(e) => setDraft({ ...draft, enabled: (e.target as HTMLInputElement).checked })} /> {t('sms.gateway.enabled')}</label>
        <label>{t('sms.gateway.sender')}<input type="text" value={draft.sender} onInput={(e) => setDraft({ ...draft, sender: (e.target as HTMLInputElement).value })} /></label>
        <label>{t('sms.gateway.prefix')}<input type="text" value={draft.prefix} placeholder="+48" onInput={(e) => setDraft({ ...draft, prefix: (e.target as HTMLInputElement).value })} /></label>
        <div class="actions"><button type="submit" class="primary" disabled={busy}>{t('sms.save')}</button></div>
      </form>
      <form class="panel stack" onSubmit={saveKey} aria-labelledby="sms-key-title">
        <h2 id="sms-key-title">{t('sms.gateway.key')}</h2>
        <p>{config === null ? t('sms.loading') : config.has_api_key ? t('sms.gateway.hasKey') : t('sms.gateway.noKey')}</p>
        {account && <p class="muted">{t('sms.gateway.account', { user: account.username, points: account.points, type: account.account_type })}</p>}
        <label>{t('sms.gateway.newKey')}<input ref={field} id="sms-new-key" type="password" autocomplete="off" spellcheck={false} /></label>
        <div class="actions">
          {config?.has_api_key && <button type="button" class="ghost danger" disabled={busy} onClick={removeKey}>{t('sms.gateway.removeKey')}</button>}
          {config?.has_api_key && <button type="button" class="ghost" disabled={busy} onClick={verify}>{t('sms.gateway.verify')}</button>}
          <button type="submit" class="primary" disabled={busy}>{t('sms.gateway.saveKey')}</button>
        </div>
      </form>
      {/* Framed only when there is something to say: an empty frame reads as a missing field. */}
      {status ? <div class="panel wide"><StatusLine status={status} /></div> : <StatusLine status={status} />}
    </div>
  );
}

export function SmsScreen(props: { bridge: Bridge; announce?(text: string): void }) {
  const [{ tab, templates, sent }, dispatch] = useReducer(smsScreenReducer, undefined, initialSmsScreen);
  const setTab = (next: Tab) => dispatch({ type: 'tab', tab: next });
  const loadTemplates = () =>
    call(props.bridge, 'smsapi_list_sms_templates', {}).then(
      (list) => dispatch({ type: 'templates', list }),
      () => dispatch({ type: 'templates', list: [] }),
    );
  useEffect(() => void loadTemplates(), [props.bridge]);

  const tabs: { id: Tab; label: string }[] = [
    { id: 'send', label: t('sms.tab.send') },
    { id: 'history', label: t('sms.tab.history') },
    { id: 'templates', label: t('sms.tab.templates') },
    { id: 'settings', label: t('sms.tab.settings') },
  ];
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== 'ArrowRight' && e.key !== 'ArrowLeft') return;
    e.preventDefault();
    const i = tabs.findIndex((x) => x.id === tab);
    const next = tabs[(i + (e.key === 'ArrowRight' ? 1 : tabs.length - 1)) % tabs.length];
    setTab(next.id);
    document.getElementById(`sms-tab-${next.id}`)?.focus();
  };
  return (
    <section class="screen sms" aria-labelledby="sms-title">
      <div class="screen-head"><h1 id="sms-title">{t('sms.title')}</h1></div>
      <div role="tablist" aria-label={t('sms.title')} class="tabs" onKeyDown={onKey}>
        {tabs.map((x) => (
          <button key={x.id} id={`sms-tab-${x.id}`} type="button" role="tab" aria-selected={tab === x.id} aria-controls={`sms-panel-${x.id}`}
            tabIndex={tab === x.id ? 0 : -1} class={tab === x.id ? 'tab-h active' : 'tab-h'} onClick={() => setTab(x.id)}>{x.label}</button>
        ))}
      </div>
      <div role="tabpanel" id={`sms-panel-${tab}`} aria-labelledby={`sms-tab-${tab}`}>
        {tab === 'send' && (
          <SendSms
            bridge={props.bridge}
            templates={templates}
            onSent={() => dispatch({ type: 'sent' })}
            onSettings={() => {
              setTab('settings');
              // The key's field, once the tab is shown.
              setTimeout(() => document.getElementById('sms-new-key')?.focus(), 0);
            }}
          />
        )}
        {tab === 'history' && <SmsHistory bridge={props.bridge} refresh={sent} />}
        {tab === 'templates' && <SmsTemplates bridge={props.bridge} templates={templates} reload={loadTemplates} />}
        {tab === 'settings' && <SmsGateway bridge={props.bridge} announce={props.announce} />}
      </div>
    </section>
  );
}
