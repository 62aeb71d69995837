import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import { errorText, isCommandMissing } from '../bridge/bridge';
import { call } from '../api/commands';
import type { Account, AppSettings } from '../api/types';
import { FIELDS, FieldSpec, GROUPS, GroupId, parseAccountId, parseList, parseU32 } from './schema';
import { t } from '../strings';
import { NotAvailable } from '../app/NotAvailable';
import { DENSITIES, type ListDensity } from '../mail/density';

type Texts = Partial<Record<keyof AppSettings, string>>;
type Errors = Partial<Record<keyof AppSettings, string>>;

// Fields edited as text: numbers, the account id and the lists keep what was typed until saved.
function textsFor(s: AppSettings): Texts {
  const out: Texts = {};
  for (const f of FIELDS) {
    const v = s[f.key];
    if (f.edit.kind === 'u32') out[f.key] = String(v);
    else if (f.edit.kind === 'account') out[f.key] = (v as string | null) ?? '';
    else if (f.edit.kind === 'list') out[f.key] = (v as string[]).join('\n');
  }
  return out;
}

// The whole record as it will be saved, or the fields that need attention.
export function buildRecord(
  draft: AppSettings,
  texts: Texts,
): { record: AppSettings; errors: Errors } {
  const record = { ...draft } as Record<string, unknown>;
  const errors: Errors = {};
  for (const f of FIELDS) {
    const raw = texts[f.key];
    if (raw === undefined) continue;
    if (f.edit.kind === 'u32') {
      const r = parseU32(raw);
      if ('error' in r) errors[f.key] = r.error;
      else record[f.key] = r.value;
    } else if (f.edit.kind === 'account') {
      const r = parseAccountId(raw);
      if ('error' in r) errors[f.key] = r.error;
      else record[f.key] = r.value;
    } else if (f.edit.kind === 'list') {
      record[f.key] = parseList(raw);
    }
  }
  return { record: record as unknown as AppSettings, errors };
}

type Status =
  | { kind: 'loading' }
  | { kind: 'missing'; command: string }
  | { kind: 'load-error'; text: string }
  | { kind: 'ready' };

