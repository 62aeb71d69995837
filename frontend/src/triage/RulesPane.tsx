// The rules: the list in the order they run, an editor for one rule, and running them on an
// account's stored mail now.
import { useState } from 'preact/hooks';
import type { ViewContext } from '../app/views';
import type { Account, Folder } from '../api/types';
import type { Rule } from '../api/triage-commands';
import { call } from '../api/commands';
import { errorText } from '../bridge/bridge';
import { t } from '../strings';
import { AccountPicker, LoadView, useLoad } from './common';
import { optimistic, replaceRow, restoreRow, withoutRow } from './optimistic';
import {
  ACTION_KINDS,
  CONDITION_FIELDS,
  MATCH_KINDS,
  PRIORITIES,
  RuleDraft,
  draftProblems,
  draftToRule,
  emptyDraft,
  ruleToDraft,
} from './rules';

export function RulesPane(props: { ctx: ViewContext; accounts: Account[] }) {
  const { bridge } = props.ctx;
  const rules = useLoad<Rule[]>('list_rules', () => call(bridge, 'list_rules', {}), [bridge]);
  const folders = useLoad<Folder[]>('list_all_folders', () => call(bridge, 'list_all_folders', {}), [bridge]);
  const [editing, setEditing] = useState<{ draft: RuleDraft; isNew: boolean } | null>(null);
  const [error, setError] = useState('');
  const [runAccount, setRunAccount] = useState(props.accounts[0]!.id);
  const [run, setRun] = useState<{ busy: boolean; text: string }>({ busy: false, text: '' });

  const accountName = (id: string | null) => (id ? props.accounts.find((a) => a.id === id)?.email ?? id : t('triage.rules.allAccounts'));

  const toggleEnabled = (r: Rule) => {
    const next = { ...r, enabled: !r.enabled };
    void optimistic(
      () => rules.update((l) => replaceRow(l, next)),
      () => rules.update((l) => replaceRow(l, r)),
      () => call(bridge, 'update_rule', { rule: next }),
      setError,
    );
  };
  const remove = (r: Rule, index: number) =>
    optimistic(
      () => rules.update((l) => withoutRow(l, r.id)),
      () => rules.update((l) => restoreRow(l, r, index)),
      () => call(bridge, 'delete_rule', { ruleId: r.id }),
      setError,
    ).then((ok) => ok && props.ctx.announce(t('triage.rules.deleted', { name: r.name })));

  const save = async (draft: RuleDraft, isNew: boolean) => {
    const rule = draftToRule(draft);
    await call(bridge, isNew ? 'create_rule' : 'update_rule', { rule });
    setEditing(null);
    props.ctx.announce(t('triage.rules.saved', { name: rule.name }));
    rules.reload();
  };

  const runNow = async () => {
    setRun({ busy: true, text: t('triage.rules.running') });
    try {
      const n = await call(bridge, 'run_rules_on_account', { accountId: runAccount });
      setRun({ busy: false, text: t('triage.rules.ran', { n }) });
      props.ctx.announce(t('triage.rules.ran', { n }));
    } catch (err) {
      setRun({ busy: false, text: t('triage.rules.runFailed', { text: errorText(err) }) });
    }
  };

  return (
    <div class="tri-pane tri-rules">
      <div class="tri-toolbar">
        <button type="button" class="primary" onClick={() => setEditing({ draft: emptyDraft(null), isNew: true })}>
          {t('triage.rules.new')}
        </button>
        <AccountPicker id="tri-run-account" accounts={props.accounts} value={runAccount} onChange={setRunAccount} />
        <button type="button" class="ghost" disabled={run.busy} onClick={runNow}>
          {t('triage.rules.runNow')}
        </button>
        <span role="status" aria-live="polite" class={run.busy ? 'muted busy' : 'muted'}>
          {run.text}
        </span>
      </div>
      <p class="muted">{t('triage.rules.orderHelp')}</p>
      {error ? <p class="error" role="alert">{error}</p> : null}
      <LoadView state={rules.state}>
        {(list) =>
          list.length === 0 ? (
            <p class="muted">{t('triage.rules.none')}</p>
          ) : (
            <ol class="tri-list tri-rule-list" aria-label={t('triage.pane.rules')}>
              {list.map((r, i) => (
                <li key={r.id} class={r.enabled ? 'tri-row' : 'tri-row off'}>
                  <label class="tri-switch">
                    <input type="checkbox" checked={r.enabled} onChange={() => toggleEnabled(r)} aria-label={t('triage.rules.enabledOf', { name: r.name })} />
                    <span class="tri-from">{r.name}</span>
                  </label>
                  <span class="muted">
                    {accountName(r.account_id)}
                    {r.stop_processing ? ` · ${t('triage.rules.stops')}` : ''}
                  </span>
                  <span class="tri-actions">
                    <button type="button" class="ghost" onClick={() => setEditing({ draft: ruleToDraft(r), isNew: false })} aria-label={t('triage.rules.editOf', { name: r.name })}>
                      {t('triage.rules.edit')}
                    </button>
                    <button type="button" class="ghost danger" onClick={() => remove(r, i)} aria-label={t('triage.rules.deleteOf', { name: r.name })}>
                      {t('triage.rules.delete')}
                    </button>
                  </span>
                </li>
              ))}
            </ol>
          )
        }
      </LoadView>
      {editing ? (
        <RuleEditor
          key={editing.draft.id}
          initial={editing.draft}
          isNew={editing.isNew}
          accounts={props.accounts}
          folders={folders.state.kind === 'ready' ? folders.state.value : []}
          onSave={save}
          onCancel={() => setEditing(null)}
        />
      ) : null}
    </div>
  );
}

