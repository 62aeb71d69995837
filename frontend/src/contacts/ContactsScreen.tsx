// The contacts: a searchable list with avatars, new contacts, one contact's details to edit,
// merge or delete, its groups and its mail; the groups of an account (made here, and a filter of
// the list); import and export through the system's file dialogs.
import { useEffect, useReducer, useRef, useState } from 'preact/hooks';
import type { ViewContext } from '../app/views';
import type { Account } from '../api/types';
import type { Contact, ContactEmailRef, ContactGroup } from '../api/contacts-commands';
import type { Priority } from '../api/triage-commands';
import { call, chooseFile, chooseSaveFile } from '../api/commands';
import { errorText } from '../bridge/bridge';
import { t } from '../strings';
import { AccountPicker, Load, LoadView, useAccounts, useLoad } from '../triage/common';
import { shortDate } from '../dates';
import { optimistic, replaceRow, restoreRow, withoutRow } from '../triage/optimistic';
import { Avatar } from './Avatar';
import { batcherFor, imageOf } from './avatars';
import { NewContact, contactCard, groupsByAddress } from './vcard';
import { cardReducer, contactUpdate, contactsReducer, groupsOf as groupNamesOf, initialCard, initialContacts, initialNewContact, listedContacts, newGroupReducer, newContactProblem, newContactReducer, openContact } from './contacts-state';
import '../triage/triage.css';
import './contacts.css';

const LIMIT = 500;

