// Signatures (per account, one of them the default) and message templates: list, write, change
// and delete them; the composer offers what is kept here.
import { useEffect, useReducer, useRef, useState } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import { usePane, type Pane } from '../app/pane';
import { call } from '../api/commands';
import type { EmailTemplate, Signature } from '../api/compose-commands';
import type { Account } from '../api/types';
import { LoadView, useAccounts } from '../triage/common';
import { t } from '../strings';
import { newDraftId } from './drafts';
import { signatureFieldsOf, signatureHtml, signatureUpdate, templateFieldsOf, templateRecord } from './library';
import type { SignatureFields, TemplateFields } from './library';
import { initialShelf, initialSignatureForm, initialTemplateForm, shelfReducer, signatureFormReducer, signatureSavable, templateFormReducer, type ShelfAction, type ShelfState } from './library-state';
import './compose.css';

type Say = (text: string) => void;

// The failure of the pane's last change, in the back end's words (a change that worked is said
// in the status bar).
function PaneFailure(props: { pane: Pane<unknown> }) {
  const m = props.pane.message;
  return m?.error ? <p class="error" role="alert">{m.text}</p> : null;
}

// A form opened from its section's button: shown under that button, in view, with the focus in
// its first field (a long list above it would otherwise hide it).
function useOpenedInView<T extends HTMLElement>() {
  const form = useRef<HTMLFormElement>(null);
  const first = useRef<T>(null);
  useEffect(() => {
    form.current?.scrollIntoView?.({ block: 'nearest' });
    first.current?.focus();
  }, []);
  return { form, first };
}

export function LibraryScreen(props: { bridge: Bridge; announce: Say }) {
  const accounts = useAccounts(props.bridge);
  return (
    <section class="library pad" aria-labelledby="library-title">
      <h1 id="library-title">{t('library.title')}</h1>
      <LoadView state={accounts.state}>
        {(list) => (
          <>
            <Signatures bridge={props.bridge} accounts={list} announce={props.announce} />
            <Templates bridge={props.bridge} accounts={list} announce={props.announce} />
          </>
        )}
      </LoadView>
    </section>
  );
}

function Signatures(props: { bridge: Bridge; accounts: Account[]; announce: Say }) {
  const { bridge } = props;
  const [{ accountId, editing, confirm }, dispatch] = useReducer<ShelfState<Signature>, ShelfAction<Signature>>(shelfReducer, initialShelf(props.accounts[0]?.id ?? ''));
  const setEditing = (entry: Signature | 'new' | null) => dispatch({ type: 'edit', entry });
  const sigs = usePane<Signature[]>({
    load: { command: 'list_signatures', run: () => (accountId ? call(bridge, 'list_signatures', { accountId }) : Promise.resolve([])) },
    deps: [bridge, accountId],
    announce: props.announce,
    onDone: () => dispatch({ type: 'done' }),
  });
  const run = sigs.run;

  if (props.accounts.length === 0) return <p class="muted">{t('compose.noAccounts')}</p>;
  return (
    <section class="library-part" aria-labelledby="library-sigs">
      <div class="scheduled-head">
        <h2 id="library-sigs">{t('library.signatures')}</h2>
        <select aria-label={t('library.account')} value={accountId} onChange={(e) => dispatch({ type: 'account', id: (e.target as HTMLSelectElement).value })}>
          {props.accounts.map((a) => (
            <option key={a.id} value={a.id}>{a.email}</option>
          ))}
        </select>
        <button type="button" class="ghost" onClick={() => setEditing('new')}>{t('library.newSignature')}</button>
      </div>
      <PaneFailure pane={sigs} />
      {editing && (
        <SignatureForm
          key={editing === 'new' ? 'new' : editing.id}
          signature={editing === 'new' ? null : editing}
          onCancel={() => setEditing(null)}
          onSave={(f, isDefault) => {
            const name = f.name.trim();
            if (editing === 'new')
              return run(() => call(bridge, 'create_signature', { accountId, name, contentHtml: signatureHtml(null, f.text), isDefault }), t('library.saved', { name }));
            const update = signatureUpdate(editing, f);
            return update ? run(() => call(bridge, 'update_signature_entry', update), t('library.saved', { name })) : Promise.resolve(setEditing(null));
          }}
        />
      )}
      <LoadView state={sigs.list}>
        {(list) =>
          list.length === 0 ? (
            <p class="muted">{t('library.noSignatures')}</p>
          ) : (
            <ul class="scheduled-list" aria-label={t('library.signatures')}>
              {list.map((s) => (
                <li class="scheduled-item" key={s.id}>
                  <span class="what">{s.name}</span>
                  <span>{s.is_default ? <span class="status-pill sent">{t('library.default')}</span> : null}</span>
                  <span class="buttons">
                    <button type="button" class="ghost" aria-label={t('library.editOf', { name: s.name })} onClick={() => setEditing(s)}>{t('library.edit')}</button>
                    {!s.is_default && (
                      <button type="button" class="ghost" aria-label={t('library.makeDefaultOf', { name: s.name })} onClick={() => run(() => call(bridge, 'set_default_signature', { accountId, signatureId: s.id }), t('library.madeDefault', { name: s.name }))}>
                        {t('library.makeDefault')}
                      </button>
                    )}
                    {confirm === s.id ? (
                      <button type="button" class="primary danger" onClick={() => run(() => call(bridge, 'delete_signature_entry', { id: s.id }), t('library.deleted', { name: s.name }))}>{t('library.confirmDelete')}</button>
                    ) : (
                      <button type="button" class="ghost danger" aria-label={t('library.deleteOf', { name: s.name })} onClick={() => dispatch({ type: 'confirm', id: s.id })}>{t('library.delete')}</button>
                    )}
                  </span>
                </li>
              ))}
            </ul>
          )
        }
      </LoadView>
      <AccountSignature key={accountId} bridge={bridge} account={props.accounts.find((a) => a.id === accountId)!} announce={props.announce} />
    </section>
  );
}

