// The rule editor's form model and its translation to and from the back end's rule record. The
// editor works on flat rows (what to look at, how to match, the text) so that every field is a
// plain input; the record's nested variants are built only when saving.
import type { Condition, Priority, Rule, RuleAction, StringMatch } from '../api/triage-commands';

export type ConditionField = 'From' | 'To' | 'Subject' | 'Body' | 'HasAttachment';
export type MatchKind = 'Contains' | 'Equals' | 'StartsWith' | 'EndsWith' | 'Regex';
export type ActionKind = 'MoveTo' | 'Label' | 'MarkRead' | 'Star' | 'Delete' | 'SetPriority';

export const CONDITION_FIELDS: ConditionField[] = ['From', 'To', 'Subject', 'Body', 'HasAttachment'];
export const MATCH_KINDS: MatchKind[] = ['Contains', 'Equals', 'StartsWith', 'EndsWith', 'Regex'];
export const ACTION_KINDS: ActionKind[] = ['MoveTo', 'Label', 'MarkRead', 'Star', 'Delete', 'SetPriority'];
export const PRIORITIES: Priority[] = ['Normal', 'Vip', 'Low'];

export interface ConditionRow {
  field: ConditionField;
  match: MatchKind;
  text: string;
}

// value: the folder id of MoveTo, the label of Label, the priority of SetPriority.
export interface ActionRow {
  kind: ActionKind;
  value: string;
}

export interface RuleDraft {
  id: string;
  accountId: string | null;
  name: string;
  enabled: boolean;
  stopProcessing: boolean;
  conditions: ConditionRow[];
  actions: ActionRow[];
}

export function newId(): string {
  return crypto.randomUUID();
}

export function emptyDraft(accountId: string | null): RuleDraft {
  return {
    id: newId(),
    accountId,
    name: '',
    enabled: true,
    stopProcessing: false,
    conditions: [{ field: 'From', match: 'Contains', text: '' }],
    actions: [{ kind: 'MoveTo', value: '' }],
  };
}

function matchRow(m: StringMatch): { match: MatchKind; text: string } {
  const match = Object.keys(m)[0] as MatchKind;
  return { match, text: (m as Record<string, string>)[match] ?? '' };
}

export function conditionToRow(c: Condition): ConditionRow {
  if (c === 'HasAttachment') return { field: 'HasAttachment', match: 'Contains', text: '' };
  const field = Object.keys(c)[0] as Exclude<ConditionField, 'HasAttachment'>;
  return { field, ...matchRow((c as Record<string, StringMatch>)[field]!) };
}

export function actionToRow(a: RuleAction): ActionRow {
  if (typeof a === 'string') return { kind: a, value: '' };
  if ('MoveTo' in a) return { kind: 'MoveTo', value: a.MoveTo };
  if ('Label' in a) return { kind: 'Label', value: a.Label };
  return { kind: 'SetPriority', value: a.SetPriority };
}

export function ruleToDraft(r: Rule): RuleDraft {
  return {
    id: r.id,
    accountId: r.account_id,
    name: r.name,
    enabled: r.enabled,
    stopProcessing: r.stop_processing,
    conditions: r.conditions.map(conditionToRow),
    actions: r.actions.map(actionToRow),
  };
}

export function rowToCondition(row: ConditionRow): Condition {
  if (row.field === 'HasAttachment') return 'HasAttachment';
  const match = { [row.match]: row.text } as StringMatch;
  return { [row.field]: match } as Condition;
}

export function rowToAction(row: ActionRow): RuleAction {
  switch (row.kind) {
    case 'MoveTo':
      return { MoveTo: row.value };
    case 'Label':
      return { Label: row.value };
    case 'SetPriority':
      return { SetPriority: (PRIORITIES as string[]).includes(row.value) ? (row.value as Priority) : 'Normal' };
    default:
      return row.kind;
  }
}

export function draftToRule(d: RuleDraft): Rule {
  return {
    id: d.id,
    account_id: d.accountId,
    name: d.name.trim(),
    conditions: d.conditions.map(rowToCondition),
    actions: d.actions.map(rowToAction),
    enabled: d.enabled,
    stop_processing: d.stopProcessing,
  };
}

// The problems that would make the back end refuse the rule or make it match nothing useful,
// as string keys with their row; empty when the draft can be saved.
export interface DraftProblem {
  key: string;
  where: 'name' | 'condition' | 'action';
  index: number;
}

export function draftProblems(d: RuleDraft): DraftProblem[] {
  const out: DraftProblem[] = [];
  if (!d.name.trim()) out.push({ key: 'triage.rules.needName', where: 'name', index: 0 });
  if (d.conditions.length === 0) out.push({ key: 'triage.rules.needCondition', where: 'condition', index: 0 });
  d.conditions.forEach((c, i) => {
    if (c.field === 'HasAttachment') return;
    if (!c.text) out.push({ key: 'triage.rules.needText', where: 'condition', index: i });
    else if (c.match === 'Regex' && !validRegex(c.text))
      out.push({ key: 'triage.rules.badRegex', where: 'condition', index: i });
  });
  if (d.actions.length === 0) out.push({ key: 'triage.rules.needAction', where: 'action', index: 0 });
  d.actions.forEach((a, i) => {
    if (a.kind === 'MoveTo' && !a.value) out.push({ key: 'triage.rules.needFolder', where: 'action', index: i });
    if (a.kind === 'Label' && !a.value.trim()) out.push({ key: 'triage.rules.needLabel', where: 'action', index: i });
  });
  return out;
}

function validRegex(text: string): boolean {
  try {
    new RegExp(text);
    return true;
  } catch {
    return false;
  }
}
