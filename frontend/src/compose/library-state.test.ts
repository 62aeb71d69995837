import { describe, expect, it } from 'vitest';
import type { Signature } from '../api/compose-commands';
import {
  ShelfAction,
  SignatureFormAction,
  SignatureFormState,
  initialShelf,
  initialSignatureForm,
  initialTemplateForm,
  shelfReducer,
  signatureFormReducer,
  templateFormReducer,
} from './library-state';

const sig = { id: 's1', name: 'Work' } as Signature;

describe('the lists of signatures and templates', () => {
  it.each<[string, ShelfAction<Signature>[], { accountId: string; editing: Signature | 'new' | null; confirm: string | null }]>([
    ['another account closes the form, a delete asked stays asked', [{ type: 'edit', entry: 'new' }, { type: 'confirm', id: 's1' }, { type: 'account', id: 'a2' }], { accountId: 'a2', editing: null, confirm: 's1' }],
    ['a change carried out closes the form and the delete asked', [{ type: 'edit', entry: sig }, { type: 'confirm', id: 's2' }, { type: 'done' }], { accountId: 'a1', editing: null, confirm: null }],
    ['an entry opened in place of another', [{ type: 'edit', entry: 'new' }, { type: 'edit', entry: sig }], { accountId: 'a1', editing: sig, confirm: null }],
  ])('%s', (_name, actions, want) => {
    expect(actions.reduce(shelfReducer<Signature>, initialShelf<Signature>('a1'))).toEqual(want);
  });
});

describe('the signature form', () => {
  const after = (actions: SignatureFormAction[], from: SignatureFormState = initialSignatureForm({ name: '', text: '' })) => actions.reduce(signatureFormReducer, from);
  it.each<[string, SignatureFormAction[], { noName: boolean; noText: boolean; busy: boolean }]>([
    ['nothing written: both said missing', [{ type: 'save' }], { noName: true, noText: true, busy: false }],
    ['only a name: the text is missing', [{ type: 'name', text: 'Work' }, { type: 'save' }], { noName: false, noText: true, busy: false }],
    ['blank text counts as none', [{ type: 'name', text: 'Work' }, { type: 'text', text: '  \n' }, { type: 'save' }], { noName: false, noText: true, busy: false }],
    ['typing takes back what was said of the field', [{ type: 'save' }, { type: 'text', text: 'Ada' }], { noName: true, noText: false, busy: false }],
    ['both written: it goes', [{ type: 'name', text: 'Work' }, { type: 'text', text: 'Ada' }, { type: 'save' }], { noName: false, noText: false, busy: true }],
    ['and is ready again once saved', [{ type: 'name', text: 'Work' }, { type: 'text', text: 'Ada' }, { type: 'save' }, { type: 'saved' }], { noName: false, noText: false, busy: false }],
  ])('%s', (_name, actions, want) => {
    expect(after(actions)).toMatchObject(want);
  });
});

describe('the template form', () => {
  it('says a name is missing until one is typed, and goes with one', () => {
    const start = initialTemplateForm({ name: '', accountId: '', subject: '', bodyText: '', language: '' });
    const refused = templateFormReducer(templateFormReducer(start, { type: 'field', key: 'subject', value: 'Hi' }), { type: 'save' });
    expect([refused.noName, refused.busy, refused.fields.subject]).toEqual([true, false, 'Hi']);
    expect(templateFormReducer(refused, { type: 'field', key: 'bodyText', value: 'x' }).noName).toBe(true);
    const named = templateFormReducer(refused, { type: 'field', key: 'name', value: 'Thanks' });
    expect(named.noName).toBe(false);
    expect(templateFormReducer(named, { type: 'save' }).busy).toBe(true);
  });
});
