// The contacts screen's state as values, and the functions that change them: the list's search
// (typed, and as asked once the typing pauses), the contact open or the new one being written,
// the group filter and who is in which group, what the screen says; a contact's card (its form,
// whether the user typed in it, its merge and delete choices); the new contact's form. Pure: the
// calls to the back end are the components'.
import type { Contact, ContactGroup, ContactUpdate } from '../api/contacts-commands';
import type { Priority } from '../api/triage-commands';
import type { NewContact } from './vcard';

export interface ContactsState {
  // What the search field holds, and what the list was asked for (the trimmed text, after a pause).
  typed: string;
  query: string;
  selected: string | null;
  creating: boolean;
  error: string;
  note: string;
  // The account whose groups are shown ('' for the first one).
  groupAccount: string;
  // Address (lower case) → the names of its groups.
  members: Map<string, string[]>;
  // Raised when the groups' members are to be read again.
  membersVersion: number;
  filter: string | null;
  // The contact just added: it stays open even where the list does not hold it.
  added: Contact | null;
}

export function initialContacts(): ContactsState {
  return { typed: '', query: '', selected: null, creating: false, error: '', note: '', groupAccount: '', members: new Map(), membersVersion: 0, filter: null, added: null };
}

export type ContactsAction =
  | { type: 'typed'; text: string }
  // The typing paused: the list is asked for what was typed.
  | { type: 'search' }
  | { type: 'open'; id: string }
  | { type: 'new' }
  | { type: 'cancel-new' }
  | { type: 'error'; text: string }
  | { type: 'note'; text: string }
  | { type: 'group-account'; id: string }
  | { type: 'members'; members: Map<string, string[]> }
  | { type: 'membership'; email: string; group: string; join: boolean }
  | { type: 'filter'; id: string | null }
  // The address written is kept already: that contact opens instead.
  | { type: 'known'; contact: Contact; note: string }
  // A contact was stored (`made`: as the back end then lists it, if it does).
  | { type: 'created'; made: Contact | undefined }
  // Contacts came in from a file: their groups are read again.
  | { type: 'imported'; note: string }
  | { type: 'removed' };

export function contactsReducer(s: ContactsState, a: ContactsAction): ContactsState {
  switch (a.type) {
    case 'typed':
      return { ...s, typed: a.text };
    case 'search': {
      const query = s.typed.trim();
      return query === s.query ? s : { ...s, query };
    }
    case 'open':
      return { ...s, selected: a.id, creating: false };
    case 'new':
      return { ...s, creating: true, selected: null };
    case 'cancel-new':
      return { ...s, creating: false };
    case 'error':
      return { ...s, error: a.text };
    case 'note':
      return { ...s, note: a.text };
    case 'group-account':
      return { ...s, groupAccount: a.id, filter: null };
    case 'members':
      return { ...s, members: a.members };
    case 'membership': {
      const key = a.email.toLowerCase();
      const names = s.members.get(key) ?? [];
      const members = new Map(s.members);
      members.set(key, a.join ? [...names, a.group] : names.filter((n) => n !== a.group));
      return { ...s, members };
    }
    case 'filter':
      return { ...s, filter: a.id };
    case 'known':
      return { ...s, creating: false, selected: a.contact.id, note: a.note };
    case 'created':
      return {
        ...s,
        creating: false,
        typed: '',
        query: '',
        membersVersion: s.membersVersion + 1,
        ...(a.made ? { added: a.made, selected: a.made.id } : {}),
      };
    case 'imported':
      return { ...s, note: a.note, membersVersion: s.membersVersion + 1 };
    case 'removed':
      return { ...s, selected: null };
  }
}

// The names of the groups an address is in.
export function groupsOf(s: Pick<ContactsState, 'members'>, email: string): string[] {
  return s.members.get(email.toLowerCase()) ?? [];
}

// The contacts the list shows: all of them, or the filter group's members.
export function listedContacts(s: Pick<ContactsState, 'members'>, all: Contact[], filterGroup: ContactGroup | null): Contact[] {
  return filterGroup ? all.filter((c) => groupsOf(s, c.email).includes(filterGroup.name)) : all;
}