export function RuleEditor(props: {
  initial: RuleDraft;
  isNew: boolean;
  accounts: Account[];
  folders: Folder[];
  onSave(draft: RuleDraft, isNew: boolean): Promise<void>;
  onCancel(): void;
}) {
  const [d, setD] = useState<RuleDraft>(props.initial);
  const [tried, setTried] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const problems = draftProblems(d);
  const problemAt = (where: string, index: number) => (tried ? problems.find((p) => p.where === where && p.index === index) : undefined);
  const folders = props.folders.filter((f) => !d.accountId || f.account_id === d.accountId);
  const folderLabel = (f: Folder) => {
    const acct = props.accounts.find((a) => a.id === f.account_id);
    return d.accountId || !acct ? f.path || f.name : `${acct.email}: ${f.path || f.name}`;
  };

  const submit = async (e: Event) => {
    e.preventDefault();
    setTried(true);
    if (problems.length > 0) return;
    setBusy(true);
    try {
      await props.onSave(d, props.isNew);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  const setCond = (i: number, patch: Partial<RuleDraft['conditions'][number]>) =>
    setD({ ...d, conditions: d.conditions.map((c, j) => (j === i ? { ...c, ...patch } : c)) });
  const setAct = (i: number, patch: Partial<RuleDraft['actions'][number]>) =>
    setD({ ...d, actions: d.actions.map((a, j) => (j === i ? { ...a, ...patch } : a)) });

  const nameProblem = problemAt('name', 0);
  return (
    <form class="tri-editor" onSubmit={submit} aria-labelledby="tri-editor-title" onKeyDown={(e) => e.key === 'Escape' && props.onCancel()}>
      <h2 id="tri-editor-title">{props.isNew ? t('triage.rules.newTitle') : t('triage.rules.editTitle', { name: props.initial.name })}</h2>
      <div class={nameProblem ? 'form-row invalid' : 'form-row'}>
        <label for="tri-rule-name">{t('triage.rules.name')}</label>
        <input id="tri-rule-name" data-autofocus value={d.name} onInput={(e) => setD({ ...d, name: (e.target as HTMLInputElement).value })} aria-invalid={!!nameProblem} />
        {nameProblem ? <p class="field-error">{t(nameProblem.key)}</p> : null}
      </div>
      <div class="form-row">
        <label for="tri-rule-account">{t('triage.rules.appliesTo')}</label>
        <select id="tri-rule-account" value={d.accountId ?? ''} onChange={(e) => setD({ ...d, accountId: (e.target as HTMLSelectElement).value || null })}>
          <option value="">{t('triage.rules.allAccounts')}</option>
          {props.accounts.map((a) => (
            <option key={a.id} value={a.id}>
              {a.email}
            </option>
          ))}
        </select>
      </div>

      <fieldset class="tri-group">
        <legend>{t('triage.rules.when')}</legend>
        {d.conditions.map((c, i) => {
          const p = problemAt('condition', i);
          return (
            <div class={p ? 'tri-cond invalid' : 'tri-cond'} key={i}>
              <select aria-label={t('triage.rules.field', { n: i + 1 })} value={c.field} onChange={(e) => setCond(i, { field: (e.target as HTMLSelectElement).value as never })}>
                {CONDITION_FIELDS.map((f) => (
                  <option key={f} value={f}>
                    {t(`triage.rules.field.${f}`)}
                  </option>
                ))}
              </select>
              {c.field !== 'HasAttachment' ? (
                <>
                  <select aria-label={t('triage.rules.match', { n: i + 1 })} value={c.match} onChange={(e) => setCond(i, { match: (e.target as HTMLSelectElement).value as never })}>
                    {MATCH_KINDS.map((m) => (
                      <option key={m} value={m}>
                        {t(`triage.rules.match.${m}`)}
                      </option>
                    ))}
                  </select>
                  <input aria-label={t('triage.rules.text', { n: i + 1 })} value={c.text} onInput={(e) => setCond(i, { text: (e.target as HTMLInputElement).value })} aria-invalid={!!p} />
                </>
              ) : null}
              <button type="button" class="ghost" aria-label={t('triage.rules.removeCondition', { n: i + 1 })} onClick={() => setD({ ...d, conditions: d.conditions.filter((_, j) => j !== i) })}>
                ×
              </button>
              {p ? <p class="field-error">{t(p.key)}</p> : null}
            </div>
          );
        })}
        {tried && problems.some((p) => p.key === 'triage.rules.needCondition') ? <p class="field-error">{t('triage.rules.needCondition')}</p> : null}
        <button type="button" class="ghost" onClick={() => setD({ ...d, conditions: [...d.conditions, { field: 'Subject', match: 'Contains', text: '' }] })}>
          {t('triage.rules.addCondition')}
        </button>
        <p class="muted">{t('triage.rules.allMustMatch')}</p>
      </fieldset>

      <fieldset class="tri-group">
        <legend>{t('triage.rules.then')}</legend>
        {d.actions.map((a, i) => {
          const p = problemAt('action', i);
          return (
            <div class={p ? 'tri-cond invalid' : 'tri-cond'} key={i}>
              <select
                aria-label={t('triage.rules.action', { n: i + 1 })}
                value={a.kind}
                onChange={(e) => {
                  const kind = (e.target as HTMLSelectElement).value as RuleDraft['actions'][number]['kind'];
                  setAct(i, { kind, value: kind === 'SetPriority' ? 'Vip' : '' });
                }}
              >
                {ACTION_KINDS.map((k) => (
                  <option key={k} value={k}>
                    {t(`triage.rules.action.${k}`)}
                  </option>
                ))}
              </select>
              {a.kind === 'MoveTo' ? (
                <select aria-label={t('triage.rules.folder', { n: i + 1 })} value={a.value} onChange={(e) => setAct(i, { value: (e.target as HTMLSelectElement).value })} aria-invalid={!!p}>
                  <option value="">{t('triage.rules.chooseFolder')}</option>
                  {folders.map((f) => (
                    <option key={f.id} value={f.id}>
                      {folderLabel(f)}
                    </option>
                  ))}
                </select>
              ) : a.kind === 'Label' ? (
                <input aria-label={t('triage.rules.label', { n: i + 1 })} value={a.value} onInput={(e) => setAct(i, { value: (e.target as HTMLInputElement).value })} aria-invalid={!!p} />
              ) : a.kind === 'SetPriority' ? (
                <select aria-label={t('triage.rules.priority', { n: i + 1 })} value={a.value} onChange={(e) => setAct(i, { value: (e.target as HTMLSelectElement).value })}>
                  {PRIORITIES.map((x) => (
                    <option key={x} value={x}>
                      {t(`triage.priority.${x}`)}
                    </option>
                  ))}
                </select>
              ) : null}
              <button type="button" class="ghost" aria-label={t('triage.rules.removeAction', { n: i + 1 })} onClick={() => setD({ ...d, actions: d.actions.filter((_, j) => j !== i) })}>
                ×
              </button>
              {p ? <p class="field-error">{t(p.key)}</p> : null}
            </div>
          );
        })}
        {tried && problems.some((p) => p.key === 'triage.rules.needAction') ? <p class="field-error">{t('triage.rules.needAction')}</p> : null}
        <button type="button" class="ghost" onClick={() => setD({ ...d, actions: [...d.actions, { kind: 'MarkRead', value: '' }] })}>
          {t('triage.rules.addAction')}
        </button>
      </fieldset>

      <label class="tri-switch">
        <input type="checkbox" checked={d.enabled} onChange={(e) => setD({ ...d, enabled: (e.target as HTMLInputElement).checked })} />
        <span>{t('triage.rules.enabled')}</span>
      </label>
      <label class="tri-switch">
        <input type="checkbox" checked={d.stopProcessing} onChange={(e) => setD({ ...d, stopProcessing: (e.target as HTMLInputElement).checked })} />
        <span>{t('triage.rules.stopProcessing')}</span>
      </label>
      {error ? <p class="error" role="alert">{error}</p> : null}
      <div class="actions">
        <button type="button" class="ghost" onClick={props.onCancel}>
          {t('triage.cancel')}
        </button>
        <button type="submit" class="primary" disabled={busy}>
          {busy ? t('triage.saving') : t('triage.rules.save')}
        </button>
      </div>
    </form>
  );
}
