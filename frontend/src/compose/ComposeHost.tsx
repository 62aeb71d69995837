// The composer as the mail view shows it (in the pane, or in its own window when
// `compose_in_new_window` is on). Its message is one value (composer-state.ts) changed by one
// reducer; its form is made of the parts in ComposerParts.tsx; here it loads what it starts from,
// keeps the draft saved as it changes, and sends, schedules or closes.
import { useEffect, useMemo, useReducer, useRef, useState } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import { errorText } from '../bridge/bridge';
import type { Account, AppSettings } from '../api/types';
import type { SendEmailArgs, StoredEmail } from '../api/compose-commands';
import { listen } from '../api/events';
import { call, chooseFile } from '../api/commands';
import type { ComposeRequest } from './request';
import { t } from '../strings';
import { ComposeAssist } from '../ai/ComposeAssist';
import { ComposeProtection } from '../security/ComposeProtection';
import { RichEditor, insertHtmlAtCaret } from './RichEditor';
import { prefillFrom } from './prefill';
import { escapeHtml, htmlToText, textToHtml } from './sanitize';
import { DraftSaver } from './drafts';
import { rememberComposer } from '../app/place';
import { useDraftKeeper } from './draft-keeper';
import { inlineImages } from './inline';
import { attachmentBase64, inlineImages as inlineImagesOf } from '../mail/mime';
import { shownBody } from '../mail/shown-body';
import { UndoSend } from './sending';
import { dateTime } from '../dates';
import {
  type Attached,
  bodiesOf,
  checkRecipients,
  composerReducer,
  contentKeyOf,
  draftContentOf,
  initialComposer,
  signatureHtmlOf,
} from './composer-state';
import { AddressFields, AttachedFiles, ComposerDialogs, ComposerFooter, ComposerHead, ComposerOptions, sending } from './ComposerParts';
import './compose.css';

export { ScheduleDialog } from './ScheduleDialog';
export type { Attached } from './composer-state';

export interface ComposeHostProps {
  bridge: Bridge;
  settings: AppSettings;
  request: ComposeRequest;
  onClose(): void;
  // A short line for the status bar's live region ('replaced': work under way, until the next).
  announce(text: string, until?: 'shown' | 'replaced'): void;
}

// Images the editor shows in place; other kinds are attached.
const INLINE_IMAGE = /^image\/(png|jpeg|gif|webp)$/;

export function readFileData(file: File): Promise<{ dataUrl: string; base64: string }> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const dataUrl = String(reader.result ?? '');
      const comma = dataUrl.indexOf(',');
      resolve({ dataUrl, base64: comma >= 0 ? dataUrl.slice(comma + 1) : '' });
    };
    reader.onerror = () => reject(reader.error ?? new Error('read failed'));
    reader.readAsDataURL(file);
  });
}

// A stored message's files, read from its copy on the server (the store keeps only their names
// and sizes): its attachments, and those of its inline images that `inline` does not keep (they
// are then attached). Null when that copy cannot be read, or lacks one of them.
async function storedFiles(bridge: Bridge, email: StoredEmail, raw: string | null, inline: (a: StoredEmail['attachments'][number]) => boolean): Promise<Attached[] | null> {
  const files = email.attachments.filter((a) => !inline(a));
  if (files.length === 0) return [];
  let source = raw;
  if (source === null) {
    try {
      source = await call(bridge, 'fetch_email_raw_source', { emailId: email.id });
    } catch {
      return null;
    }
  }
  const out: Attached[] = [];
  for (const a of files) {
    const data = attachmentBase64(source, a.filename, email.attachments.indexOf(a));
    if (data === null) return null;
    out.push({ filename: a.filename, mimeType: a.mime_type, data, size: a.size_bytes });
  }
  return out;
}

// The files of a stored draft; its inline images stay in its text.
function draftAttachments(bridge: Bridge, email: StoredEmail): Promise<Attached[] | null> {
  return storedFiles(bridge, email, null, (a) => !!a.content_id);
}