// The contact open: from the list, or the one just added where the list does not hold it.
export function openContact(s: Pick<ContactsState, 'selected' | 'added'>, all: Contact[]): Contact | null {
  return all.find((c) => c.id === s.selected) ?? (s.added && s.added.id === s.selected ? s.added : null);
}

// ----- one contact's card

export interface ContactForm {
  name: string;
  phone: string;
  company: string;
  notes: string;
  priority: Priority;
}

export interface CardState {
  form: ContactForm;
  // The user typed in the form: a fresher copy of the contact no longer replaces its fields.
  edited: boolean;
  busy: boolean;
  error: string;
  mergeWith: string;
  confirmDelete: boolean;
  // The card's own picture: undefined while it is resolved, null for none.
  picture: string | null | undefined;
}

export function formOf(c: Contact): ContactForm {
  return { name: c.name ?? '', phone: c.phone ?? '', company: c.company ?? '', notes: c.notes ?? '', priority: c.priority };
}

export function initialCard(c: Contact): CardState {
  return { form: formOf(c), edited: false, busy: false, error: '', mergeWith: '', confirmDelete: false, picture: undefined };
}

export type CardAction =
  | { type: 'edit'; form: ContactForm }
  // The contact read afresh.
  | { type: 'fresh'; contact: Contact }
  | { type: 'picture'; src: string | null }
  | { type: 'busy'; on: boolean }
  | { type: 'error'; text: string }
  | { type: 'merge-with'; id: string }
  | { type: 'confirm-delete'; on: boolean };

export function cardReducer(s: CardState, a: CardAction): CardState {
  switch (a.type) {
    case 'edit':
      return { ...s, form: a.form, edited: true };
    case 'fresh':
      return s.edited ? s : { ...s, form: formOf(a.contact) };
    case 'picture':
      return { ...s, picture: a.src };
    case 'busy':
      return { ...s, busy: a.on };
    case 'error':
      return { ...s, error: a.text };
    case 'merge-with':
      return { ...s, mergeWith: a.id };
    case 'confirm-delete':
      return { ...s, confirmDelete: a.on };
  }
}

// What a save sends: the fields that differ from the contact as stored.
export function contactUpdate(form: ContactForm, c: Contact): ContactUpdate {
  const update: ContactUpdate = {};
  if (form.name !== (c.name ?? '')) update.display_name = form.name;
  if (form.phone !== (c.phone ?? '')) update.phone = form.phone;
  if (form.company !== (c.company ?? '')) update.company = form.company;
  if (form.notes !== (c.notes ?? '')) update.notes = form.notes;
  if (form.priority !== c.priority) update.priority = form.priority;
  return update;
}

// ----- the new contact's form

export interface NewContactState {
  fields: NewContact;
  error: string;
  busy: boolean;
}

export const initialNewContact = (): NewContactState => ({ fields: { name: '', email: '', phone: '', company: '', notes: '', groups: [] }, error: '', busy: false });

export type NewContactAction =
  | { type: 'fields'; fields: NewContact }
  | { type: 'group'; name: string; on: boolean }
  | { type: 'error'; text: string }
  | { type: 'busy'; on: boolean };

export function newContactReducer(s: NewContactState, a: NewContactAction): NewContactState {
  switch (a.type) {
    case 'fields':
      return { ...s, fields: a.fields };
    case 'group': {
      const groups = s.fields.groups.filter((n) => n !== a.name);
      return { ...s, fields: { ...s.fields, groups: a.on ? [...groups, a.name] : groups } };
    }
    case 'error':
      return { ...s, error: a.text };
    case 'busy':
      return { ...s, busy: a.on };
  }
}

// What stands in the way of storing it (null: nothing).
export function newContactProblem(f: NewContact): 'needEmail' | null {
  return /^[^\s@]+@[^\s@]+$/.test(f.email.trim()) ? null : 'needEmail';
}

// ----- the new group's name in the groups panel

export interface NewGroupState {
  name: string;
  error: string;
}

export type NewGroupAction = { type: 'name'; text: string } | { type: 'error'; text: string } | { type: 'created' };

export function newGroupReducer(s: NewGroupState, a: NewGroupAction): NewGroupState {
  switch (a.type) {
    case 'name':
      // A name typed again clears what was said of the last one.
      return { name: a.text, error: '' };
    case 'error':
      return { ...s, error: a.text };
    case 'created':
      return { name: '', error: '' };
  }
}
