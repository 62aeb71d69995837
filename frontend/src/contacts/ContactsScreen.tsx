// The contacts: a searchable list with avatars, one contact's details to edit, merge or delete,
// its mail, the groups, and import and export through the system's file dialogs.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { ViewContext } from '../app/views';
import type { Account } from '../api/types';
import type { Contact, ContactEmailRef, ContactGroup, ContactUpdate } from '../api/contacts-commands';
import type { Priority } from '../api/triage-commands';
import { call, chooseFile, chooseSaveFile } from '../api/commands';
import { errorText } from '../bridge/bridge';
import { t } from '../strings';
import { AccountPicker, LoadView, useAccounts, useLoad } from '../triage/common';
import { shortDate } from '../dates';
import { optimistic, replaceRow, restoreRow, withoutRow } from '../triage/optimistic';
import { Avatar } from './Avatar';
import { batcherFor, imageOf } from './avatars';
import '../triage/triage.css';
import './contacts.css';

const LIMIT = 500;

export function ContactsScreen(props: { ctx: ViewContext }) {
  const { bridge } = props.ctx;
  const [query, setQuery] = useState('');
  const [typed, setTyped] = useState('');
  const [selected, setSelected] = useState<string | null>(null);
  const [error, setError] = useState('');
  const [note, setNote] = useState('');
  const accounts = useAccounts(bridge);
  const contacts = useLoad<Contact[]>('search_contacts', async () => (await call(bridge, 'search_contacts', { query, limit: LIMIT })) as Contact[], [bridge, query]);

  // Search as you type, once the typing pauses.
  useEffect(() => {
    const id = setTimeout(() => setQuery(typed.trim()), 200);
    return () => clearTimeout(id);
  }, [typed]);

  const list = contacts.state.kind === 'ready' ? contacts.state.value : [];
  const current = list.find((c) => c.id === selected) ?? null;
  const accountList = accounts.state.kind === 'ready' ? accounts.state.value : [];
  const firstAccount = accountList[0]?.id ?? '';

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
      setNote(r.errors.length ? `${line} ${t('contacts.importErrors', { errors: r.errors.join('; ') })}` : line);
      props.ctx.announce(line);
      contacts.reload();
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
      setNote(t('contacts.exported', { path }));
      props.ctx.announce(t('contacts.exported', { path }));
    } catch (err) {
      setError(errorText(err));
    }
  };

  const clearAvatars = async () => {
    try {
      await call(bridge, 'clear_avatar_cache', {});
      batcherFor(bridge).forget();
      setNote(t('contacts.avatarsCleared'));
    } catch (err) {
      setError(errorText(err));
    }
  };

  return (
    <section class="tri-screen" aria-labelledby="con-title">
      <header class="tri-head">
        <h1 id="con-title">{t('contacts.title')}</h1>
        <div class="tri-toolbar">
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
            onInput={(e) => setTyped((e.target as HTMLInputElement).value)}
          />
          <LoadView state={contacts.state}>
            {(rows) =>
              rows.length === 0 ? (
                <p class="muted">{query ? t('contacts.noMatch') : t('contacts.none')}</p>
              ) : (
                <ul class="con-list" role="listbox" aria-label={t('contacts.list')}>
                  {rows.map((c) => (
                    <li
                      key={c.id}
                      role="option"
                      tabIndex={0}
                      aria-selected={c.id === selected}
                      class={c.id === selected ? 'con-row active' : 'con-row'}
                      onClick={() => setSelected(c.id)}
                      onKeyDown={(e) => {
                        if (e.key === 'Enter' || e.key === ' ') {
                          e.preventDefault();
                          setSelected(c.id);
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
        </div>
        <div class="con-detail">
          {current ? (
            <ContactDetail
              key={current.id}
              ctx={props.ctx}
              contact={current}
              all={list}
              accounts={accountList}
              onChanged={(c) => contacts.update((l) => replaceRow(l, c))}
              onRemoved={(id) => {
                contacts.update((l) => withoutRow(l, id));
                setSelected(null);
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
  accounts: Account[];
  onChanged(c: Contact): void;
  onRemoved(id: string): void;
  onMerged(kept: Contact, goneId: string): void;
}) {
  const { bridge } = props.ctx;
  const c = props.contact;
  const [form, setForm] = useState({ name: c.name ?? '', phone: c.phone ?? '', company: c.company ?? '', notes: c.notes ?? '', priority: c.priority });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [mergeWith, setMergeWith] = useState('');
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [look, setLook] = useState<{ initials: string; color: string } | null>(null);
  // The card's picture is resolved on its own, past the list's cache (after a refresh too).
  const [picture, setPicture] = useState<string | null | undefined>(undefined);
  const history = useLoad<ContactEmailRef[]>('get_contact_email_history', () => call(bridge, 'get_contact_email_history', { contactId: c.id, limit: 25 }), [bridge, c.id]);

  // The list may be minutes old while new mail updates the contact (counts, last contact): the
  // card reads it afresh, and takes the fresh fields into the form unless the user has typed.
  const typed = useRef(false);
  const edit = (next: typeof form) => {
    typed.current = true;
    setForm(next);
  };
  useEffect(() => {
    let live = true;
    call(bridge, 'get_contact', { id: c.id }).then(
      (fresh) => {
        if (!live || JSON.stringify(fresh) === JSON.stringify(c)) return;
        props.onChanged(fresh);
        if (!typed.current) setForm({ name: fresh.name ?? '', phone: fresh.phone ?? '', company: fresh.company ?? '', notes: fresh.notes ?? '', priority: fresh.priority });
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [bridge, c.id]);

  useEffect(() => {
    let live = true;
    Promise.all([call(bridge, 'get_initials', { name: c.name, email: c.email }), call(bridge, 'get_avatar_color', { email: c.email })]).then(
      ([initials, color]) => live && setLook({ initials, color }),
      () => undefined,
    );
    call(bridge, 'resolve_avatar', { email: c.email, displayName: c.name }).then(
      (a) => live && setPicture(imageOf(a)?.src ?? null),
      () => live && setPicture(null),
    );
    return () => {
      live = false;
    };
  }, [bridge, c.id]);

  const save = async (e: Event) => {
    e.preventDefault();
    const update: ContactUpdate = {};
    if (form.name !== (c.name ?? '')) update.display_name = form.name;
    if (form.phone !== (c.phone ?? '')) update.phone = form.phone;
    if (form.company !== (c.company ?? '')) update.company = form.company;
    if (form.notes !== (c.notes ?? '')) update.notes = form.notes;
    if (form.priority !== c.priority) update.priority = form.priority;
    if (Object.keys(update).length === 0) return;
    setBusy(true);
    try {
      const saved = await call(bridge, 'update_contact', { id: c.id, update });
      props.onChanged(saved);
      props.ctx.announce(t('contacts.saved', { who: saved.name || saved.email }));
      setError('');
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  const merge = async () => {
    if (!mergeWith) return;
    try {
      const kept = await call(bridge, 'merge_contacts', { keepId: c.id, mergeId: mergeWith });
      props.onMerged(kept, mergeWith);
      setMergeWith('');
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
        <Avatar bridge={bridge} email={c.email} name={c.name ?? ''} size={64} initials={look?.initials} color={look?.color} image={picture} generatedOnly />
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
              <button type="button" class="ghost" onClick={() => setConfirmDelete(false)}>
                {t('triage.cancel')}
              </button>
            </>
          ) : (
            <button type="button" class="ghost danger" onClick={() => setConfirmDelete(true)}>
              {t('contacts.delete')}
            </button>
          )}
        </div>
      </form>

      <h3>{t('contacts.mergeTitle')}</h3>
      <div class="tri-toolbar">
        <label class="tri-inline">
          {t('contacts.mergeWith')}
          <select value={mergeWith} onChange={(e) => setMergeWith((e.target as HTMLSelectElement).value)}>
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

      {props.accounts.length > 0 ? <Groups ctx={props.ctx} contact={c} accounts={props.accounts} /> : null}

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

function Groups(props: { ctx: ViewContext; contact: Contact; accounts: Account[] }) {
  const { bridge } = props.ctx;
  const [account, setAccount] = useState(props.accounts[0]!.id);
  const [name, setName] = useState('');
  const [error, setError] = useState('');
  const groups = useLoad<ContactGroup[]>('list_contact_groups', () => call(bridge, 'list_contact_groups', { accountId: account }), [bridge, account]);

  const create = async (e: Event) => {
    e.preventDefault();
    if (!name.trim()) return;
    try {
      const g = await call(bridge, 'create_contact_group', { accountId: account, name: name.trim() });
      groups.update((l) => [...l, g]);
      setName('');
    } catch (err) {
      setError(errorText(err));
    }
  };

  // The member count moves at once and back when the back end refuses.
  const change = (g: ContactGroup, index: number, add: boolean) =>
    optimistic(
      () => groups.update((l) => replaceRow(l, { ...g, member_count: Math.max(0, g.member_count + (add ? 1 : -1)) })),
      () => groups.update((l) => restoreRow(replaceRow(l, g), g, index)),
      () => call(bridge, add ? 'add_to_group' : 'remove_from_group', { groupId: g.id, contactId: props.contact.id }),
      setError,
    ).then((ok) => ok && props.ctx.announce(t(add ? 'contacts.addedTo' : 'contacts.removedFrom', { group: g.name })));

  return (
    <>
      <h3>{t('contacts.groups')}</h3>
      {props.accounts.length > 1 ? <AccountPicker id="con-group-account" accounts={props.accounts} value={account} onChange={setAccount} /> : null}
      {error ? <p class="error" role="alert">{error}</p> : null}
      <LoadView state={groups.state}>
        {(rows) =>
          rows.length === 0 ? (
            <p class="muted">{t('contacts.noGroups')}</p>
          ) : (
            <ul class="tri-list" aria-label={t('contacts.groups')}>
              {rows.map((g, i) => (
                <li key={g.id} class="tri-row">
                  <span class="tri-from">{g.name}</span>
                  <span class="muted">{t('contacts.members', { n: g.member_count })}</span>
                  <span class="tri-actions">
                    <button type="button" class="ghost" onClick={() => change(g, i, true)} aria-label={t('contacts.addToOf', { group: g.name })}>
                      {t('contacts.addTo')}
                    </button>
                    <button type="button" class="ghost" onClick={() => change(g, i, false)} aria-label={t('contacts.removeFromOf', { group: g.name })}>
                      {t('contacts.removeFrom')}
                    </button>
                  </span>
                </li>
              ))}
            </ul>
          )
        }
      </LoadView>
      <form class="tri-toolbar" onSubmit={create}>
        <label class="tri-inline">
          {t('contacts.newGroup')}
          <input value={name} onInput={(e) => setName((e.target as HTMLInputElement).value)} />
        </label>
        <button type="submit" class="ghost">
          {t('contacts.createGroup')}
        </button>
      </form>
    </>
  );
}