// What a forward carries of the original: its HTML with the inline images it shows put in place
// (the editor shows them, the send makes them inline parts again), and every other file as an
// attachment the user can take off. Null when the server's copy could not give them.
export async function forwardedContent(bridge: Bridge, email: StoredEmail): Promise<{ html: string | null; files: Attached[] } | null> {
  const doc = email.body_html && /cid:/i.test(email.body_html) ? new DOMParser().parseFromString(email.body_html, 'text/html') : null;
  const images = doc ? [...doc.querySelectorAll('img')].filter((img) => /^cid:/i.test((img.getAttribute('src') ?? '').trim())) : [];
  if (email.attachments.length === 0 && images.length === 0) return { html: email.body_html, files: [] };
  let raw: string;
  try {
    raw = await call(bridge, 'fetch_email_raw_source', { emailId: email.id });
  } catch {
    return null;
  }
  const shown = inlineImagesOf(raw, [...new Set(images.map((img) => img.getAttribute('src')!.trim()))]);
  for (const img of images) {
    const data = shown[img.getAttribute('src')!.trim()];
    if (data) img.setAttribute('src', data);
  }
  const inlined = new Set(Object.keys(shown).map((link) => link.replace(/^cid:/i, '')));
  const files = await storedFiles(bridge, email, raw, (a) => !!a.content_id && inlined.has(a.content_id.replace(/^<|>$/g, '')));
  if (files === null) return null;
  return { html: doc ? doc.body.innerHTML : email.body_html, files };
}

// When the listed events of one send arrive after the composer has closed, the status line
// still says how it went. `ended` tells whether it has said so already.
function reportOutcome(bridge: Bridge, announce: (text: string) => void, subject: string): { stop(): void; ended(): boolean } {
  const offs: (() => void)[] = [];
  let over = false;
  const stop = () => {
    over = true;
    offs.forEach((off) => off());
    clearTimeout(timer);
  };
  offs.push(
    listen(bridge, 'email-sent', (sent) => {
      announce(t('compose.sent', { subject: sent?.subject || subject || t('compose.noSubject') }));
      stop();
    }),
    listen(bridge, 'send-failed', (failed) => {
      announce(t('compose.sendFailedKept', { subject: subject || t('compose.noSubject'), text: failed?.error ?? '' }));
      stop();
    }),
  );
  // A send that never reports (no Sent folder) stops listening after a while.
  const timer = setTimeout(stop, 10 * 60 * 1000);
  return { stop, ended: () => over };
}

// Focuses an editing area with the caret before its first character.
export function caretToStart(el: HTMLElement): void {
  el.focus({ preventScroll: true });
  if (el instanceof HTMLTextAreaElement) {
    el.setSelectionRange(0, 0);
    return;
  }
  const sel = window.getSelection();
  if (!sel) return;
  const range = document.createRange();
  let first: Node = el;
  while (first.firstChild && first.firstChild.nodeType === Node.ELEMENT_NODE && (first.firstChild as Element).tagName !== 'BR') first = first.firstChild;
  range.setStart(first, 0);
  range.collapse(true);
  sel.removeAllRanges();
  sel.addRange(range);
  el.scrollTop = 0;
}

// Another request for a different message starts a composer of its own (the one before saves
// its draft as it goes); asking for a new message again keeps the one being written.
export function ComposeHost(props: ComposeHostProps) {
  const r = props.request;
  return <Composer key={r.mode === 'new' ? 'new' : `${r.mode}:${r.emailId}`} {...props} />;
}

