import { describe, expect, it } from 'vitest';
import type { Rule } from '../api/triage-commands';
import { draftProblems, draftToRule, emptyDraft, ruleToDraft } from './rules';

// Rules in exactly the form list_rules answers (externally tagged variants).
const RULES: Rule[] = [
  {
    id: 'aaaaaaaa-0000-4000-8000-000000000001',
    account_id: null,
    name: 'News to folder',
    conditions: [{ From: { Contains: 'news@' } }, { Subject: { Regex: '^\\[list\\]' } }, 'HasAttachment'],
    actions: [{ MoveTo: 'ffffffff-0000-4000-8000-000000000001' }, 'MarkRead'],
    enabled: true,
    stop_processing: true,
  },
  {
    id: 'aaaaaaaa-0000-4000-8000-000000000002',
    account_id: '11111111-1111-4111-8111-111111111111',
    name: 'Boss',
    conditions: [{ To: { Equals: 'me@example.org' } }, { Body: { StartsWith: 'Hi' } }, { From: { EndsWith: '@corp.example' } }],
    actions: [{ SetPriority: 'Vip' }, 'Star', { Label: 'work' }, 'Delete'],
    enabled: false,
    stop_processing: false,
  },
];

describe('rule editor form', () => {
  it.each(RULES.map((r) => [r.name, r] as const))('reads and writes back %s unchanged', (_name, rule) => {
    const draft = ruleToDraft(rule);
    expect(draftProblems(draft)).toEqual([]);
    expect(draftToRule(draft)).toEqual(rule);
    // The command carries it as JSON text: the round trip survives serialisation.
    expect(JSON.parse(JSON.stringify(draftToRule(draft)))).toEqual(rule);
  });

  it('builds the tagged variants from the rows', () => {
    const d = emptyDraft(null);
    d.name = '  Receipts  ';
    d.conditions = [
      { field: 'Subject', match: 'Contains', text: 'receipt' },
      { field: 'HasAttachment', match: 'Regex', text: 'left over' },
    ];
    d.actions = [{ kind: 'Label', value: 'paid' }, { kind: 'SetPriority', value: 'Low' }, { kind: 'Star', value: 'ignored' }];
    const r = draftToRule(d);
    expect(r.name).toBe('Receipts');
    expect(r.account_id).toBeNull();
    expect(r.conditions).toEqual([{ Subject: { Contains: 'receipt' } }, 'HasAttachment']);
    expect(r.actions).toEqual([{ Label: 'paid' }, { SetPriority: 'Low' }, 'Star']);
    expect(r.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it.each([
    ['no name', (d: ReturnType<typeof emptyDraft>) => (d.name = ' '), 'triage.rules.needName'],
    ['no condition', (d: ReturnType<typeof emptyDraft>) => (d.conditions = []), 'triage.rules.needCondition'],
    ['empty text', (d: ReturnType<typeof emptyDraft>) => (d.conditions[0]!.text = ''), 'triage.rules.needText'],
    ['broken pattern', (d: ReturnType<typeof emptyDraft>) => (d.conditions[0] = { field: 'From', match: 'Regex', text: '(' }), 'triage.rules.badRegex'],
    ['no action', (d: ReturnType<typeof emptyDraft>) => (d.actions = []), 'triage.rules.needAction'],
    ['no folder', (d: ReturnType<typeof emptyDraft>) => (d.actions[0] = { kind: 'MoveTo', value: '' }), 'triage.rules.needFolder'],
    ['blank label', (d: ReturnType<typeof emptyDraft>) => (d.actions[0] = { kind: 'Label', value: ' ' }), 'triage.rules.needLabel'],
  ])('refuses a draft with %s', (_what, spoil, key) => {
    const d = emptyDraft(null);
    d.name = 'ok';
    d.conditions[0]!.text = 'x';
    d.actions[0]!.value = 'ffffffff-0000-4000-8000-000000000001';
    expect(draftProblems(d)).toEqual([]);
    spoil(d);
    expect(draftProblems(d).map((p) => p.key)).toEqual([key]);
  });
});
