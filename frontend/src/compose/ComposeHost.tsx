// The composer as the mail view shows it (in the pane, or in its own window when
// `compose_in_new_window` is on).
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import { errorText } from '../bridge/bridge';
import type { Account, AppSettings } from '../api/types';
import type { EmailTemplate, OutgoingAttachment, SendEmailArgs, Signature, StoredEmail } from '../api/compose-commands';
import { listen } from '../api/events';
import { call, chooseFile } from '../api/commands';
import type { ComposeRequest } from './request';
import { t } from '../strings';
import { formatSize } from '../app/size';
import { Dialog } from '../accounts/Dialog';
import { ComposeAssist } from '../ai/ComposeAssist';
import { ComposeProtection, type Protection } from '../security/ComposeProtection';
import { RecipientField, commitText } from './RecipientField';
import { RichEditor, insertHtmlAtCaret } from './RichEditor';
import { recipientProblem, type Recipients } from './addresses';
import { prefillFrom } from './prefill';
import { escapeHtml, htmlToText, sanitizeComposeHtml, textToHtml } from './sanitize';
import { DraftSaver } from './drafts';
import { inlineImages } from './inline';
import { attachmentBase64 } from '../mail/mime';
import { UndoSend, type SendState } from './sending';
import { dateTime } from '../dates';
import './compose.css';

export interface ComposeHostProps {
  bridge: Bridge;
  settings: AppSettings;
  request: ComposeRequest;
  onClose(): void;
  // A short line for the status bar's live region ('replaced': work under way, until the next).
  announce(text: string, until?: 'shown' | 'replaced'): void;
}

// The protection choice may name its protocol and key; the send arguments carry both.
type ProtectionChoice = Protection & { protocol?: string; signingFingerprint?: string | null };

