import { describe, expect, it } from 'vitest';
import type { Contact, ContactGroup } from '../api/contacts-commands';
import {
  ContactsAction,
  ContactsState,
  cardReducer,
  contactUpdate,
  contactsReducer,
  initialCard,
  initialContacts,
  listedContacts,
  newContactProblem,
  newContactReducer,
  newGroupReducer,
  initialNewContact,
  openContact,
} from './contacts-state';

const ada: Contact = { id: 'c1', name: 'Ada', email: 'Ada@x.example', avatar_url: null, priority: 'Normal', phone: null, company: null, notes: null, vcard_uid: null, updated_at: null };
const bob: Contact = { ...ada, id: 'c2', name: 'Bob', email: 'bob@y.example' };
const friends: ContactGroup = { id: 'g1', account_id: 'a1', name: 'Friends', member_count: 1, created_at: '' };
const after = (actions: ContactsAction[], from: ContactsState = initialContacts()) => actions.reduce(contactsReducer, from);

describe('the contacts screen state', () => {
  it.each<[string, ContactsAction[], Partial<ContactsState>]>([
    ['the list is asked for the trimmed text only once the typing pauses', [{ type: 'typed', text: ' ad ' }], { typed: ' ad ', query: '' }],
    ['a pause asks for it', [{ type: 'typed', text: ' ad ' }, { type: 'search' }], { query: 'ad' }],
    ['a new contact closes the one open', [{ type: 'open', id: 'c1' }, { type: 'new' }], { creating: true, selected: null }],
    ['opening a contact leaves the new one', [{ type: 'new' }, { type: 'open', id: 'c2' }], { creating: false, selected: 'c2' }],
    ['another account\'s groups drop the filter', [{ type: 'filter', id: 'g1' }, { type: 'group-account', id: 'a2' }], { groupAccount: 'a2', filter: null }],
    ['an address kept already opens its contact with a note', [{ type: 'new' }, { type: 'known', contact: bob, note: 'Bob is there' }], { creating: false, selected: 'c2', note: 'Bob is there' }],
    [
      'a contact stored clears the search, opens it and reads the groups again',
      [{ type: 'typed', text: 'x' }, { type: 'search' }, { type: 'new' }, { type: 'created', made: bob }],
      { creating: false, typed: '', query: '', selected: 'c2', added: bob, membersVersion: 1 },
    ],
    ['a contact stored but not found opens nothing', [{ type: 'open', id: 'c1' }, { type: 'new' }, { type: 'created', made: undefined }], { selected: null, added: null, membersVersion: 1 }],
    ['an import reads the groups again', [{ type: 'imported', note: '2 added' }], { note: '2 added', membersVersion: 1 }],
    ['a contact deleted closes its card', [{ type: 'open', id: 'c1' }, { type: 'removed' }], { selected: null }],
  ])('%s', (_name, actions, want) => {
    expect(after(actions)).toMatchObject(want);
  });

  it('joins and leaves groups by the address in any case, and shows the list of a group', () => {
    const joined = after([
      { type: 'members', members: new Map([['bob@y.example', ['Friends']]]) },
      { type: 'membership', email: 'ADA@x.example', group: 'Friends', join: true },
      { type: 'membership', email: 'ada@X.example', group: 'Work', join: true },
    ]);
    expect(joined.members.get('ada@x.example')).toEqual(['Friends', 'Work']);
    expect(listedContacts(joined, [ada, bob], friends)).toEqual([ada, bob]);
    const left = contactsReducer(joined, { type: 'membership', email: 'bob@y.example', group: 'Friends', join: false });
    expect(listedContacts(left, [ada, bob], friends)).toEqual([ada]);
    expect(listedContacts(left, [ada, bob], null)).toEqual([ada, bob]);
    // The state before the change is left as it was, for a refusal to go back to.
    expect(joined.members.get('bob@y.example')).toEqual(['Friends']);
  });

  it('keeps the contact just added open though the list does not hold it', () => {
    const s = after([{ type: 'created', made: bob }]);
    expect(openContact(s, [ada])).toBe(bob);
    expect(openContact(contactsReducer(s, { type: 'open', id: 'c1' }), [ada])).toBe(ada);
    expect(openContact(contactsReducer(s, { type: 'open', id: 'c9' }), [ada])).toBeNull();
  });
});

describe('a contact\'s card', () => {
  it('takes a fresher copy into the form until the user types, and sends only what changed', () => {
    const fresh = { ...ada, company: 'Engines', phone: '+44 20' };
    const untouched = cardReducer(initialCard(ada), { type: 'fresh', contact: fresh });
    expect(untouched.form).toMatchObject({ company: 'Engines', phone: '+44 20' });
    const typed = cardReducer(initialCard(ada), { type: 'edit', form: { ...initialCard(ada).form, phone: '+48 600' } });
    const kept = cardReducer(typed, { type: 'fresh', contact: fresh });
    expect(kept.form.phone).toBe('+48 600');
    expect(contactUpdate(kept.form, fresh)).toEqual({ phone: '+48 600', company: '' });
  });

  it.each([
    ['nothing changed', {}, {}],
    ['a name', { name: 'Ada L.' }, { display_name: 'Ada L.' }],
    ['a name emptied', { name: '' }, { display_name: '' }],
    ['notes and priority', { notes: 'met at the fair', priority: 'Vip' as const }, { notes: 'met at the fair', priority: 'Vip' }],
  ])('a save sends %s', (_name, change, want) => {
    expect(contactUpdate({ ...initialCard(ada).form, ...change }, ada)).toEqual(want);
  });
});

describe('the new contact and group forms', () => {
  it.each([
    ['', 'needEmail'],
    ['ada', 'needEmail'],
    ['ada@', 'needEmail'],
    ['a da@x.example', 'needEmail'],
    [' ada@x.example ', null],
  ])('the address %j: %s', (email, want) => {
    expect(newContactProblem({ ...initialNewContact().fields, email })).toBe(want);
  });

  it('chooses groups once each', () => {
    const s = [
      { type: 'group', name: 'Friends', on: true },
      { type: 'group', name: 'Work', on: true },
      { type: 'group', name: 'Friends', on: true },
      { type: 'group', name: 'Work', on: false },
    ].reduce((s, a) => newContactReducer(s, a as Parameters<typeof newContactReducer>[1]), initialNewContact());
    expect(s.fields.groups).toEqual(['Friends']);
  });

  it('clears what was said of a group name once another is typed or the group is made', () => {
    const refused = newGroupReducer({ name: 'Friends', error: '' }, { type: 'error', text: 'exists' });
    expect(newGroupReducer(refused, { type: 'name', text: 'Friend' })).toEqual({ name: 'Friend', error: '' });
    expect(newGroupReducer(refused, { type: 'created' })).toEqual({ name: '', error: '' });
  });
});