export function ContactsScreen(props: { ctx: ViewContext }) {
  const { bridge } = props.ctx;
  const [s, dispatch] = useReducer(contactsReducer, undefined, initialContacts);
  const { query, typed, selected, error, note, creating, groupAccount, members, membersVersion, filter } = s;
  const setError = (text: string) => dispatch({ type: 'error', text });
  const accounts = useAccounts(bridge);
  const contacts = useLoad<Contact[]>('search_contacts', async () => (await call(bridge, 'search_contacts', { query, limit: LIMIT })) as Contact[], [bridge, query]);

  // Search as you type, once the typing pauses.
  useEffect(() => {
    const id = setTimeout(() => dispatch({ type: 'search' }), 200);
    return () => clearTimeout(id);
  }, [typed]);

  const accountList = accounts.state.kind === 'ready' ? accounts.state.value : [];
  const firstAccount = accountList[0]?.id ?? '';
  const groupsOf = groupAccount || firstAccount;
  const groups = useLoad<ContactGroup[]>('list_contact_groups', () => (groupsOf ? call(bridge, 'list_contact_groups', { accountId: groupsOf }) : Promise.resolve([])), [bridge, groupsOf]);
  // Who is in which group: the account's export names each card's groups (no other command
  // lists them). Address (lower case) → group names.
  useEffect(() => {
    if (!groupsOf) return;
    let live = true;
    call(bridge, 'export_contacts_vcard', { accountId: groupsOf }).then(
      (text) => live && dispatch({ type: 'members', members: groupsByAddress(text) }),
      () => live && dispatch({ type: 'members', members: new Map() }),
    );
    return () => {
      live = false;
    };
  }, [bridge, groupsOf, membersVersion]);
  const groupList = groups.state.kind === 'ready' ? groups.state.value : [];
  const filterGroup = groupList.find((g) => g.id === filter) ?? null;

  const all = contacts.state.kind === 'ready' ? contacts.state.value : [];
  const list = listedContacts(s, all, filterGroup);
  // The contact just added stays open even where the list does not hold it (past its first
  // LIMIT names, or outside the search typed before).
  const current = openContact(s, all);

  // Joining or leaving shows at once (the count and the card's groups) and goes back when the
  // back end refuses.
  const changeMembership = async (c: Contact, g: ContactGroup, join: boolean) => {
    const before = members;
    dispatch({ type: 'membership', email: c.email, group: g.name, join });
    const index = groupList.findIndex((x) => x.id === g.id);
    const ok = await optimistic(
      () => groups.update((l) => replaceRow(l, { ...g, member_count: Math.max(0, g.member_count + (join ? 1 : -1)) })),
      () => {
        groups.update((l) => restoreRow(replaceRow(l, g), g, index));
        dispatch({ type: 'members', members: before });
      },
      () => call(bridge, join ? 'add_to_group' : 'remove_from_group', { groupId: g.id, contactId: c.id }),
      setError,
    );
    if (ok) props.ctx.announce(t(join ? 'contacts.addedTo' : 'contacts.removedFrom', { group: g.name }));
  };

  // A contact the user writes is stored as a card of its own; an address already kept opens
  // that contact instead of overwriting it.
  const createContact = async (fields: NewContact): Promise<string | null> => {
    const email = fields.email.trim().toLowerCase();
    const find = async () => ((await call(bridge, 'search_contacts', { query: email, limit: 20 })) as Contact[]).find((c) => c.email.toLowerCase() === email);
    try {
      const known = await find();
      if (known) {
        dispatch({ type: 'known', contact: known, note: t('contacts.alreadyThere', { who: known.name || known.email }) });
        return null;
      }
      const r = await call(bridge, 'import_contacts_vcard', { accountId: groupsOf, vcfContent: contactCard({ ...fields, email }) });
      if (r.inserted + r.updated === 0) return r.errors.join('; ') || t('contacts.notStored');
      const made = await find();
      dispatch({ type: 'created', made });
      contacts.reload();
      groups.reload();
      props.ctx.announce(t('contacts.created', { who: fields.name.trim() || email }));
      return null;
    } catch (err) {
      return errorText(err);
    }
  };

  const importFile = async (kind: 'csv' | 'vcard') => {
    setError('');
    try {
      const path = await chooseFile(bridge, {
        title: t(kind === 'csv' ? 'contacts.importCsvTitle' : 'contacts.importVcardTitle'),
        filters: [kind === 'csv' ? { name: 'CSV', extensions: ['csv'] } : { name: 'vCard', extensions: ['vcf', 'vcard'] }],
      });
      if (!path) return;
      const text = await call(bridge, 'read_file_text', { path });
      const r =
        kind === 'csv'
          ? await call(bridge, 'import_contacts_csv', { accountId: firstAccount, csvContent: text })
          : await call(bridge, 'import_contacts_vcard', { accountId: firstAccount, vcfContent: text });
      const line = t('contacts.imported', { inserted: r.inserted, updated: r.updated, skipped: r.skipped });
      dispatch({ type: 'imported', note: r.errors.length ? `${line} ${t('contacts.importErrors', { errors: r.errors.join('; ') })}` : line });
      props.ctx.announce(line);
      contacts.reload();
      groups.reload();
    } catch (err) {
      setError(errorText(err));
    }
  };

  const exportFile = async () => {
    setError('');
    try {
      const path = await chooseSaveFile(bridge, { title: t('contacts.exportTitle'), defaultPath: 'contacts.vcf', filters: [{ name: 'vCard', extensions: ['vcf'] }] });
      if (!path) return;
      const text = await call(bridge, 'export_contacts_vcard', { accountId: firstAccount });
      await call(bridge, 'write_file_text', { path, content: text });
      dispatch({ type: 'note', text: t('contacts.exported', { path }) });
      props.ctx.announce(t('contacts.exported', { path }));
    } catch (err) {
      setError(errorText(err));
    }
  };

  const clearAvatars = async () => {
    try {
      await call(bridge, 'clear_avatar_cache', {});
      batcherFor(bridge).forget();
      dispatch({ type: 'note', text: t('contacts.avatarsCleared') });
    } catch (err) {
      setError(errorText(err));
    }
  };

  return (
    <section class="tri-screen" aria-labelledby="con-title">
      <header class="tri-head">
        <h1 id="con-title">{t('contacts.title')}</h1>
        <div class="tri-toolbar">
          <button type="button" class="primary" aria-pressed={creating} onClick={() => dispatch({ type: 'new' })}>
            {t('contacts.new')}
          </button>
          <button type="button" class="ghost" disabled={!firstAccount} onClick={() => importFile('csv')}>
            {t('contacts.importCsv')}
          </button>
          <button type="button" class="ghost" disabled={!firstAccount} onClick={() => importFile('vcard')}>
            {t('contacts.importVcard')}
          </button>
          <button type="button" class="ghost" disabled={!firstAccount} onClick={exportFile}>
            {t('contacts.export')}
          </button>
          <button type="button" class="ghost" onClick={clearAvatars}>
            {t('contacts.clearAvatars')}
          </button>
        </div>
      </header>
      {error ? <p class="error pad-x" role="alert">{error}</p> : null}
      {note ? <p class="muted pad-x" role="status">{note}</p> : null}
      <div class="con-body">
        <div class="con-list-pane">
          <input
            type="search"
            class="con-search"
            aria-label={t('contacts.search')}
            placeholder={t('contacts.search')}
            value={typed}
            onInput={(e) => dispatch({ type: 'typed', text: (e.target as HTMLInputElement).value })}
          />
          <LoadView state={contacts.state}>
            {(rows) =>
              (filterGroup ? list : rows).length === 0 ? (
                <p class="muted">{query ? t('contacts.noMatch') : filterGroup ? t('contacts.groupEmpty', { group: filterGroup.name }) : t('contacts.none')}</p>
              ) : (
                <ul class="con-list" role="listbox" aria-label={filterGroup ? t('contacts.listOf', { group: filterGroup.name }) : t('contacts.list')}>
                  {(filterGroup ? list : rows).map((c) => (
                    <li
                      key={c.id}
                      role="option"
                      tabIndex={0}
                      aria-selected={c.id === selected}
                      class={c.id === selected ? 'con-row active' : 'con-row'}
                      onClick={() => dispatch({ type: 'open', id: c.id })}
                      onKeyDown={(e) => {
                        if (e.key === 'Enter' || e.key === ' ') {
                          e.preventDefault();
                          dispatch({ type: 'open', id: c.id });
                        } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
                          e.preventDefault();
                          const el = e.currentTarget as HTMLElement;
                          (e.key === 'ArrowDown' ? el.nextElementSibling : el.previousElementSibling) instanceof HTMLElement &&
                            ((e.key === 'ArrowDown' ? el.nextElementSibling : el.previousElementSibling) as HTMLElement).focus();
                        }
                      }}
                    >
                      <Avatar bridge={bridge} email={c.email} name={c.name ?? ''} size={32} />
                      <span class="con-who">
                        <span class="tri-from">{c.name || c.email}</span>
                        {c.name ? <span class="muted">{c.email}</span> : null}
                      </span>
                      {c.priority === 'Vip' ? <span class="tri-badge">{t('contacts.vip')}</span> : null}
                    </li>
                  ))}
                </ul>
              )
            }
          </LoadView>
          {accountList.length > 0 ? (
            <GroupsPanel
              bridge={bridge}
              accounts={accountList}
              account={groupsOf}
              onAccount={(id) => dispatch({ type: 'group-account', id })}
              groups={groups.state}
              filter={filter}
              onFilter={(id) => dispatch({ type: 'filter', id })}
              onCreated={(g) => {
                groups.update((l) => [...l, g]);
                props.ctx.announce(t('contacts.groupCreated', { group: g.name }));
              }}
            />
          ) : null}
        </div>
        <div class="con-detail">
          {creating ? (
            <NewContactForm groups={groupList} onCancel={() => dispatch({ type: 'cancel-new' })} onSave={createContact} />
          ) : current ? (
            <ContactDetail
              key={current.id}
              ctx={props.ctx}
              contact={current}
              all={all}
              groups={groupList}
              memberOf={groupNamesOf(s, current.email)}
              onMembership={(g, join) => changeMembership(current, g, join)}
              onChanged={(c) => contacts.update((l) => replaceRow(l, c))}
              onRemoved={(id) => {
                contacts.update((l) => withoutRow(l, id));
                dispatch({ type: 'removed' });
              }}
              onMerged={(kept, goneId) => {
                contacts.update((l) => replaceRow(withoutRow(l, goneId), kept));
              }}
            />
          ) : (
            <p class="muted">{t('contacts.pick')}</p>
          )}
        </div>
      </div>
    </section>
  );
}