function SignatureForm(props: { signature: Signature | null; onCancel(): void; onSave(f: SignatureFields, isDefault: boolean): Promise<unknown> }) {
  const [{ fields: f, isDefault, noName: invalid, noText: empty, busy }, dispatch] = useReducer(signatureFormReducer, props.signature, (s) => initialSignatureForm(signatureFieldsOf(s)));
  const { form, first } = useOpenedInView<HTMLInputElement>();
  return (
    <form
      ref={form}
      class="library-form"
      aria-label={props.signature ? t('library.editOf', { name: props.signature.name }) : t('library.newSignature')}
      onSubmit={async (e) => {
        e.preventDefault();
        dispatch({ type: 'save' });
        if (!signatureSavable(f)) return;
        await props.onSave(f, isDefault);
        dispatch({ type: 'saved' });
      }}
    >
      <div class={invalid ? 'form-row invalid' : 'form-row'}>
        <label for="sig-name">{t('library.name')}</label>
        <input id="sig-name" ref={first} value={f.name} aria-invalid={invalid} onInput={(e) => dispatch({ type: 'name', text: (e.target as HTMLInputElement).value })} />
        {invalid && <p class="field-error">{t('library.needName')}</p>}
      </div>
      <div class={empty ? 'form-row invalid' : 'form-row'}>
        <label for="sig-text">{t('library.signatureText')}</label>
        <textarea id="sig-text" rows={4} value={f.text} aria-invalid={empty} aria-describedby={empty ? 'sig-text-error' : undefined} onInput={(e) => dispatch({ type: 'text', text: (e.target as HTMLTextAreaElement).value })} />
        {empty && <p id="sig-text-error" class="field-error">{t('library.needText')}</p>}
      </div>
      {!props.signature && (
        <label class="check-row">
          <input type="checkbox" checked={isDefault} onChange={(e) => dispatch({ type: 'default', on: (e.target as HTMLInputElement).checked })} /> {t('library.useByDefault')}
        </label>
      )}
      <div class="actions">
        <button type="button" class="ghost" onClick={props.onCancel}>{t('library.cancel')}</button>
        <button type="submit" class="primary" disabled={busy}>{t('library.save')}</button>
      </div>
    </form>
  );
}

// The account's own plain-text signature, apart from the named ones.
function AccountSignature(props: { bridge: Bridge; account: Account; announce: Say }) {
  const [text, setText] = useState(props.account.signature ?? '');
  const pane = usePane();
  return (
    <form
      class="library-form"
      aria-label={t('library.accountSignature')}
      onSubmit={(e) => {
        e.preventDefault();
        void pane.run(() => call(props.bridge, 'update_signature', { accountId: props.account.id, signature: text.trim() ? text : null }), t('library.accountSignatureSaved'));
      }}
    >
      <div class="form-row">
        <label for="acct-sig">{t('library.accountSignature')}</label>
        <textarea id="acct-sig" rows={3} value={text} onInput={(e) => setText((e.target as HTMLTextAreaElement).value)} />
      </div>
      <div class="actions">
        <span role="status" class={pane.message?.error ? 'error' : 'muted'}>{pane.message?.text ?? ''}</span>
        <button type="submit" class="ghost" disabled={pane.busy}>{t('library.save')}</button>
      </div>
    </form>
  );
}