export interface Attached extends OutgoingAttachment {
  size: number;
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

// The files of a stored draft, read from its copy on the server (the store keeps only their
// names and sizes). Null when that copy cannot be read, or lacks one of them.
async function draftAttachments(bridge: Bridge, email: StoredEmail): Promise<Attached[] | null> {
  const files = email.attachments.filter((a) => !a.content_id);
  if (files.length === 0) return [];
  let raw: string;
  try {
    raw = await call(bridge, 'fetch_email_raw_source', { emailId: email.id });
  } catch {
    return null;
  }
  const out: Attached[] = [];
  for (const a of files) {
    const data = attachmentBase64(raw, a.filename, email.attachments.indexOf(a));
    if (data === null) return null;
    out.push({ filename: a.filename, mimeType: a.mime_type, data, size: a.size_bytes });
  }
  return out;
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

function localInputValue(d: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

// Another request for a different message starts a composer of its own (the one before saves
// its draft as it goes); asking for a new message again keeps the one being written.
export function ComposeHost(props: ComposeHostProps) {
  const r = props.request;
  return <Composer key={r.mode === 'new' ? 'new' : `${r.mode}:${r.emailId}`} {...props} />;
}

function Composer(props: ComposeHostProps) {
  const { bridge, settings, request } = props;
  const [loading, setLoading] = useState<string | null>(request.mode === 'new' ? null : t('compose.loading'));
  const [loadError, setLoadError] = useState<string | null>(null);
  const [accounts, setAccounts] = useState<Account[] | null>(null);
  const [accountId, setAccountId] = useState('');
  const [recipients, setRecipients] = useState<Recipients>({
    to: request.mode === 'new' ? commitText([], (request.to ?? []).join(', ')) : [],
    cc: [],
    bcc: [],
  });
  const [typed, setTyped] = useState({ to: '', cc: '', bcc: '' });
  const [showCc, setShowCc] = useState(false);
  const [subject, setSubject] = useState(request.mode === 'new' ? request.subject ?? '' : '');
  const [plain, setPlain] = useState(false);
  const [html, setHtml] = useState(request.mode === 'new' && request.body ? textToHtml(request.body) : '');
  const [text, setText] = useState(request.mode === 'new' ? request.body ?? '' : '');
  const [attachments, setAttachments] = useState<Attached[]>([]);
  const [threading, setThreading] = useState<{ inReplyTo: string | null; references: string[] }>({ inReplyTo: null, references: [] });
  const [signatures, setSignatures] = useState<Signature[]>([]);
  const [signatureId, setSignatureId] = useState('');
  const [templates, setTemplates] = useState<EmailTemplate[]>([]);
  const [protection, setProtection] = useState<ProtectionChoice>({ sign: false, encrypt: false });
  const [dirty, setDirty] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const [draftNote, setDraftNote] = useState('');
  const [sendState, setSendState] = useState<SendState>({ kind: 'idle' });
  const [scheduleOpen, setScheduleOpen] = useState(false);
  const [confirmClose, setConfirmClose] = useState(false);
  const [dragging, setDragging] = useState(false);
  // A send without a subject waits for the user's word: what goes on once they give it.
  const [noSubject, setNoSubject] = useState<null | (() => void)>(null);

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
          } else setDraftNote(text);
        },
        request.mode === 'draft' ? { id: request.emailId } : undefined,
      ),
    [],
  );
  const sender = useMemo(() => new UndoSend(bridge, setSendState), []);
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
        if (live) setLoadError(errorText(err));
      }
      if (!live) return;
      setAccounts(list);
      const preferred =
        list.find((a) => a.id === settings.default_account_id) ?? list.find((a) => a.is_default) ?? list[0];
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
                if (live) setLoadError(t('compose.loadFailed', { text: errorText(err) }));
              }
              if (!live) return;
            }
            const files = await draftAttachments(bridge, draft);
            if (!live) return;
            if (files) setAttachments(files);
            else setProblem(t('compose.draftFilesMissing'));
            setRecipients({ to: draft.to ?? [], cc: draft.cc ?? [], bcc: draft.bcc ?? [] });
            setShowCc((draft.cc ?? []).length > 0 || (draft.bcc ?? []).length > 0);
            setSubject(draft.subject ?? '');
            if (draft.body_html) setHtml(sanitizeComposeHtml(draft.body_html));
            else {
              setPlain(true);
              setText(draft.body_text ?? '');
            }
            setThreading({ inReplyTo: draft.in_reply_to ?? null, references: draft.references ?? [] });
            // The stored draft is replaced by the next save under the same id.
            saver.markStored(email.account_id);
            setSignatureId('none');
          } else {
            const p = prefillFrom(email, request.mode, list.map((a) => a.email));
            setRecipients({ to: p.to, cc: p.cc, bcc: [] });
            setShowCc(p.cc.length > 0);
            setSubject(p.subject);
            setHtml(p.html);
            setThreading({ inReplyTo: p.inReplyTo, references: p.references });
          }
        } catch (err) {
          if (live) setLoadError(t('compose.loadFailed', { text: errorText(err) }));
        }
      }
      if (!live) return;
      setAccountId(chosen);
      setLoading(null);
    })();
    call(bridge, 'list_templates', {}).then((list) => live && setTemplates(list), () => undefined);
    return () => {
      live = false;
    };
  }, []);

  // An answer is written at once: the cursor waits in the body, above the quote. A new message
  // (or a forward, or an answer with nobody to send to) starts in To.
  // Once the form is there: the message it starts from and the accounts have come.
  const formReady = !loading && accounts !== null;
  useEffect(() => {
    if (!formReady) return;
    const body = editorRef.current ?? document.getElementById('compose-body');
    if ((request.mode === 'reply' || request.mode === 'replyAll') && recipients.to.length > 0 && body) caretToStart(body);
    else firstField.current?.focus();
  }, [formReady]);

  // The account's signatures; its default one is chosen unless the user chose already.
  useEffect(() => {
    if (!accountId) return;
    let live = true;
    call(bridge, 'list_signatures', { accountId }).then(
      (list) => {
        if (!live) return;
        setSignatures(list);
        setSignatureId((current) => {
          if (current === 'none') return current;
          if (current && list.some((s) => s.id === current)) return current;
          return list.find((s) => s.is_default)?.id ?? (account?.signature ? 'account' : '');
        });
      },
      () => live && setSignatures([]),
    );
    return () => {
      live = false;
    };
  }, [accountId, accounts]);

  const signatureHtml = (): string => {
    const chosen = signatures.find((s) => s.id === signatureId);
    if (chosen) return sanitizeComposeHtml(chosen.content_html);
    if (signatureId === 'account' && account?.signature) return textToHtml(account.signature);
    return '';
  };

  const bodies = (): { bodyText: string | null; bodyHtml: string | null } => {
    const sig = signatureHtml();
    if (plain) {
      const sigText = sig ? `\n\n-- \n${htmlToText(sig)}` : '';
      return { bodyText: text + sigText, bodyHtml: null };
    }
    const full = sanitizeComposeHtml(html + (sig ? `<div>-- </div>${sig}` : ''));
    return { bodyText: htmlToText(full), bodyHtml: full };
  };

  // What send_email and schedule_email both carry besides the recipients: the bodies (inline
  // images as cid: parts), the attachments, the protection asked for and the reply headers.
  const outgoing = () => {
    const b = bodies();
    const inlined = b.bodyHtml ? inlineImages(b.bodyHtml) : { html: null, images: [] };
    const cryptoOptions = protection.sign || protection.encrypt
      ? { protocol: protection.protocol ?? 'pgp', sign: protection.sign, encrypt: protection.encrypt, signingFingerprint: protection.signingFingerprint ?? null }
      : null;
    return {
      bodyText: b.bodyText,
      bodyHtml: inlined.html,
      attachments: [...attachments.map(({ filename, mimeType, data }) => ({ filename, mimeType, data })), ...inlined.images],
      cryptoOptions,
      inReplyTo: threading.inReplyTo,
      references: threading.references,
    };
  };

  const allRecipients = (): Recipients => ({
    to: commitText(recipients.to, typed.to),
    cc: commitText(recipients.cc, typed.cc),
    bcc: commitText(recipients.bcc, typed.bcc),
  });

  // Every change is a draft to save, once the typing pauses.
  const draftText = (r: Recipients = allRecipients()) => ({
    accountId,
    ...r,
    subject,
    bodyText: plain ? text : htmlToText(html),
    bodyHtml: plain ? null : sanitizeComposeHtml(html),
    inReplyTo: threading.inReplyTo,
    references: threading.references,
  });
  const draftContent = (r: Recipients = allRecipients()) => ({
    ...draftText(r),
    attachments: attachments.map(({ filename, mimeType, data }) => ({ filename, mimeType, data })),
  });
  // What the message held when it was ready: a draft is saved only once it differs.
  const baseline = useRef<string | null>(null);
  const contentKey = () => JSON.stringify([draftText(), attachments.map((a) => a.filename)]);
  // Read at the moment of asking: a key pressed right after typing comes before the effect below.
  const changedNow = () => dirty || (baseline.current !== null && contentKey() !== baseline.current);
  useEffect(() => {
    if (loading || !accountId || closed.current) return;
    const key = contentKey();
    if (baseline.current === null) {
      baseline.current = key;
      return;
    }
    if (key === baseline.current && !dirty) return;
    setDirty(true);
    saver.changed(draftContent());
  }, [recipients, typed, subject, html, text, plain, accountId, attachments, loading]);

  const close = async (remove: boolean, upload = false) => {
    closed.current = true;
    try {
      if (!remove && upload && changedNow()) {
        saver.changed(draftContent());
        await saver.flush(true);
      }
      await saver.close(remove);
    } catch (err) {
      props.announce(t('compose.draftFailed', { text: errorText(err) }));
    }
    props.onClose();
  };
  const requestClose = () => {
    if (sendState.kind === 'held' || sendState.kind === 'queuing' || sendState.kind === 'undoing') return;
    if (changedNow()) setConfirmClose(true);
    else void close(false);
  };

  const check = (): Recipients | null => {
    const r = allRecipients();
    setRecipients(r);
    setTyped({ to: '', cc: '', bcc: '' });
    const p = recipientProblem(r);
    if (p?.kind === 'none') setProblem(t('compose.noRecipient'));
    else if (p?.kind === 'invalid') setProblem(t('compose.invalidAddress', { address: p.address }));
    else setProblem(null);
    if (p?.kind === 'invalid' && (p.field === 'cc' || p.field === 'bcc')) setShowCc(true);
    return p ? null : r;
  };

  const send = async (subjectChecked = false) => {
    if (!account) return;
    const r = check();
    if (!r) return;
    if (!subjectChecked && !subject.trim()) {
      setNoSubject(() => () => void send(true));
      return;
    }
    // The latest text is stored first, so a failed send leaves it in Drafts.
    saver.changed(draftContent(r));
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
      setProblem(t('compose.sendFailed', { text: errorText(s.error) }));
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
    if (!subjectChecked && !subject.trim()) {
      setNoSubject(() => () => void schedule(when, true));
      return;
    }
    try {
      await call(bridge, 'schedule_email', {
        accountId: account.id,
        scheduledAt: when.toISOString(),
        email: { from: { name: account.name || null, email: account.email }, ...r, subject, ...outgoing() },
      });
    } catch (err) {
      setProblem(t('compose.sendFailed', { text: errorText(err) }));
      return;
    }
    setScheduleOpen(false);
    props.announce(t('compose.scheduled', { when: dateTime(when) }));
    await close(true);
  };

  const addFiles = async (files: File[], inline: boolean) => {
    for (const file of files) {
      try {
        const { dataUrl, base64 } = await readFileData(file);
        if (inline && INLINE_IMAGE.test(file.type) && !plain && editorRef.current) {
          insertHtmlAtCaret(editorRef.current, `<img src="${escapeHtml(dataUrl)}" alt="${escapeHtml(file.name)}">`);
          setHtml(editorRef.current.innerHTML);
        } else {
          setAttachments((list) => [...list, { filename: file.name, mimeType: file.type || 'application/octet-stream', data: base64, size: file.size }]);
        }
      } catch (err) {
        setProblem(t('compose.readFailed', { name: file.name, text: errorText(err) }));
      }
    }
  };
  const attachByDialog = async () => {
    try {
      const path = await chooseFile(bridge, { title: t('compose.attachTitle'), filters: [{ name: t('compose.allFiles'), extensions: ['*'] }] });
      if (!path) return;
      const file = await call(bridge, 'read_file_base64', { path });
      setAttachments((list) => [...list, { filename: file.filename, mimeType: file.mimeType, data: file.data, size: file.size }]);
    } catch (err) {
      setProblem(errorText(err));
    }
  };

  const applyTemplate = (id: string) => {
    const tpl = templates.find((x) => x.id === id);
    if (!tpl) return;
    if (tpl.subject && !subject.trim()) setSubject(tpl.subject);
    if (plain) setText((tpl.body_text ?? htmlToText(tpl.body_html ?? '')) + (text ? `\n${text}` : ''));
    else setHtml(sanitizeComposeHtml(tpl.body_html ?? textToHtml(tpl.body_text ?? '')) + html);
  };

  const switchFormat = () => {
    if (plain) {
      setHtml(textToHtml(text));
      setPlain(false);
    } else {
      setText(htmlToText(html));
      setPlain(true);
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
  const busy = sendState.kind === 'queuing' || sendState.kind === 'held' || sendState.kind === 'undoing';
  const field = (name: keyof Recipients, label: string, ref?: { current: HTMLInputElement | null }) => (
    <RecipientField
      bridge={bridge}
      id={`compose-${name}`}
      label={label}
      value={recipients[name]}
      text={typed[name]}
      inputRef={ref}
      onChange={(list) => setRecipients((r) => ({ ...r, [name]: list }))}
      onText={(value) => setTyped((x) => ({ ...x, [name]: value }))}
    />
  );

  if (loading || (accounts === null && !loadError)) {
    return (
      <section class="compose pad" aria-label={title} aria-busy="true">
        <p>{loading ?? t('compose.loading')}</p>
      </section>
    );
  }
  if (accounts !== null && accounts.length === 0) {
    return (
      <section class="compose pad" aria-label={title}>
        <p role="note">{loadError ?? t('compose.noAccounts')}</p>
        <div class="actions"><button type="button" onClick={props.onClose}>{t('compose.close')}</button></div>
      </section>
    );
  }

  return (
    <form
      class={`compose pad${dragging ? ' dragging' : ''}`}
      aria-label={title}
      // No submit button: Enter in the subject must not send the message.
      onSubmit={(e) => e.preventDefault()}
      onKeyDown={onKeyDown}
      onDragOver={(e) => {
        if (e.dataTransfer?.types?.includes('Files')) {
          e.preventDefault();
          setDragging(true);
        }
      }}
      onDragLeave={() => setDragging(false)}
      onDrop={(e) => {
        setDragging(false);
        const files = [...(e.dataTransfer?.files ?? [])];
        if (!files.length) return;
        e.preventDefault();
        void addFiles(files, false);
      }}
    >
      <div class="compose-head">
        <h2>{title}</h2>
        <span class="muted" aria-live="polite">{draftNote}</span>
      </div>
      {settings.compose_in_new_window && <p class="note" role="note">{t('compose.ownWindow')}</p>}
      {loadError && <p class="error" role="alert">{loadError}</p>}
      {busy && (
        <div class="send-banner" role="status">
          <span>
            {sendState.kind === 'queuing' ? t('compose.sending') : t('compose.heldFor', { n: (sendState as { remaining: number }).remaining })}
          </span>
          {sendState.kind === 'held' && (
            <button type="button" class="primary" onClick={() => void sender.undo()}>{t('compose.undo')}</button>
          )}
        </div>
      )}
      <fieldset class="compose-fields" disabled={busy}>
        <div class="compose-scroll">
          <div class="recipient-row">
            <label for="compose-from" class="recipient-label">{t('compose.from')}</label>
            <select id="compose-from" value={accountId} onChange={(e) => setAccountId((e.target as HTMLSelectElement).value)}>
              {(accounts ?? []).map((a) => (
                <option key={a.id} value={a.id}>{a.name ? `${a.name} <${a.email}>` : a.email}</option>
              ))}
            </select>
          </div>
          {field('to', t('compose.to'), firstField)}
          {!showCc && (
            <button type="button" class="ghost small" aria-expanded="false" onClick={() => setShowCc(true)}>{t('compose.showCcBcc')}</button>
          )}
          {showCc && field('cc', t('compose.cc'))}
          {showCc && field('bcc', t('compose.bcc'))}
          <div class="recipient-row">
            <label for="compose-subject" class="recipient-label">{t('compose.subject')}</label>
            <input id="compose-subject" type="text" value={subject} onInput={(e) => setSubject((e.target as HTMLInputElement).value)} />
          </div>
          <div class="compose-options">
            <button type="button" class="ghost small" aria-pressed={plain} onClick={switchFormat}>
              {plain ? t('compose.richText') : t('compose.plainText')}
            </button>
            <label class="inline">
              {t('compose.signature')}
              <select value={signatureId} onChange={(e) => setSignatureId((e.target as HTMLSelectElement).value)}>
                <option value="none">{t('compose.noSignature')}</option>
                {account?.signature && <option value="account">{t('compose.accountSignature')}</option>}
                {signatures.map((s) => (
                  <option key={s.id} value={s.id}>{s.name}</option>
                ))}
              </select>
            </label>
            {templates.length > 0 && (
              <label class="inline">
                {t('compose.template')}
                <select
                  value=""
                  onChange={(e) => {
                    applyTemplate((e.target as HTMLSelectElement).value);
                    (e.target as HTMLSelectElement).value = '';
                  }}
                >
                  <option value="">{t('compose.chooseTemplate')}</option>
                  {templates.map((x) => (
                    <option key={x.id} value={x.id}>{x.name}</option>
                  ))}
                </select>
              </label>
            )}
            <button type="button" class="ghost small" onClick={() => void attachByDialog()}>{t('compose.attach')}</button>
          </div>
          {account && (
            <ComposeProtection
              bridge={bridge}
              accountId={account.id}
              from={account.email}
              recipients={[...recipients.to, ...recipients.cc, ...recipients.bcc].map((a) => a.email)}
              value={protection}
              onChange={setProtection}
            />
          )}
          <div class="grow editor-wrap">
            <RichEditor
              id="compose-body"
              html={html}
              plain={plain}
              text={text}
              onHtml={setHtml}
              onText={setText}
              onImages={(files) => void addFiles(files, true)}
              editorRef={editorRef}
            />
            {signatureHtml() && !plain && (
              <div class="signature-preview" aria-label={t('compose.signature')} dangerouslySetInnerHTML={{ __html: signatureHtml() }} />
            )}
          </div>
          <ComposeAssist
            bridge={bridge}
            settings={settings}
            subject={subject}
            text={plain ? text : htmlToText(html)}
            onReplace={(next) => (plain ? setText(next) : setHtml(textToHtml(next)))}
          />
          {attachments.length > 0 && (
            <ul class="compose-attachments" aria-label={t('compose.attachments')}>
              {attachments.map((a, i) => (
                <li key={`${a.filename}-${i}`}>
                  <span>{a.filename}</span> <span class="muted">{formatSize(a.size)}</span>
                  <button type="button" class="chip-remove" aria-label={t('compose.removeAttachment', { name: a.filename })} onClick={() => setAttachments((list) => list.filter((_, j) => j !== i))}>
                    ×
                  </button>
                </li>
              ))}
            </ul>
          )}
          <p class="muted drop-hint">{t('compose.dropHere')}</p>
        </div>
      </fieldset>
      {problem && <p class="error" role="alert">{problem}</p>}
      <div class="actions">
        <span class="muted shortcuts">{t('compose.shortcuts')}</span>
        <button type="button" class="ghost" disabled={busy} onClick={requestClose} aria-keyshortcuts="Escape">{t('compose.discard')}</button>
        <button type="button" disabled={busy} onClick={() => setScheduleOpen(true)}>{t('compose.sendLater')}</button>
        <button type="button" class="primary" disabled={busy} aria-keyshortcuts="Control+Enter" onClick={() => void send()}>{t('compose.send')}</button>
      </div>
      {scheduleOpen && <ScheduleDialog onCancel={() => setScheduleOpen(false)} onSchedule={(d) => void schedule(d)} />}
      {noSubject && (
        <Dialog id="compose-no-subject" title={t('compose.noSubjectTitle')} onClose={() => setNoSubject(null)}>
          <p>{t('compose.noSubjectBody')}</p>
          <div class="actions">
            <button
              type="button"
              data-autofocus
              onClick={() => {
                setNoSubject(null);
                setScheduleOpen(false);
                // After the dialog has given the focus back.
                setTimeout(() => document.getElementById('compose-subject')?.focus(), 0);
              }}
            >
              {t('compose.addSubject')}
            </button>
            <button
              type="button"
              class="primary"
              onClick={() => {
                const go = noSubject;
                setNoSubject(null);
                go();
              }}
            >
              {t('compose.sendAnyway')}
            </button>
          </div>
        </Dialog>
      )}
      {confirmClose && (
        <Dialog id="compose-discard" title={t('compose.discardTitle')} onClose={() => setConfirmClose(false)}>
          <p>{t('compose.discardBody')}</p>
          <div class="actions">
            <button type="button" data-autofocus onClick={() => setConfirmClose(false)}>{t('compose.keepEditing')}</button>
            <button type="button" onClick={() => void close(false, true)}>{t('compose.keepDraft')}</button>
            <button type="button" class="danger" onClick={() => void close(true)}>{t('compose.discard')}</button>
          </div>
        </Dialog>
      )}
    </form>
  );
}

export function ScheduleDialog(props: { onCancel(): void; onSchedule(when: Date): void; now?: () => Date }) {
  const now = props.now ?? (() => new Date());
  const [value, setValue] = useState(() => localInputValue(new Date(now().getTime() + 60 * 60 * 1000)));
  const [error, setError] = useState('');
  const submit = () => {
    const when = new Date(value);
    if (!value || Number.isNaN(when.getTime())) setError(t('compose.scheduleInvalid'));
    else if (when.getTime() <= now().getTime()) setError(t('compose.schedulePast'));
    else props.onSchedule(when);
  };
  return (
    <Dialog id="compose-schedule" title={t('compose.scheduleTitle')} onClose={props.onCancel}>
      <label>
        {t('compose.scheduleAt')}
        <input
          type="datetime-local"
          data-autofocus
          value={value}
          min={localInputValue(now())}
          aria-invalid={error ? true : undefined}
          onInput={(e) => setValue((e.target as HTMLInputElement).value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              submit();
            }
          }}
        />
      </label>
      {error && <p class="error" role="alert">{error}</p>}
      <div class="actions">
        <button type="button" class="ghost" onClick={props.onCancel}>{t('compose.scheduleCancel')}</button>
        <button type="button" class="primary" onClick={submit}>{t('compose.schedule')}</button>
      </div>
    </Dialog>
  );
}
