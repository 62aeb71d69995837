// Small pieces the triage, contacts and calendar screens share.
import { dateFormat } from '../dates';
import { useCallback, useEffect, useState } from 'preact/hooks';
import { errorText, isCommandMissing } from '../bridge/bridge';
import type { Bridge } from '../bridge/bridge';
import { call } from '../api/commands';
import type { Account, Address } from '../api/types';
import { t } from '../strings';

export type Load<T> =
  | { kind: 'loading' }
  | { kind: 'missing'; command: string }
  | { kind: 'failed'; text: string }
  | { kind: 'ready'; value: T };

// A command's answer that the screen can reload and change in place (optimistic edits).
export function useLoad<T>(command: string, run: () => Promise<T>, deps: unknown[]) {
  const [state, setState] = useState<Load<T>>({ kind: 'loading' });
  const [version, setVersion] = useState(0);
  useEffect(() => {
    let live = true;
    setState((s) => (s.kind === 'ready' ? s : { kind: 'loading' }));
    run().then(
      (value) => live && setState({ kind: 'ready', value }),
      (err) => {
        if (!live) return;
        setState(isCommandMissing(err) ? { kind: 'missing', command } : { kind: 'failed', text: errorText(err) });
      },
    );
    return () => {
      live = false;
    };
  }, [...deps, version]);
  const reload = useCallback(() => setVersion((v) => v + 1), []);
  const update = useCallback((f: (v: T) => T) => setState((s) => (s.kind === 'ready' ? { kind: 'ready', value: f(s.value) } : s)), []);
  return { state, reload, update, setState };
}

export function LoadView<T>(props: { state: Load<T>; children: (value: T) => preact.ComponentChildren }) {
  const s = props.state;
  if (s.kind === 'loading') return <p class="muted" role="status">{t('triage.loading')}</p>;
  if (s.kind === 'missing') return <p class="error" role="alert">{t('missing.body', { command: s.command })}</p>;
  if (s.kind === 'failed') return <p class="error" role="alert">{s.text}</p>;
  return <>{props.children(s.value)}</>;
}

export function useAccounts(bridge: Bridge) {
  return useLoad<Account[]>('list_accounts', () => call(bridge, 'list_accounts', {}), [bridge]);
}

export function AccountPicker(props: { accounts: Account[]; value: string; onChange(id: string): void; id: string }) {
  return (
    <label class="tri-inline" for={props.id}>
      {t('triage.account')}
      <select id={props.id} value={props.value} onChange={(e) => props.onChange((e.target as HTMLSelectElement).value)}>
        {props.accounts.map((a) => (
          <option key={a.id} value={a.id}>
            {a.name ? `${a.name} <${a.email}>` : a.email}
          </option>
        ))}
      </select>
    </label>
  );
}

export function who(a: Address | null | undefined): string {
  if (!a) return '';
  return a.name ? a.name : a.email;
}

// Today's date as "YYYY-MM-DD" in local time.
export function localDay(d = new Date()): string {
  const p = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

// A local day "YYYY-MM-DD" `days` away.
export function shiftDay(day: string, days: number): string {
  const [y, m, d] = day.split('-').map(Number);
  return localDay(new Date(y!, m! - 1, d! + days));
}

// A local day "YYYY-MM-DD" in the app's one date format: "Dec 27", "Dec 27, 2025" in another
// year. The text as it is when it is no such day.
export function dayLabel(day: string, now = new Date()): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!m) return day;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  const sameYear = d.getFullYear() === now.getFullYear();
  return dateFormat(sameYear ? { month: 'short', day: 'numeric' } : { month: 'short', day: 'numeric', year: 'numeric' }).format(d);
}

// A row of tabs: arrow keys move between them, the chosen one is the tab stop.
export function Tabs<K extends string>(props: {
  label: string;
  tabs: { id: K; label: string; badge?: string | number }[];
  value: K;
  onChange(id: K): void;
  idPrefix: string;
}) {
  const onKeyDown = (e: KeyboardEvent) => {
    const i = props.tabs.findIndex((x) => x.id === props.value);
    let next = i;
    if (e.key === 'ArrowRight') next = (i + 1) % props.tabs.length;
    else if (e.key === 'ArrowLeft') next = (i - 1 + props.tabs.length) % props.tabs.length;
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = props.tabs.length - 1;
    else return;
    e.preventDefault();
    const id = props.tabs[next]!.id;
    props.onChange(id);
    (e.currentTarget as HTMLElement).querySelector<HTMLElement>(`#${props.idPrefix}-tab-${id}`)?.focus();
  };
  return (
    <div class="tri-tabs" role="tablist" aria-label={props.label} onKeyDown={onKeyDown}>
      {props.tabs.map((x) => (
        <button
          key={x.id}
          id={`${props.idPrefix}-tab-${x.id}`}
          role="tab"
          type="button"
          aria-selected={x.id === props.value}
          aria-controls={`${props.idPrefix}-panel`}
          tabIndex={x.id === props.value ? 0 : -1}
          class={x.id === props.value ? 'tri-tab active' : 'tri-tab'}
          onClick={() => props.onChange(x.id)}
        >
          {x.label}
          {x.badge !== undefined && x.badge !== '' ? <span class="tri-badge">{x.badge}</span> : null}
        </button>
      ))}
    </div>
  );
}