function ContactDetail(props: {
  ctx: ViewContext;
  contact: Contact;
  all: Contact[];
  groups: ContactGroup[];
  // The names of the groups the contact is in.
  memberOf: string[];
  onMembership(g: ContactGroup, join: boolean): void;
  onChanged(c: Contact): void;
  onRemoved(id: string): void;
  onMerged(kept: Contact, goneId: string): void;
}) {
  const { bridge } = props.ctx;
  const c = props.contact;
  // The card's picture is resolved on its own, past the list's cache (after a refresh too).
  const [card, dispatch] = useReducer(cardReducer, c, initialCard);
  const { form, busy, error, mergeWith, confirmDelete, picture } = card;
  const setError = (text: string) => dispatch({ type: 'error', text });
  const history = useLoad<ContactEmailRef[]>('get_contact_email_history', () => call(bridge, 'get_contact_email_history', { contactId: c.id, limit: 25 }), [bridge, c.id]);

  // The list may be minutes old while new mail updates the contact (counts, last contact): the
  // card reads it afresh, and takes the fresh fields into the form unless the user has typed.
  const edit = (next: typeof form) => dispatch({ type: 'edit', form: next });
  useEffect(() => {
    let live = true;
    call(bridge, 'get_contact', { id: c.id }).then(
      (fresh) => {
        if (!live || JSON.stringify(fresh) === JSON.stringify(c)) return;
        props.onChanged(fresh);
        dispatch({ type: 'fresh', contact: fresh });
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [bridge, c.id]);

  useEffect(() => {
    let live = true;
    call(bridge, 'resolve_avatar', { email: c.email, displayName: c.name }).then(
      (a) => live && dispatch({ type: 'picture', src: imageOf(a)?.src ?? null }),
      () => live && dispatch({ type: 'picture', src: null }),
    );
    return () => {
      live = false;
    };
  }, [bridge, c.id]);

  const save = async (e: Event) => {
    e.preventDefault();
    const update = contactUpdate(form, c);
    if (Object.keys(update).length === 0) return;
    dispatch({ type: 'busy', on: true });
    try {
      const saved = await call(bridge, 'update_contact', { id: c.id, update });
      props.onChanged(saved);
      props.ctx.announce(t('contacts.saved', { who: saved.name || saved.email }));
      setError('');
    } catch (err) {
      setError(errorText(err));
    } finally {
      dispatch({ type: 'busy', on: false });
    }
  };

  const merge = async () => {
    if (!mergeWith) return;
    try {
      const kept = await call(bridge, 'merge_contacts', { keepId: c.id, mergeId: mergeWith });
      props.onMerged(kept, mergeWith);
      dispatch({ type: 'merge-with', id: '' });
      props.ctx.announce(t('contacts.merged', { who: kept.name || kept.email }));
    } catch (err) {
      setError(errorText(err));
    }
  };

  const remove = async () => {
    try {
      await call(bridge, 'delete_contact', { id: c.id });
      props.onRemoved(c.id);
      props.ctx.announce(t('contacts.deleted', { who: c.name || c.email }));
    } catch (err) {
      setError(errorText(err));
    }
  };

  const field = (key: 'name' | 'phone' | 'company', label: string) => (
    <div class="form-row">
      <label for={`con-${key}`}>{label}</label>
      <input id={`con-${key}`} value={form[key]} onInput={(e) => edit({ ...form, [key]: (e.target as HTMLInputElement).value })} />
    </div>
  );

  return (
    <div class="con-card">
      <div class="con-card-head">
        {/* Initials and colour as the list beside it draws them: one person, one face. */}
        <Avatar bridge={bridge} email={c.email} name={c.name ?? ''} size={64} image={picture} generatedOnly />
        <div>
          <h2>{c.name || c.email}</h2>
          <a class="muted" href={`mailto:${c.email}`} onClick={(e) => { e.preventDefault(); props.ctx.compose({ mode: 'new', to: [c.email] }); }}>
            {c.email}
          </a>
        </div>
      </div>
      <form onSubmit={save} aria-label={t('contacts.edit')}>
        {field('name', t('contacts.name'))}
        <div class="pair">
          {field('phone', t('contacts.phone'))}
          {field('company', t('contacts.company'))}
        </div>
        <div class="form-row">
          <label for="con-notes">{t('contacts.notes')}</label>
          <textarea id="con-notes" rows={3} value={form.notes} onInput={(e) => edit({ ...form, notes: (e.target as HTMLTextAreaElement).value })} />
        </div>
        <div class="form-row">
          <label for="con-priority">{t('contacts.priority')}</label>
          <select id="con-priority" value={form.priority} onChange={(e) => edit({ ...form, priority: (e.target as HTMLSelectElement).value as Priority })}>
            {(['Normal', 'Vip', 'Low'] as Priority[]).map((p) => (
              <option key={p} value={p}>
                {t(`triage.priority.${p}`)}
              </option>
            ))}
          </select>
        </div>
        {error ? <p class="error" role="alert">{error}</p> : null}
        <div class="tri-toolbar">
          <button type="submit" class="primary" disabled={busy}>
            {busy ? t('triage.saving') : t('contacts.save')}
          </button>
          {confirmDelete ? (
            <>
              <span>{t('contacts.deleteAsk')}</span>
              <button type="button" class="primary danger" onClick={remove}>
                {t('contacts.delete')}
              </button>
              <button type="button" class="ghost" onClick={() => dispatch({ type: 'confirm-delete', on: false })}>
                {t('triage.cancel')}
              </button>
            </>
          ) : (
            <button type="button" class="ghost danger" onClick={() => dispatch({ type: 'confirm-delete', on: true })}>
              {t('contacts.delete')}
            </button>
          )}
        </div>
      </form>

      <h3>{t('contacts.mergeTitle')}</h3>
      <div class="tri-toolbar">
        <label class="tri-inline">
          {t('contacts.mergeWith')}
          <select value={mergeWith} onChange={(e) => dispatch({ type: 'merge-with', id: (e.target as HTMLSelectElement).value })}>
            <option value="">{t('contacts.chooseContact')}</option>
            {props.all
              .filter((x) => x.id !== c.id)
              .map((x) => (
                <option key={x.id} value={x.id}>
                  {x.name ? `${x.name} <${x.email}>` : x.email}
                </option>
              ))}
          </select>
        </label>
        <button type="button" class="ghost" disabled={!mergeWith} onClick={merge}>
          {t('contacts.merge')}
        </button>
      </div>

      <ContactGroups groups={props.groups} memberOf={props.memberOf} onMembership={props.onMembership} />

      <h3>{t('contacts.history')}</h3>
      <LoadView state={history.state}>
        {(rows) =>
          rows.length === 0 ? (
            <p class="muted">{t('contacts.noHistory')}</p>
          ) : (
            <ul class="tri-list" aria-label={t('contacts.history')}>
              {rows.map((r) => (
                <li key={r.id} class="tri-row">
                  <button type="button" class="tri-open" onClick={() => props.ctx.openEmail(r.id)}>
                    <span class="tri-from">{senderText(r.from_address)}</span>
                    <span class="tri-subject">{r.subject || t('triage.noSubject')}</span>
                    <time class="muted">{shortDate(r.date.replace(' ', 'T') + 'Z')}</time>
                  </button>
                </li>
              ))}
            </ul>
          )
        }
      </LoadView>
    </div>
  );
}

// The stored sender is the address record's JSON text; anything else is shown as it is.
export function senderText(stored: string): string {
  try {
    const v = JSON.parse(stored) as { name?: string | null; email?: string };
    if (v && typeof v === 'object') return v.name || v.email || stored;
  } catch {
    // not JSON
  }
  return stored;
}

// The groups the contact is in, each to leave, and the others to join.
function ContactGroups(props: { groups: ContactGroup[]; memberOf: string[]; onMembership(g: ContactGroup, join: boolean): void }) {
  const [pick, setPick] = useState('');
  const joined = props.groups.filter((g) => props.memberOf.includes(g.name));
  const others = props.groups.filter((g) => !props.memberOf.includes(g.name));
  const chosen = others.find((g) => g.id === pick) ?? others[0];
  return (
    <>
      <h3 id="con-groups-title">{t('contacts.groups')}</h3>
      {joined.length === 0 ? (
        <p class="muted">{props.groups.length === 0 ? t('contacts.noGroupsYet') : t('contacts.inNoGroup')}</p>
      ) : (
        <ul class="con-chips" aria-labelledby="con-groups-title">
          {joined.map((g) => (
            <li key={g.id} class="con-chip">
              <span>{g.name}</span>
              <button type="button" class="icon-button" aria-label={t('contacts.removeFromOf', { group: g.name })} title={t('contacts.removeFromOf', { group: g.name })} onClick={() => props.onMembership(g, false)}>
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      {others.length > 0 ? (
        <div class="tri-toolbar">
          <label class="tri-inline">
            {t('contacts.addToGroup')}
            <select value={chosen?.id ?? ''} onChange={(e) => setPick((e.target as HTMLSelectElement).value)}>
              {others.map((g) => (
                <option key={g.id} value={g.id}>
                  {g.name}
                </option>
              ))}
            </select>
          </label>
          <button type="button" class="ghost" disabled={!chosen} onClick={() => chosen && props.onMembership(chosen, true)} aria-label={chosen ? t('contacts.addToOf', { group: chosen.name }) : undefined}>
            {t('contacts.addTo')}
          </button>
        </div>
      ) : null}
    </>
  );
}

// The account's groups: each a filter of the list, and a new one made here.
function GroupsPanel(props: {
  bridge: ViewContext['bridge'];
  accounts: Account[];
  account: string;
  onAccount(id: string): void;
  groups: Load<ContactGroup[]>;
  filter: string | null;
  onFilter(id: string | null): void;
  onCreated(g: ContactGroup): void;
}) {
  const [{ name, error }, dispatch] = useReducer(newGroupReducer, { name: '', error: '' });
  const create = async (e: Event) => {
    e.preventDefault();
    const wanted = name.trim();
    if (!wanted) return dispatch({ type: 'error', text: t('contacts.needGroupName') });
    try {
      const g = await call(props.bridge, 'create_contact_group', { accountId: props.account, name: wanted });
      props.onCreated(g);
      dispatch({ type: 'created' });
    } catch (err) {
      dispatch({ type: 'error', text: errorText(err) });
    }
  };
  return (
    <section class="con-groups" aria-labelledby="con-groups-head">
      <h2 id="con-groups-head">{t('contacts.groups')}</h2>
      {props.accounts.length > 1 ? <AccountPicker id="con-group-account" accounts={props.accounts} value={props.account} onChange={props.onAccount} /> : null}
      <LoadView state={props.groups}>
        {(rows) => (
          <ul class="con-group-list">
            <li>
              <button type="button" class={props.filter === null ? 'con-group active' : 'con-group'} aria-pressed={props.filter === null} onClick={() => props.onFilter(null)}>
                {t('contacts.everyone')}
              </button>
            </li>
            {rows.map((g) => (
              <li key={g.id}>
                <button type="button" class={props.filter === g.id ? 'con-group active' : 'con-group'} aria-pressed={props.filter === g.id} onClick={() => props.onFilter(props.filter === g.id ? null : g.id)}>
                  <span>{g.name}</span>
                  <span class="muted">{t('contacts.members', { n: g.member_count })}</span>
                </button>
              </li>
            ))}
          </ul>
        )}
      </LoadView>
      <form class="con-new-group" onSubmit={create}>
        <label for="con-new-group">{t('contacts.newGroup')}</label>
        <input id="con-new-group" value={name} onInput={(e) => dispatch({ type: 'name', text: (e.target as HTMLInputElement).value })} />
        <button type="submit" class="ghost">
          {t('contacts.createGroup')}
        </button>
        {error ? <p class="error" role="alert">{error}</p> : null}
      </form>
    </section>
  );
}

// A contact written by hand: its address is required, its groups can be chosen at once.
function NewContactForm(props: { groups: ContactGroup[]; onCancel(): void; onSave(c: NewContact): Promise<string | null> }) {
  const [{ fields: f, error, busy }, dispatch] = useReducer(newContactReducer, undefined, initialNewContact);
  const setF = (fields: NewContact) => dispatch({ type: 'fields', fields });
  const first = useRef<HTMLInputElement>(null);
  useEffect(() => first.current?.focus(), []);
  const field = (key: 'name' | 'email' | 'phone' | 'company', label: string, ref?: typeof first) => (
    <div class="form-row">
      <label for={`con-new-${key}`}>{label}</label>
      <input id={`con-new-${key}`} ref={ref} type={key === 'email' ? 'email' : 'text'} value={f[key]} onInput={(e) => setF({ ...f, [key]: (e.target as HTMLInputElement).value })} />
    </div>
  );
  const save = async (e: Event) => {
    e.preventDefault();
    if (newContactProblem(f)) return dispatch({ type: 'error', text: t('contacts.needEmail') });
    dispatch({ type: 'busy', on: true });
    const problem = await props.onSave(f);
    dispatch({ type: 'busy', on: false });
    if (problem) dispatch({ type: 'error', text: problem });
  };
  return (
    <form class="con-card" onSubmit={save} aria-labelledby="con-new-title" noValidate>
      <h2 id="con-new-title">{t('contacts.new')}</h2>
      {field('name', t('contacts.name'), first)}
      {field('email', t('contacts.email'))}
      <div class="pair">
        {field('phone', t('contacts.phone'))}
        {field('company', t('contacts.company'))}
      </div>
      <div class="form-row">
        <label for="con-new-notes">{t('contacts.notes')}</label>
        <textarea id="con-new-notes" rows={3} value={f.notes} onInput={(e) => setF({ ...f, notes: (e.target as HTMLTextAreaElement).value })} />
      </div>
      {props.groups.length > 0 ? (
        <fieldset class="con-new-groups">
          <legend>{t('contacts.groups')}</legend>
          {props.groups.map((g) => (
            <label key={g.id} class="tri-switch">
              <input
                type="checkbox"
                checked={f.groups.includes(g.name)}
                onChange={(e) => dispatch({ type: 'group', name: g.name, on: (e.target as HTMLInputElement).checked })}
              />
              <span>{g.name}</span>
            </label>
          ))}
        </fieldset>
      ) : null}
      {error ? <p class="error" role="alert">{error}</p> : null}
      <div class="tri-toolbar">
        <button type="submit" class="primary" disabled={busy}>
          {busy ? t('triage.saving') : t('contacts.create')}
        </button>
        <button type="button" class="ghost" onClick={props.onCancel}>
          {t('triage.cancel')}
        </button>
      </div>
    </form>
  );
}