export function SettingsScreen(props: {
  bridge: Bridge;
  onSaved?: (s: AppSettings) => void;
  onClose?: () => void;
  // The message list's density: the window's own choice, applied at once (not saved with the rest).
  density?: ListDensity;
  onDensity?: (d: ListDensity) => void;
}) {
  const { bridge } = props;
  const [status, setStatus] = useState<Status>({ kind: 'loading' });
  const [stored, setStored] = useState<AppSettings | null>(null);
  const [draft, setDraft] = useState<AppSettings | null>(null);
  const [texts, setTexts] = useState<Texts>({});
  const [errors, setErrors] = useState<Errors>({});
  const [group, setGroup] = useState<GroupId>('accounts');
  const [saveState, setSaveState] = useState<
    { kind: 'idle' } | { kind: 'saving' } | { kind: 'saved' } | { kind: 'failed'; text: string }
  >({ kind: 'idle' });
  const [accounts, setAccounts] = useState<Account[] | null>(null);
  const [updatesBuiltIn, setUpdatesBuiltIn] = useState<boolean | null>(null);
  const formRef = useRef<HTMLFormElement>(null);

  useEffect(() => {
    let live = true;
    call(bridge, 'load_settings', {})
      .then((s) => {
        if (!live) return;
        setStored(s);
        setDraft(s);
        setTexts(textsFor(s));
        setStatus({ kind: 'ready' });
      })
      .catch((err) => {
        if (!live) return;
        if (isCommandMissing(err)) setStatus({ kind: 'missing', command: 'load_settings' });
        else setStatus({ kind: 'load-error', text: errorText(err) });
      });
    call(bridge, 'list_accounts', {})
      .then((a) => live && setAccounts(a))
      .catch(() => live && setAccounts(null));
    call(bridge, 'update_server_configured', {})
      .then((c) => live && setUpdatesBuiltIn(c))
      .catch(() => live && setUpdatesBuiltIn(null));
    return () => {
      live = false;
    };
  }, [bridge]);

  const dirty = useMemo(() => {
    if (!stored || !draft) return false;
    // What was typed counts, even before it reads as a value (so a bad entry can be reported).
    const typed = JSON.stringify(texts) !== JSON.stringify(textsFor(stored));
    const { record } = buildRecord(draft, texts);
    return typed || JSON.stringify(record) !== JSON.stringify(stored);
  }, [stored, draft, texts]);

  if (status.kind === 'loading') {
    return (
      <section class="settings" aria-busy="true" aria-label={t('settings.title')}>
        <p class="muted">{t('settings.loading')}</p>
      </section>
    );
  }
  if (status.kind === 'missing') {
    return (
      <section class="settings" aria-label={t('settings.title')}>
        <h1>{t('settings.title')}</h1>
        <NotAvailable what={t('settings.title')} command={status.command} />
      </section>
    );
  }
  if (status.kind === 'load-error' || !draft) {
    return (
      <section class="settings" aria-label={t('settings.title')}>
        <h1>{t('settings.title')}</h1>
        <p role="alert" class="error">
          {t('settings.loadFailed')} {status.kind === 'load-error' ? status.text : ''}
        </p>
      </section>
    );
  }

  const set = <K extends keyof AppSettings>(key: K, value: AppSettings[K]) => {
    setDraft({ ...draft, [key]: value });
    setSaveState({ kind: 'idle' });
  };
  const setText = (key: keyof AppSettings, value: string) => {
    setTexts({ ...texts, [key]: value });
    if (errors[key]) {
      const next = { ...errors };
      delete next[key];
      setErrors(next);
    }
    setSaveState({ kind: 'idle' });
  };

  const save = async (e?: Event) => {
    e?.preventDefault();
    const { record, errors: found } = buildRecord(draft, texts);
    setErrors(found);
    const bad = FIELDS.filter((f) => found[f.key]);
    if (bad.length > 0) {
      setGroup(bad[0].group);
      setSaveState({ kind: 'failed', text: t('settings.fixFields', { n: bad.length }) });
      queueMicrotask(() => formRef.current?.querySelector<HTMLElement>(`#setting-${bad[0].key}`)?.focus());
      return;
    }
    setSaveState({ kind: 'saving' });
    try {
      await call(bridge, 'save_settings', { settings: record });
      setStored(record);
      setDraft(record);
      setTexts(textsFor(record));
      setSaveState({ kind: 'saved' });
      props.onSaved?.(record);
    } catch (err) {
      setSaveState({
        kind: 'failed',
        text: isCommandMissing(err) ? t('settings.saveMissing') : errorText(err),
      });
    }
  };

  const errorCount = (g: GroupId) => FIELDS.filter((f) => f.group === g && errors[f.key]).length;

  return (
    <section class="settings" aria-labelledby="settings-title">
      <header class="settings-head">
        <h1 id="settings-title">{t('settings.title')}</h1>
        {props.onClose && (
          <button type="button" class="ghost" onClick={props.onClose} aria-label={t('settings.close')}>
            {t('settings.close')}
          </button>
        )}
      </header>
      <div class="settings-body">
        <nav class="settings-groups" aria-label={t('settings.groups')}>
          <ul role="tablist" aria-orientation="vertical">
            {GROUPS.map((g) => (
              <li key={g.id} role="presentation">
                <button
                  type="button"
                  role="tab"
                  id={`tab-${g.id}`}
                  aria-selected={group === g.id}
                  aria-controls={`panel-${g.id}`}
                  class={group === g.id ? 'tab active' : 'tab'}
                  onClick={() => setGroup(g.id)}
                  onKeyDown={(e) => {
                    const i = GROUPS.findIndex((x) => x.id === group);
                    const step = e.key === 'ArrowDown' ? 1 : e.key === 'ArrowUp' ? -1 : 0;
                    if (!step) return;
                    e.preventDefault();
                    const next = GROUPS[(i + step + GROUPS.length) % GROUPS.length];
                    setGroup(next.id);
                    document.getElementById(`tab-${next.id}`)?.focus();
                  }}
                >
                  {g.title}
                  {errorCount(g.id) > 0 && <span class="badge error-badge">{errorCount(g.id)}</span>}
                </button>
              </li>
            ))}
          </ul>
        </nav>
        <form ref={formRef} class="settings-form" onSubmit={save} noValidate>
          {GROUPS.map((g) => (
            <fieldset
              key={g.id}
              id={`panel-${g.id}`}
              role="tabpanel"
              aria-labelledby={`tab-${g.id}`}
              hidden={group !== g.id}
            >
              <legend>{g.title}</legend>
              {FIELDS.filter((f) => f.group === g.id).map((f) => (
                <Field
                  key={f.key}
                  spec={f}
                  draft={draft}
                  texts={texts}
                  error={errors[f.key]}
                  accounts={accounts}
                  updatesBuiltIn={updatesBuiltIn}
                  set={set}
                  setText={setText}
                />
              ))}
              {g.id === 'appearance' && props.density && props.onDensity && (
                <div class="field" data-key="list-density">
                  <label for="setting-list-density">{t('settings.density')}</label>
                  <div class="control">
                    <select id="setting-list-density" aria-describedby="setting-list-density-help" value={props.density} onInput={(e) => props.onDensity!((e.target as HTMLSelectElement).value as ListDensity)}>
                      {DENSITIES.map((d) => (
                        <option key={d} value={d}>{t(`settings.density.${d}`)}</option>
                      ))}
                    </select>
                  </div>
                  <p id="setting-list-density-help" class="help">{t('settings.densityHelp')}</p>
                </div>
              )}
            </fieldset>
          ))}
          <footer class="settings-actions">
            <div class="save-status" role="status" aria-live="polite">
              {saveState.kind === 'saving' && t('settings.saving')}
              {saveState.kind === 'saved' && t('settings.saved')}
            </div>
            {saveState.kind === 'failed' && (
              <p role="alert" class="error">
                {saveState.text}
              </p>
            )}
            <button
              type="button"
              class="ghost"
              disabled={!dirty || saveState.kind === 'saving'}
              onClick={() => {
                if (!stored) return;
                setDraft(stored);
                setTexts(textsFor(stored));
                setErrors({});
                setSaveState({ kind: 'idle' });
              }}
            >
              {t('settings.revert')}
            </button>
            <button type="submit" class="primary" disabled={!dirty || saveState.kind === 'saving'}>
              {t('settings.save')}
            </button>
          </footer>
        </form>
      </div>
    </section>
  );
}

