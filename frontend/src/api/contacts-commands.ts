// The command table of contacts, groups and avatars: arguments and results as the back end encodes them.
import type { Priority } from './triage-commands';
import type { ComposeCommands } from './compose-commands';

export interface Contact {
  id: string;
  name: string | null;
  email: string;
  avatar_url: string | null;
  priority: Priority;
  phone: string | null;
  company: string | null;
  notes: string | null;
  vcard_uid: string | null;
  updated_at: string | null;
}

// Keys left out are left as they are.
export interface ContactUpdate {
  display_name?: string;
  phone?: string;
  company?: string;
  notes?: string;
  priority?: Priority;
}

export interface ContactGroup {
  id: string;
  account_id: string;
  name: string;
  member_count: number;
  created_at: string;
}

// One message exchanged with a contact. from_address is the stored JSON of the sender.
export interface ContactEmailRef {
  id: string;
  subject: string;
  date: string;
  from_address: string;
  snippet: string;
}

export interface ImportResult {
  inserted: number;
  updated: number;
  skipped: number;
  errors: string[];
}

export type AvatarSource = 'Contact' | 'GooglePeople' | 'Gravatar' | 'Bimi' | 'Favicon' | 'Generated';

export interface AvatarResult {
  email: string;
  source: AvatarSource;
  image_data: string | null;
  mime_type: string;
}

export interface SenderInfo {
  email: string;
  display_name?: string | null;
}

export interface ContactsCommands extends ContactFileCommands {
  get_contact: { args: { id: string }; result: Contact };
  update_contact: { args: { id: string; update: ContactUpdate }; result: Contact };
  delete_contact: { args: { id: string }; result: null };
  merge_contacts: { args: { keepId: string; mergeId: string }; result: Contact };
  // Shared with the composer's completion, which declares it first; its rows are Contact.
  search_contacts: ComposeCommands['search_contacts'];
  get_contact_email_history: { args: { contactId: string; limit: number }; result: ContactEmailRef[] };
  list_contact_groups: { args: { accountId: string }; result: ContactGroup[] };
  create_contact_group: { args: { accountId: string; name: string }; result: ContactGroup };
  add_to_group: { args: { groupId: string; contactId: string }; result: null };
  remove_from_group: { args: { groupId: string; contactId: string }; result: null };
  import_contacts_csv: { args: { accountId: string; csvContent: string }; result: ImportResult };
  import_contacts_vcard: { args: { accountId: string; vcfContent: string }; result: ImportResult };
  export_contacts_vcard: { args: { accountId: string }; result: string };
  resolve_avatar: { args: { email: string; displayName?: string | null }; result: AvatarResult };
  resolve_avatars_batch: { args: { senders: SenderInfo[] }; result: AvatarResult[] };
  clear_avatar_cache: { args: Record<string, never>; result: null };
}

// The file helpers the import and export use, for paths chosen in the system's file dialog.
export interface ContactFileCommands {
  read_file_text: { args: { path: string }; result: string };
  write_file_text: { args: { path: string; content: string }; result: null };
}
