// The signatures and templates screen's state as values, and the functions that change them:
// per list, the account shown, the entry being written (or a new one) and the entry whose delete
// waits for a second click; the signature and template forms with what they say is missing.
// Pure: the calls to the back end are the components'.
import type { SignatureFields, TemplateFields } from './library';

// ----- a list of signatures or templates

export interface ShelfState<T> {
  // The account whose entries are listed ('' where the list is of every account's).
  accountId: string;
  editing: T | 'new' | null;
  // The entry a second click deletes.
  confirm: string | null;
}

export const initialShelf = <T>(accountId = ''): ShelfState<T> => ({ accountId, editing: null, confirm: null });

export type ShelfAction<T> =
  // Another account's entries: what was being written for the last one is left.
  | { type: 'account'; id: string }
  | { type: 'edit'; entry: T | 'new' | null }
  | { type: 'confirm'; id: string }
  // A change was carried out: the form closes and no delete waits.
  | { type: 'done' };

export function shelfReducer<T>(s: ShelfState<T>, a: ShelfAction<T>): ShelfState<T> {
  switch (a.type) {
    case 'account':
      return { ...s, accountId: a.id, editing: null };
    case 'edit':
      return { ...s, editing: a.entry };
    case 'confirm':
      return { ...s, confirm: a.id };
    case 'done':
      return { ...s, editing: null, confirm: null };
  }
}

// ----- the signature form

export interface SignatureFormState {
  fields: SignatureFields;
  isDefault: boolean;
  // What the last save found missing: the name, the text (a signature without text would only
  // add an empty line to mail: it is not kept).
  noName: boolean;
  noText: boolean;
  busy: boolean;
}

export const initialSignatureForm = (fields: SignatureFields): SignatureFormState => ({ fields, isDefault: false, noName: false, noText: false, busy: false });

export type SignatureFormAction =
  | { type: 'name'; text: string }
  | { type: 'text'; text: string }
  | { type: 'default'; on: boolean }
  // A save was asked for: what is missing is said, and with nothing missing it goes.
  | { type: 'save' }
  | { type: 'saved' };

export function signatureFormReducer(s: SignatureFormState, a: SignatureFormAction): SignatureFormState {
  switch (a.type) {
    // Typing in a field takes back what was said of it.
    case 'name':
      return { ...s, fields: { ...s.fields, name: a.text }, noName: false };
    case 'text':
      return { ...s, fields: { ...s.fields, text: a.text }, noText: false };
    case 'default':
      return { ...s, isDefault: a.on };
    case 'save': {
      const noName = !s.fields.name.trim();
      const noText = !s.fields.text.trim();
      return { ...s, noName, noText, busy: !noName && !noText };
    }
    case 'saved':
      return { ...s, busy: false };
  }
}

// Whether the form as it stands may be saved.
export const signatureSavable = (f: SignatureFields) => !!f.name.trim() && !!f.text.trim();

// ----- the template form

export interface TemplateFormState {
  fields: TemplateFields;
  noName: boolean;
  busy: boolean;
}

export const initialTemplateForm = (fields: TemplateFields): TemplateFormState => ({ fields, noName: false, busy: false });

export type TemplateFormAction =
  | { type: 'field'; key: keyof TemplateFields; value: string }
  | { type: 'save' }
  | { type: 'saved' };

export function templateFormReducer(s: TemplateFormState, a: TemplateFormAction): TemplateFormState {
  switch (a.type) {
    case 'field':
      return { ...s, fields: { ...s.fields, [a.key]: a.value }, noName: a.key === 'name' ? false : s.noName };
    case 'save': {
      const noName = !s.fields.name.trim();
      return noName ? { ...s, noName } : { ...s, busy: true };
    }
    case 'saved':
      return { ...s, busy: false };
  }
}