function Field(props: {
  spec: FieldSpec;
  draft: AppSettings;
  texts: Texts;
  error?: string;
  accounts: Account[] | null;
  // Whether this build names an update server (null while not known).
  updatesBuiltIn: boolean | null;
  set: <K extends keyof AppSettings>(key: K, value: AppSettings[K]) => void;
  setText: (key: keyof AppSettings, value: string) => void;
}) {
  const { spec, draft, texts, error, set, setText } = props;
  if (spec.edit.kind === 'internal') return null;
  // A build without an update server never looks for one: the switch says so instead of
  // promising what cannot happen.
  const noUpdates = spec.key === 'auto_check_updates' && props.updatesBuiltIn === false;
  const id = `setting-${spec.key}`;
  const helpId = `${id}-help`;
  const errId = `${id}-error`;
  const describedBy = error ? `${helpId} ${errId}` : helpId;
  const value = draft[spec.key];
  const common = { id, 'aria-describedby': describedBy, 'aria-invalid': error ? true : undefined };
  let control;
  switch (spec.edit.kind) {
    case 'bool':
      control = (
        <input
          {...common}
          type="checkbox"
          role="switch"
          checked={(value as boolean) && !noUpdates}
          disabled={noUpdates}
          onChange={(e) => set(spec.key, (e.currentTarget as HTMLInputElement).checked as never)}
        />
      );
      break;
    case 'u32':
      control = (
        <span class="with-unit">
          <input
            {...common}
            type="text"
            inputMode="numeric"
            value={texts[spec.key] ?? ''}
            onInput={(e) => setText(spec.key, (e.currentTarget as HTMLInputElement).value)}
          />
          {spec.edit.unit && <span class="unit">{spec.edit.unit}</span>}
        </span>
      );
      break;
    case 'text':
      control = (
        <input
          {...common}
          type="text"
          value={value as string}
          onInput={(e) => set(spec.key, (e.currentTarget as HTMLInputElement).value as never)}
        />
      );
      break;
    case 'optional-text': {
      const v = value as string | null;
      control = (
        <span class="optional">
          <input
            {...common}
            type="text"
            value={v ?? ''}
            placeholder={spec.edit.placeholder}
            onInput={(e) => {
              const s = (e.currentTarget as HTMLInputElement).value;
              set(spec.key, (s === '' ? null : s) as never);
            }}
          />
        </span>
      );
      break;
    }
    case 'account': {
      const accounts = props.accounts;
      // The only account is the default: there is nothing else to choose, and no "none".
      control =
        accounts && accounts.length === 1 ? (
          <select {...common} value={accounts[0].id} onChange={(e) => setText(spec.key, (e.currentTarget as HTMLSelectElement).value)}>
            <option value={accounts[0].id}>{accountLabel(accounts[0])}</option>
          </select>
        ) : accounts && accounts.length > 1 ? (
          <select
            {...common}
            value={texts[spec.key] ?? ''}
            onChange={(e) => setText(spec.key, (e.currentTarget as HTMLSelectElement).value)}
          >
            <option value="">{t('settings.noDefaultAccount')}</option>
            {accounts.map((a) => (
              <option key={a.id} value={a.id}>
                {accountLabel(a)}
              </option>
            ))}
          </select>
        ) : (
          <input
            {...common}
            type="text"
            placeholder={t('settings.accountIdPlaceholder')}
            value={texts[spec.key] ?? ''}
            onInput={(e) => setText(spec.key, (e.currentTarget as HTMLInputElement).value)}
          />
        );
      break;
    }
    case 'choice':
      control = (
        <select
          {...common}
          value={value as string}
          onChange={(e) => set(spec.key, (e.currentTarget as HTMLSelectElement).value as never)}
        >
          {!spec.edit.options.includes(value as string) && <option value={value as string}>{value as string}</option>}
          {spec.edit.options.map((o) => (
            <option key={o} value={o}>
              {t(`choice.${o}`, {}, o)}
            </option>
          ))}
        </select>
      );
      break;
    case 'optional-choice':
      control = (
        <select
          {...common}
          value={(value as string | null) ?? ''}
          onChange={(e) => {
            const s = (e.currentTarget as HTMLSelectElement).value;
            set(spec.key, (s === '' ? null : s) as never);
          }}
        >
          <option value="">{t('settings.none')}</option>
          {value !== null && !spec.edit.options.includes(value as string) && <option value={value as string}>{value as string}</option>}
          {spec.edit.options.map((o) => (
            <option key={o} value={o}>
              {t(`choice.${o}`, {}, o)}
            </option>
          ))}
        </select>
      );
      break;
    case 'list':
      control = (
        <textarea
          {...common}
          rows={3}
          value={texts[spec.key] ?? ''}
          onInput={(e) => setText(spec.key, (e.currentTarget as HTMLTextAreaElement).value)}
        />
      );
      break;
    case 'map':
      control = (
        <KeyMap
          id={id}
          describedBy={describedBy}
          value={value as Record<string, string>}
          onChange={(m) => set(spec.key, m as never)}
        />
      );
      break;
    case 'readonly':
      control = (
        <output id={id} aria-describedby={describedBy}>
          {String(value) === 'true' ? t('settings.yes') : t('settings.no')}
        </output>
      );
      break;
  }
  return (
    <div class={error ? 'field invalid' : 'field'} data-key={spec.key}>
      <label for={id}>{spec.label}</label>
      <div class="control">{control}</div>
      <p id={helpId} class="help">
        {noUpdates ? t('settings.noUpdateServer') : spec.help}
      </p>
      {error && (
        <p id={errId} class="field-error">
          {error}
        </p>
      )}
    </div>
  );
}