function Templates(props: { bridge: Bridge; accounts: Account[]; announce: Say }) {
  const { bridge } = props;
  const [{ editing, confirm }, dispatch] = useReducer<ShelfState<EmailTemplate>, ShelfAction<EmailTemplate>>(shelfReducer, initialShelf());
  const setEditing = (entry: EmailTemplate | 'new' | null) => dispatch({ type: 'edit', entry });
  const list = usePane<EmailTemplate[]>({
    load: { command: 'list_templates', run: () => call(bridge, 'list_templates', {}) },
    deps: [bridge],
    announce: props.announce,
    onDone: () => dispatch({ type: 'done' }),
  });
  const run = list.run;
  const emailOf = (id: string | null) => (id ? props.accounts.find((a) => a.id === id)?.email ?? id : t('library.allAccounts'));

  return (
    <section class="library-part" aria-labelledby="library-tpls">
      <div class="scheduled-head">
        <h2 id="library-tpls">{t('library.templates')}</h2>
        <button type="button" class="ghost" onClick={() => setEditing('new')}>{t('library.newTemplate')}</button>
      </div>
      <PaneFailure pane={list} />
      {editing && (
        <TemplateForm
          key={editing === 'new' ? 'new' : editing.id}
          template={editing === 'new' ? null : editing}
          accounts={props.accounts}
          onCancel={() => setEditing(null)}
          onSave={(f) => {
            const earlier = editing === 'new' ? null : editing;
            const template = templateRecord(f, earlier, new Date(), newDraftId);
            return run(() => call(bridge, earlier ? 'update_template' : 'create_template', { template }), t('library.saved', { name: template.name }));
          }}
        />
      )}
      <LoadView state={list.list}>
        {(rows) =>
          rows.length === 0 ? (
            <p class="muted">{t('library.noTemplates')}</p>
          ) : (
            <ul class="scheduled-list" aria-label={t('library.templates')}>
              {rows.map((tpl) => (
                <li class="scheduled-item" key={tpl.id}>
                  <span class="what">{tpl.name}</span>
                  <span class="muted">{emailOf(tpl.account_id)}{tpl.subject ? ` — ${tpl.subject}` : ''}</span>
                  <span class="buttons">
                    <button type="button" class="ghost" aria-label={t('library.editOf', { name: tpl.name })} onClick={() => setEditing(tpl)}>{t('library.edit')}</button>
                    {confirm === tpl.id ? (
                      <button type="button" class="primary danger" onClick={() => run(() => call(bridge, 'delete_template', { templateId: tpl.id }), t('library.deleted', { name: tpl.name }))}>{t('library.confirmDelete')}</button>
                    ) : (
                      <button type="button" class="ghost danger" aria-label={t('library.deleteOf', { name: tpl.name })} onClick={() => dispatch({ type: 'confirm', id: tpl.id })}>{t('library.delete')}</button>
                    )}
                  </span>
                </li>
              ))}
            </ul>
          )
        }
      </LoadView>
    </section>
  );
}

function TemplateForm(props: { template: EmailTemplate | null; accounts: Account[]; onCancel(): void; onSave(f: TemplateFields): Promise<unknown> }) {
  const [{ fields: f, noName: invalid, busy }, dispatch] = useReducer(templateFormReducer, props.template, (tpl) => initialTemplateForm(templateFieldsOf(tpl)));
  const { form, first } = useOpenedInView<HTMLInputElement>();
  const field = (key: keyof TemplateFields) => (e: Event) => dispatch({ type: 'field', key, value: (e.target as HTMLInputElement).value });
  return (
    <form
      ref={form}
      class="library-form"
      aria-label={props.template ? t('library.editOf', { name: props.template.name }) : t('library.newTemplate')}
      onSubmit={async (e) => {
        e.preventDefault();
        dispatch({ type: 'save' });
        if (!f.name.trim()) return;
        await props.onSave(f);
        dispatch({ type: 'saved' });
      }}
    >
      <div class={invalid ? 'form-row invalid' : 'form-row'}>
        <label for="tpl-name">{t('library.name')}</label>
        <input id="tpl-name" ref={first} value={f.name} aria-invalid={invalid} onInput={field('name')} />
        {invalid && <p class="field-error">{t('library.needName')}</p>}
      </div>
      <div class="form-row">
        <label for="tpl-account">{t('library.account')}</label>
        <select id="tpl-account" value={f.accountId} onChange={field('accountId')}>
          <option value="">{t('library.allAccounts')}</option>
          {props.accounts.map((a) => (
            <option key={a.id} value={a.id}>{a.email}</option>
          ))}
        </select>
      </div>
      <div class="form-row">
        <label for="tpl-subject">{t('compose.subject')}</label>
        <input id="tpl-subject" value={f.subject} onInput={field('subject')} />
      </div>
      <div class="form-row">
        <label for="tpl-body">{t('compose.body')}</label>
        <textarea id="tpl-body" rows={5} value={f.bodyText} onInput={field('bodyText')} />
      </div>
      <div class="form-row">
        <label for="tpl-lang">{t('library.language')}</label>
        <input id="tpl-lang" value={f.language} placeholder="en" onInput={field('language')} />
      </div>
      <div class="actions">
        <button type="button" class="ghost" onClick={props.onCancel}>{t('library.cancel')}</button>
        <button type="submit" class="primary" disabled={busy}>{t('library.save')}</button>
      </div>
    </form>
  );
}