function Composer(props: ComposeHostProps) {
  const { bridge, settings, request } = props;
  const [state, dispatch] = useReducer(composerReducer, request, initialComposer);
  // The message as the last render had it, for what runs later (a key pressed before the effects).
  const now = useRef(state);
  now.current = state;
  const { accounts, accountId, sendState } = state;
  // Read tracking is offered when the settings switch it on and name a server; it starts on.
  const trackingOffered = settings.tracking_enabled && !!settings.tracking_base_url?.trim();
  const [track, setTrack] = useState(trackingOffered);
  const tracked = useRef(track);
  tracked.current = track;

  const firstField = useRef<HTMLInputElement | null>(null);
  const editorRef = useRef<HTMLElement | null>(null);
  const closed = useRef(false);
  const gone = useRef(false);

  const saver = useMemo(
    () =>
      new DraftSaver(
        bridge,
        (ok, err) => {
          const text = ok ? t('compose.draftSaved') : t('compose.draftFailed', { text: errorText(err) });
          // Once the composer has gone, only the status line can tell that the draft did not land.
          if (gone.current) {
            if (!ok) props.announce(text);
          } else dispatch({ type: 'draft-note', text });
        },
        request.mode === 'draft' ? { id: request.emailId } : undefined,
      ),
    [],
  );
  const sender = useMemo(() => new UndoSend(bridge, (s) => dispatch({ type: 'send-state', state: s })), []);
  // The events that tell how the last send went.
  const outcome = useRef<{ stop(): void; ended(): boolean } | null>(null);
  // Closed from outside (the window's own Escape, another message or folder opened): what was
  // typed is kept as a draft on the server too, as "Keep as draft" keeps it; a message already on
  // its way leaves no draft behind.
  useEffect(
    () => () => {
      gone.current = true;
      sender.stop();
      if (closed.current) return;
      const going = ['queuing', 'held', 'undoing', 'gone'].includes(sender.state.kind);
      void (going ? saver.close(true) : saver.flush(true)).catch(() => undefined);
    },
    [],
  );

  const account = accounts?.find((a) => a.id === accountId) ?? null;

  // Accounts, and the message the answer or draft starts from.
  useEffect(() => {
    let live = true;
    (async () => {
      let list: Account[] = [];
      try {
        list = await call(bridge, 'list_accounts', {});
      } catch (err) {
        if (live) dispatch({ type: 'load-failed', text: errorText(err) });
      }
      if (!live) return;
      dispatch({ type: 'accounts', list });
      const preferred = list.find((a) => a.id === settings.default_account_id) ?? list.find((a) => a.is_default) ?? list[0];
      let chosen = preferred?.id ?? '';
      if (request.mode !== 'new') {
        try {
          const email = (await call(bridge, 'get_email', { emailId: request.emailId })) as StoredEmail;
          if (!live) return;
          chosen = email.account_id || chosen;
          if (request.mode === 'draft') {
            // A draft from the server (another program's, or ours after a new start) may have
            // its body there only.
            let draft = email;
            if (!draft.body_fetched) {
              try {
                draft = { ...email, ...(await call(bridge, 'fetch_email_body', { emailId: request.emailId })) };
              } catch (err) {
                if (live) dispatch({ type: 'load-failed', text: t('compose.loadFailed', { text: errorText(err) }) });
              }
              if (!live) return;
            }
            const files = await draftAttachments(bridge, draft);
            if (!live) return;
            dispatch({
              type: 'draft',
              draft: {
                to: draft.to ?? [],
                cc: draft.cc ?? [],
                bcc: draft.bcc ?? [],
                subject: draft.subject ?? '',
                bodyHtml: draft.body_html,
                bodyText: draft.body_text,
                threading: { inReplyTo: draft.in_reply_to ?? null, references: draft.references ?? [] },
                attachments: files,
              },
            });
            // The stored draft is replaced by the next save under the same id.
            saver.markStored(email.account_id);
          } else {
            // The quote is of the whole message, not of its first lines.
            let original = email;
            if (!original.body_fetched) {
              try {
                original = { ...email, ...(await call(bridge, 'fetch_email_body', { emailId: request.emailId })) };
              } catch {
                // What the store holds of it is quoted.
              }
              if (!live) return;
            }
            // Quoted as the reader shows it: a huge or deeply nested body parsed whole here held
            // the composer for minutes. The files a forward carries are the server's copy's.
            let simplified = false;
            try {
              const shown = await shownBody(bridge, original);
              if (!live) return;
              original = shown.email;
              simplified = shown.simplified;
            } catch {
              // What the store holds of it is quoted.
            }
            let files: Attached[] = [];
            let missing = false;
            if (request.mode === 'forward') {
              const carried = await forwardedContent(bridge, original);
              if (!live) return;
              if (carried) {
                original = { ...original, body_html: carried.html };
                files = carried.files;
              } else missing = original.attachments.length > 0;
            }
            const p = prefillFrom(original, request.mode, list.map((a) => a.email));
            dispatch({
              type: 'answer',
              answer: { to: p.to, cc: p.cc, subject: p.subject, html: p.html, threading: { inReplyTo: p.inReplyTo, references: p.references }, attachments: files },
            });
            if (missing) dispatch({ type: 'problem', text: t('compose.forwardFilesMissing') });
            else if (simplified) dispatch({ type: 'problem', text: t('compose.quoteSimplified') });
          }
        } catch (err) {
          if (live) dispatch({ type: 'load-failed', text: t('compose.loadFailed', { text: errorText(err) }) });
        }
      }
      if (!live) return;
      dispatch({ type: 'ready', accountId: chosen });
    })();
    call(bridge, 'list_templates', {}).then((list) => live && dispatch({ type: 'templates', list }), () => undefined);
    return () => {
      live = false;
    };
  }, []);

  // An answer is written at once: the cursor waits in the body, above the quote. A new message
  // (or a forward, or an answer with nobody to send to) starts in To.
  // Once the form is there: the message it starts from and the accounts have come.
  const formReady = !state.loading && accounts !== null;
  useEffect(() => {
    if (!formReady) return;
    const body = editorRef.current ?? document.getElementById('compose-body');
    if ((request.mode === 'reply' || request.mode === 'replyAll') && state.recipients.to.length > 0 && body) caretToStart(body);
    else firstField.current?.focus();
  }, [formReady]);

  // The account's signatures; its default one is chosen unless the user chose already.
  useEffect(() => {
    if (!accountId) return;
    let live = true;
    call(bridge, 'list_signatures', { accountId }).then(
      (list) => live && dispatch({ type: 'signatures', list, accountSignature: !!account?.signature }),
      () => live && dispatch({ type: 'signatures-unread' }),
    );
    return () => {
      live = false;
    };
  }, [accountId, accounts]);

  // What send_email and schedule_email both carry besides the recipients: the bodies (inline
  // images as cid: parts), the attachments, the protection asked for and the reply headers.
  const outgoing = () => {
    const s = now.current;
    const b = bodiesOf(s, account);
    const inlined = b.bodyHtml ? inlineImages(b.bodyHtml) : { html: null, images: [] };
    const p = s.protection;
    const cryptoOptions = p.sign || p.encrypt ? { protocol: p.protocol ?? 'pgp', sign: p.sign, encrypt: p.encrypt, signingFingerprint: p.signingFingerprint ?? null } : null;
    return {
      bodyText: b.bodyText,
      bodyHtml: inlined.html,
      attachments: [...s.attachments.map(({ filename, mimeType, data }) => ({ filename, mimeType, data })), ...inlined.images],
      cryptoOptions,
      inReplyTo: s.threading.inReplyTo,
      references: s.threading.references,
      ...(trackingOffered && tracked.current && !s.plain ? { trackOpens: true } : {}),
    };
  };

  // What the message held when it was ready: a draft is saved only once it differs.
  const baseline = useRef<string | null>(null);
  // Read at the moment of asking: a key pressed right after typing comes before the effect below.
  const changedNow = () => now.current.dirty || (baseline.current !== null && contentKeyOf(now.current) !== baseline.current);
  // Every change is a draft to save, once the typing pauses.
  useEffect(() => {
    if (state.loading || !accountId || closed.current) return;
    const key = contentKeyOf(state);
    if (baseline.current === null) {
      baseline.current = key;
      return;
    }
    if (key === baseline.current && !state.dirty) return;
    dispatch({ type: 'dirty' });
    saver.changed(draftContentOf(state));
  }, [state.recipients, state.typed, state.subject, state.html, state.text, state.plain, accountId, state.attachments, state.loading]);

  const close = async (remove: boolean, upload = false) => {
    closed.current = true;
    try {
      if (!remove && upload && changedNow()) {
        saver.changed(draftContentOf(now.current));
        await saver.flush(true);
      }
      await saver.close(remove);
    } catch (err) {
      props.announce(t('compose.draftFailed', { text: errorText(err) }));
    }
    props.onClose();
  };
  // Open at the program's end, the composer comes back with its draft at the next start.
  useEffect(() => {
    rememberComposer(saver.id);
    return () => rememberComposer(null);
  }, []);
  // The program ending keeps what was written, as leaving the composer does.
  useDraftKeeper(async () => {
    if (closed.current || ['queuing', 'held', 'undoing', 'gone'].includes(sender.state.kind)) return;
    if (changedNow()) saver.changed(draftContentOf(now.current));
    await saver.flush(true);
  });
  const requestClose = () => {
    if (sending(now.current.sendState)) return;
    if (changedNow()) dispatch({ type: 'confirm-close', open: true });
    else void close(false);
  };

  // The recipients taken as addresses (what was still typed too); none when one is wrong.
  const check = () => {
    const checked = checkRecipients(now.current);
    dispatch(checked);
    return checked.problem === null ? checked.recipients : null;
  };

  const send = async (subjectChecked = false) => {
    if (!account) return;
    const r = check();
    if (!r) return;
    const subject = now.current.subject;
    if (!subjectChecked && !subject.trim()) {
      dispatch({ type: 'hold-for-subject', held: { kind: 'send' } });
      return;
    }
    // The latest text is stored first, so a failed send leaves it in Drafts.
    saver.changed(draftContentOf(now.current, r));
    await saver.flush(false);
    const args: SendEmailArgs = { accountId: account.id, ...r, subject, ...outgoing() };
    outcome.current?.stop();
    outcome.current = reportOutcome(bridge, props.announce, subject);
    await sender.send(args, settings.undo_send_delay_seconds);
    if (sender.state.kind === 'failed') outcome.current.stop();
  };

  // What follows from the send's state: the banner counts down inside the composer; once the
  // message is gone the composer closes and its draft goes.
  useEffect(() => {
    const s = sendState;
    if (s.kind === 'gone') {
      // Until the send says how it went (a send that already did needs no line of its own).
      if (!outcome.current?.ended()) props.announce(t('compose.queued'), 'replaced');
      void close(true);
    } else if (s.kind === 'failed') {
      dispatch({ type: 'problem', text: t('compose.sendFailed', { text: errorText(s.error) }) });
    } else if (s.kind === 'undone') {
      props.announce(t('compose.undone'));
      editorRef.current?.focus();
    } else if (s.kind === 'undoFailed') {
      props.announce(t('compose.undoFailed', { text: errorText(s.error) }));
      void close(false);
    }
  }, [sendState]);

  const schedule = async (when: Date, subjectChecked = false) => {
    if (!account) return;
    const r = check();
    if (!r) return;
    const subject = now.current.subject;
    if (!subjectChecked && !subject.trim()) {
      dispatch({ type: 'hold-for-subject', held: { kind: 'schedule', when } });
      return;
    }
    try {
      await call(bridge, 'schedule_email', {
        accountId: account.id,
        scheduledAt: when.toISOString(),
        email: { from: { name: account.name || null, email: account.email }, ...r, subject, ...outgoing() },
      });
    } catch (err) {
      dispatch({ type: 'problem', text: t('compose.sendFailed', { text: errorText(err) }) });
      return;
    }
    dispatch({ type: 'schedule-open', open: false });
    props.announce(t('compose.scheduled', { when: dateTime(when) }));
    await close(true);
  };

  const addFiles = async (files: File[], inline: boolean) => {
    for (const file of files) {
      try {
        const { dataUrl, base64 } = await readFileData(file);
        if (inline && INLINE_IMAGE.test(file.type) && !now.current.plain && editorRef.current) {
          insertHtmlAtCaret(editorRef.current, `<img src="${escapeHtml(dataUrl)}" alt="${escapeHtml(file.name)}">`);
          dispatch({ type: 'html', html: editorRef.current.innerHTML });
        } else {
          dispatch({ type: 'attach', file: { filename: file.name, mimeType: file.type || 'application/octet-stream', data: base64, size: file.size } });
        }
      } catch (err) {
        dispatch({ type: 'problem', text: t('compose.readFailed', { name: file.name, text: errorText(err) }) });
      }
    }
  };
  const attachByDialog = async () => {
    try {
      const path = await chooseFile(bridge, { title: t('compose.attachTitle'), filters: [{ name: t('compose.allFiles'), extensions: ['*'] }] });
      if (!path) return;
      const file = await call(bridge, 'read_file_base64', { path });
      dispatch({ type: 'attach', file: { filename: file.filename, mimeType: file.mimeType, data: file.data, size: file.size } });
    } catch (err) {
      dispatch({ type: 'problem', text: errorText(err) });
    }
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      void send();
    } else if (e.key === 'Escape' && !e.defaultPrevented) {
      // The window's Escape would close the composer without asking.
      e.preventDefault();
      e.stopPropagation();
      requestClose();
    }
  };

  const title =
    request.mode === 'reply' || request.mode === 'replyAll'
      ? t('compose.titleReply')
      : request.mode === 'forward'
        ? t('compose.titleForward')
        : request.mode === 'draft'
          ? t('compose.titleDraft')
          : t('compose.title');
  const busy = sending(sendState);

  if (state.loading || (accounts === null && !state.loadError)) {
    return (
      <section class="compose pad" aria-label={title} aria-busy="true">
        <p>{state.loading ?? t('compose.loading')}</p>
      </section>
    );
  }
  if (accounts !== null && accounts.length === 0) {
    return (
      <section class="compose pad" aria-label={title}>
        <p role="note">{state.loadError ?? t('compose.noAccounts')}</p>
        <div class="actions"><button type="button" onClick={props.onClose}>{t('compose.close')}</button></div>
      </section>
    );
  }

  const signature = signatureHtmlOf(state, account);
  return (
    <form
      class={`compose pad${state.dragging ? ' dragging' : ''}`}
      aria-label={title}
      // No submit button: Enter in the subject must not send the message.
      onSubmit={(e) => e.preventDefault()}
      onKeyDown={onKeyDown}
      onDragOver={(e) => {
        if (e.dataTransfer?.types?.includes('Files')) {
          e.preventDefault();
          dispatch({ type: 'dragging', on: true });
        }
      }}
      onDragLeave={() => dispatch({ type: 'dragging', on: false })}
      onDrop={(e) => {
        dispatch({ type: 'dragging', on: false });
        const files = [...(e.dataTransfer?.files ?? [])];
        if (!files.length) return;
        e.preventDefault();
        void addFiles(files, false);
      }}
    >
      <ComposerHead title={title} state={state} ownWindow={settings.compose_in_new_window} onUndo={() => void sender.undo()} />
      <fieldset class="compose-fields" disabled={busy}>
        <div class="compose-scroll">
          <AddressFields bridge={bridge} state={state} dispatch={dispatch} firstField={firstField} />
          <ComposerOptions
            state={state}
            accountSignature={!!account?.signature}
            dispatch={dispatch}
            onAttach={() => void attachByDialog()}
            tracking={trackingOffered ? { on: track, onChange: setTrack } : undefined}
          />
          {account && (
            <ComposeProtection
              bridge={bridge}
              accountId={account.id}
              from={account.email}
              recipients={[...state.recipients.to, ...state.recipients.cc, ...state.recipients.bcc].map((a) => a.email)}
              value={state.protection}
              onChange={(value) => dispatch({ type: 'protection', value })}
            />
          )}
          <div class="grow editor-wrap">
            <RichEditor
              id="compose-body"
              html={state.html}
              plain={state.plain}
              text={state.text}
              onHtml={(html) => dispatch({ type: 'html', html })}
              onText={(text) => dispatch({ type: 'text', text })}
              onImages={(files) => void addFiles(files, true)}
              editorRef={editorRef}
            />
            {signature && !state.plain && (
              <div class="signature-preview" aria-label={t('compose.signature')} dangerouslySetInnerHTML={{ __html: signature }} />
            )}
          </div>
          <ComposeAssist
            bridge={bridge}
            settings={settings}
            subject={state.subject}
            text={state.plain ? state.text : htmlToText(state.html)}
            onReplace={(next) => dispatch(state.plain ? { type: 'text', text: next } : { type: 'html', html: textToHtml(next) })}
          />
          <AttachedFiles state={state} dispatch={dispatch} />
          <p class="muted drop-hint">{t('compose.dropHere')}</p>
        </div>
      </fieldset>
      <ComposerFooter
        state={state}
        onDiscard={requestClose}
        onSendLater={() => dispatch({ type: 'schedule-open', open: true })}
        onSend={() => void send()}
      />
      <ComposerDialogs
        state={state}
        dispatch={dispatch}
        onSchedule={(when) => void schedule(when)}
        onWithoutSubject={() => {
          const held = now.current.heldForSubject;
          dispatch({ type: 'hold-for-subject', held: null });
          if (held?.kind === 'send') void send(true);
          else if (held?.kind === 'schedule') void schedule(held.when, true);
        }}
        onClose={(remove) => void (remove ? close(true) : close(false, true))}
      />
    </form>
  );
}