function accountLabel(a: Account): string {
  return a.name ? `${a.name} <${a.email}>` : a.email;
}

function KeyMap(props: {
  id: string;
  describedBy: string;
  value: Record<string, string>;
  onChange: (m: Record<string, string>) => void;
}) {
  const entries = Object.entries(props.value);
  const update = (next: [string, string][]) => props.onChange(Object.fromEntries(next));
  return (
    <div class="keymap" id={props.id} aria-describedby={props.describedBy} role="group">
      {entries.length === 0 && <p class="muted">{t('settings.noShortcuts')}</p>}
      {entries.map(([action, key], i) => (
        <div class="keymap-row" key={i}>
          <input
            aria-label={t('settings.shortcutAction')}
            value={action}
            onInput={(e) => {
              const next = [...entries];
              next[i] = [(e.currentTarget as HTMLInputElement).value, key];
              update(next);
            }}
          />
          <input
            aria-label={t('settings.shortcutKey')}
            value={key}
            onInput={(e) => {
              const next = [...entries];
              next[i] = [action, (e.currentTarget as HTMLInputElement).value];
              update(next);
            }}
          />
          <button type="button" class="ghost" onClick={() => update(entries.filter((_, j) => j !== i))}>
            {t('settings.remove')}
          </button>
        </div>
      ))}
      <button
        type="button"
        class="ghost"
        onClick={() => update([...entries, [`action${entries.length + 1}`, '']])}
      >
        {t('settings.addShortcut')}
      </button>
    </div>
  );
}
