// The reading pane: the header block, the security line, attachments, the body (HTML only in the
// sandboxed frame), remote images on request, the raw source, and the message's actions.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import { errorText, isCommandMissing } from '../bridge/bridge';
import { call, chooseSaveFile } from '../api/commands';
import type { Address, AppSettings, Email } from '../api/types';
import type { ComposeRequest } from '../compose/request';
import { EncryptedNotice, MessageSecurity, summarize, useDecryption, type DecryptionView } from '../security/MessageSecurity';
import { useStateFor } from '../use-state-for';
import { Isolated } from '../app/Isolated';
import { visibleBidi, withoutBidi } from '../bidi';
import { fileAttachments } from './attachments';
import { useMessageActions } from '../triage/MessageActions';
import { OverflowToolbar, newToolbarMemory, type ToolbarItem, type ToolbarMemory } from '../app/OverflowToolbar';
import { TrackingLine } from '../compose/tracking';
import { NotAvailable } from '../app/NotAvailable';
import { t } from '../strings';
import { formatSize } from '../app/size';
import type { OptimisticStore } from './optimistic';
import type { ReadAhead } from './read-ahead';
import { READ_BODY_BYTES, bounded, plainRendering, shownBody } from './shown-body';

export { plainRendering };
import type { MailActions } from './actions';
import { SafeMailFrame, sanitizeMail } from './SafeMailFrame';
import { inlineImages } from './mime';
import { dateTime, shortDate } from '../dates';
import type { SnoozeChoice } from '../triage/snooze';

export interface ReaderProps {
  bridge: Bridge;
  store: OptimisticStore;
  emailId: string | null;
  settings: AppSettings;
  saveSettings(next: AppSettings): Promise<void>;
  actions: MailActions;
  compose(request: ComposeRequest): void;
  onOpen(id: string): void;
  // Asks where to move the message (the window's move picker).
  onMove?(id: string): void;
  // The message left the view or changed through an area's action.
  onChanged(): void;
  announce(text: string): void;
  // Archive, delete and snooze as the window does them: the next message takes this one's place.
  // Without them the reader runs the actions itself and goes empty.
  remove?(what: 'archive' | 'delete', id: string): void;
  snooze?(id: string, choice: SnoozeChoice): Promise<string | null>;
  // Messages the window read before they were opened (the rows beside the open one).
  readAhead?: ReadAhead;
}

type Load =
  | { kind: 'loading' }
  | { kind: 'fetching'; email: Email }
  | { kind: 'ready'; email: Email; simplified: boolean }
  | { kind: 'missing'; command: string }
  | { kind: 'failed'; text: string; email?: Email };

// Which of the reader's controls keep their place in a short row, the most wanted first: answer,
// clear the message away, mark it; answering all and forwarding have their keys (a, f) and wait
// under More sooner than those.
const TOOLBAR_RANK: Record<string, number> = {
  reply: 0, edit: 0, sep: 1, archive: 2, delete: 3, read: 4, star: 5, snooze: 6, replyAll: 7, forward: 8, move: 9,
  unsubscribe: 10, source: 11, block: 12, category: 13, redownload: 14,
};

// Each address in its own direction, its direction controls shown (bidi.ts).
function AddressList(props: { list: Address[] }) {
  return (
    <>
      {props.list.map((a, i) => (
        <>
          {i > 0 && ', '}
          <Isolated text={a.name ? `${a.name} <${a.email}>` : a.email} />
        </>
      ))}
    </>
  );
}

export function Reader(props: ReaderProps) {
  const { bridge, store, emailId, readAhead } = props;
  // What was loaded, and for which message: until the effect below has answered for a message
  // newly opened, the pane shows it as read ahead (in the very render of the key that opened it)
  // or as loading.
  const [state, setState] = useState<{ id: string | null; load: Load }>({ id: null, load: { kind: 'loading' } });
  // Raised after the message was fetched again from the server, to read the stored copy anew.
  const [version, setVersion] = useState(0);
  const [, setTick] = useState(0);
  const rerender = () => setTick((n) => n + 1);
  useEffect(() => store.subscribe(rerender), [store]);

  const ahead = emailId && state.id !== emailId ? readAhead?.peek(emailId) : undefined;
  const load: Load = state.id === emailId ? state.load : ahead ? { kind: 'ready', email: ahead.email, simplified: ahead.simplified } : { kind: 'loading' };

  // The message as the back end has it now, asked for before the frame is painted; for one shown
  // as read ahead, after that frame (its answer would only delay the paint of what is shown).
  const openMessage = () => {
    if (!emailId) return undefined;
    let live = true;
    const show = (l: Load) => live && setState({ id: emailId, load: l });
    (async () => {
      const ticket = store.ticket();
      let e: Email;
      try {
        e = await call(bridge, 'get_email', { emailId, bodyLimit: READ_BODY_BYTES });
      } catch (err) {
        if (!live) return;
        // What was read ahead stays shown (held here: the read-ahead may let it go any time): it
        // is the message as it was a moment ago.
        if (ahead) {
          show({ kind: 'ready', email: ahead.email, simplified: ahead.simplified });
          return;
        }
        show(isCommandMissing(err) ? { kind: 'missing', command: 'get_email' } : { kind: 'failed', text: errorText(err) });
        return;
      }
      if (!live) return;
      store.setTruth([e], ticket);
      if (!store.show(e).email.flags.seen) props.actions.setRead([e.id], true);
      if (e.body_fetched) {
        if (!bounded(e)) {
          readAhead?.keep(e.id, { email: e, simplified: false, ticket });
          show({ kind: 'ready', email: e, simplified: false });
          return;
        }
        try {
          const shown = await shownBody(bridge, e);
          if (!live) return;
          readAhead?.keep(e.id, { ...shown, ticket });
          show({ kind: 'ready', ...shown });
        } catch (err) {
          // What was read ahead stays shown: it is the message as it was a moment ago.
          show(ahead ? { kind: 'ready', email: ahead.email, simplified: ahead.simplified } : { kind: 'failed', text: errorText(err), email: e });
        }
        return;
      }
      // Its body is on the server: whatever was read ahead of it is old.
      readAhead?.forget(e.id);
      show({ kind: 'fetching', email: e });
      try {
        const full = await call(bridge, 'fetch_email_body', { emailId });
        const shown = bounded(full) ? await shownBody(bridge, full) : { email: full, simplified: false };
        if (live) show({ kind: 'ready', ...shown });
      } catch (err) {
        if (live) show({ kind: 'failed', text: errorText(err), email: e });
      }
    })();
    return () => {
      live = false;
    };
  };
  const openedAhead = ahead !== undefined;
  useLayoutEffect(() => (openedAhead ? undefined : openMessage()), [emailId, bridge, version]);
  useEffect(() => (openedAhead ? openMessage() : undefined), [emailId, bridge, version]);

  // The message shown last: while the next one loads it stays in the page, hidden, so that the
  // next one takes its article and its mail frame instead of building new ones.
  const lastShown = useRef<{ email: Email; simplified: boolean } | null>(null);
  const redownloaded = (id: string) => {
    readAhead?.forget(id);
    setVersion((v) => v + 1);
  };

  // A message moved, archived or deleted from here leaves the pane with the list.
  if (!emailId || store.isRemoved(emailId)) {
    lastShown.current = null;
    return <p class="muted pad center">{t('reader.pick')}</p>;
  }
  if (load.kind === 'loading') {
    const last = lastShown.current;
    if (!last) return <p class="muted pad" aria-busy="true">…</p>;
    return (
      <>
        <div class="pad reading" hidden>
          <Message {...props} email={last.email} simplified={last.simplified} fetching={false} bodyError={null} onRedownloaded={() => redownloaded(last.email.id)} />
        </div>
        <p class="muted pad" aria-busy="true">…</p>
      </>
    );
  }
  if (load.kind === 'missing') return <div class="pad"><NotAvailable what={t('reader.what')} command={load.command} /></div>;
  if (load.kind === 'failed' && !load.email) return <p role="alert" class="error pad">{t('error.generic', { text: load.text })}</p>;
  const loaded = load.kind === 'failed' ? load.email! : load.email;
  // Its flags as the store now has them (a list read since, a change confirmed), not as they were
  // when the message was loaded.
  const truth = store.get(loaded.id);
  const base = truth && truth.flags !== loaded.flags ? { ...loaded, flags: truth.flags } : loaded;
  const email = store.show(base).email;
  const simplified = load.kind === 'ready' && load.simplified;
  lastShown.current = { email, simplified };
  return (
    <>
      <div class="pad reading">
        <Message {...props} email={email} simplified={simplified} fetching={load.kind === 'fetching'} bodyError={load.kind === 'failed' ? load.text : null} onRedownloaded={() => redownloaded(email.id)} />
      </div>
      {false}
    </>
  );
}

type MessageProps = ReaderProps & { email: Email; simplified: boolean; fetching: boolean; bodyError: string | null; onRedownloaded(): void };
type Source = null | { kind: 'loading' } | { kind: 'ready'; text: string } | { kind: 'failed'; text: string };
type ImageState = null | 'loading' | { failed: number; text: string };
const NO_IMAGES: Readonly<Record<string, string>> = Object.freeze({});

// One article for every message opened, so that its mail frame stays and only its document is
// swapped: a new frame per message costs the frame's own set-up and a paint of the whole pane.
// What belongs to one message is held for it (useStateFor), or lives in MessageHead, which is
// made anew for each message.
function Message(props: MessageProps) {
  const { bridge, email: e, settings } = props;
  const [source, setSource] = useStateFor<Source>(e.id, null);
  const [images, setImages] = useStateFor<Readonly<Record<string, string>>>(e.id, NO_IMAGES);
  const [imageState, setImageState] = useStateFor<ImageState>(e.id, null);
  const toolbar = useRef<ToolbarMemory>(null!);
  toolbar.current ??= newToolbarMemory();

  const html = e.body_html;
  // Parsed once for the frame and its remote images; again only once images are fetched.
  const bare = useMemo(() => (html ? sanitizeMail(html) : null), [html]);
  const remote = bare?.remoteImages ?? [];
  const clean = useMemo(() => (html && Object.keys(images).length > 0 ? sanitizeMail(html, images).html : bare?.html), [bare, images]);
  const trusted = settings.trusted_image_senders.some((s) => s.toLowerCase() === e.from.email.toLowerCase());
  const missingImages = remote.filter((u) => !(u in images));

  const loadImages = async () => {
    setImageState('loading');
    const got: Record<string, string> = {};
    let failed = 0;
    let lastError = '';
    await Promise.all(
      remote.map(async (url) => {
        try {
          got[url] = (await call(bridge, 'fetch_remote_image', { url })).data_uri;
        } catch (err) {
          failed++;
          lastError = errorText(err);
        }
      }),
    );
    setImages((prev) => ({ ...prev, ...got }));
    setImageState(failed ? { failed, text: lastError } : null);
  };

  // Remote images load by themselves only when the settings say so.
  useEffect(() => {
    if (remote.length > 0 && (settings.load_external_images || trusted)) loadImages();
  }, [e.id, html, settings.load_external_images, trusted]);

  // Images the message carries itself (cid: links) come from its source; they are not remote.
  useEffect(() => {
    const links = html ? [...new Set([...html.matchAll(/cid:[^"'\s)>]+/gi)].map((m) => m[0]))] : [];
    if (links.length === 0 || !e.attachments.some((a) => a.content_id)) return;
    let live = true;
    call(bridge, 'fetch_email_raw_source', { emailId: e.id }).then(
      (raw) => live && setImages((prev) => ({ ...prev, ...inlineImages(raw, links) })),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [e.id, html]);

  const alwaysForSender = async () => {
    try {
      await props.saveSettings({ ...settings, trusted_image_senders: [...settings.trusted_image_senders, e.from.email] });
    } catch (err) {
      setImageState({ failed: remote.length, text: errorText(err) });
      return;
    }
    loadImages();
  };

  const showSource = async () => {
    if (source) {
      setSource(null);
      return;
    }
    setSource({ kind: 'loading' });
    try {
      setSource({ kind: 'ready', text: await call(bridge, 'fetch_email_raw_source', { emailId: e.id }) });
    } catch (err) {
      setSource({ kind: 'failed', text: errorText(err) });
    }
  };

  const decryption = useDecryption(bridge, e);
  const encrypted = summarize((e as unknown as { encryption?: unknown }).encryption).encrypted;
  const decrypted = decryption.decryption.state === 'done' ? decryption.decryption.body : null;

  return (
    <article aria-label={visibleBidi(e.subject) || t('mail.noSubject')} data-email-id={e.id}>
      <MessageHead key={e.id} {...props} decryption={decryption} encrypted={encrypted} source={source !== null} showSource={showSource} toolbarMemory={toolbar.current} />
      {source ? (
        source.kind === 'loading' ? <p class="muted" aria-busy="true">…</p>
        : source.kind === 'failed' ? <p role="alert" class="error">{t('error.generic', { text: source.text })}</p>
        : <pre class="mail-source" aria-label={t('mail.sourceLabel')} tabIndex={0}>{source.text}</pre>
      ) : (
        <>
          {missingImages.length > 0 && (
            <div class="remote-banner" role="region" aria-label={t('mail.remoteBlocked')}>
              <span>{imageState === 'loading' ? t('mail.loadingImages') : t('mail.remoteBlocked')}</span>
              <button type="button" class="ghost small" disabled={imageState === 'loading'} onClick={loadImages}>{t('mail.loadImages')}</button>
              {!trusted && <button type="button" class="ghost small" disabled={imageState === 'loading'} onClick={alwaysForSender}>{t('mail.alwaysSender', { email: e.from.email })}</button>}
              {imageState && imageState !== 'loading' && <p role="alert" class="error">{t('mail.imagesFailed', { n: imageState.failed, text: imageState.text })}</p>}
            </div>
          )}
          {props.fetching ? (
            <p class="muted" aria-busy="true">{t('mail.loadingBody')}</p>
          ) : props.bodyError ? (
            <p role="alert" class="error">{t('error.generic', { text: props.bodyError })}</p>
          ) : encrypted ? (
            // Its stored parts are its encryption; what it says is inside.
            decrypted ? (
              <div class="decrypted" aria-label={t('security.reader.decryptedLabel')} role="region">
                {decrypted.simplified && <p role="note" class="muted">{t('reader.simplified')}</p>}
                <MailBody text={decrypted.body_text} html={decrypted.body_html} title={t('security.reader.decryptedLabel')} empty={t('security.reader.emptyBody')} fontSize={props.settings.font_size} />
              </div>
            ) : (
              <EncryptedNotice email={e} view={decryption} />
            )
          ) : (
            <>
              {props.simplified && <p role="note" class="muted">{t('reader.simplified')}</p>}
              <MailBody text={e.body_text} html={html} clean={clean} title={e.subject || t('mail.noSubject')} empty={t('reader.noBody')} images={images} fontSize={props.settings.font_size} />
            </>
          )}
        </>
      )}
    </article>
  );
}

// The message's toolbar, header, conversation and attachments: made for each message.
function MessageHead(props: MessageProps & { decryption: DecryptionView; encrypted: boolean; source: boolean; showSource(): void; toolbarMemory: ToolbarMemory }) {
  const { bridge, email: e, encrypted } = props;
  const [fileError, setFileError] = useState<string | null>(null);
  const [fileNote, setFileNote] = useState<string | null>(null);
  const [thread, setThread] = useState<Email[]>([]);

  useEffect(() => {
    if (!props.settings.enable_thread_view || !e.message_id) return;
    let live = true;
    call(bridge, 'list_thread', { messageIds: [e.message_id] }).then(
      (list) => live && setThread(list),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [e.id, props.settings.enable_thread_view]);

  const save = async (index: number) => {
    const a = e.attachments[index];
    setFileError(null);
    setFileNote(null);
    try {
      // The proposal is the bare name: a folder in the mail's name must not pick where the dialog
      // opens, and a direction control must not make it read as another type of file.
      const proposed = withoutBidi(a.filename).split(/[/\\:]/).pop() || 'unnamed';
      const path = await chooseSaveFile(bridge, { title: t('mail.saveAttachment'), defaultPath: proposed });
      if (!path) return;
      await call(bridge, 'download_attachment', { emailId: e.id, attachmentIndex: index, savePath: path });
      props.announce(t('mail.saved', { name: visibleBidi(a.filename) }));
    } catch (err) {
      setFileError(errorText(err));
    }
  };

  // The back end fetches, writes and opens it: however large, nothing of it comes to the page.
  const open = async (index: number) => {
    const a = e.attachments[index];
    setFileError(null);
    setFileNote(t('mail.opening', { name: visibleBidi(a.filename) }));
    try {
      const opened = await call(bridge, 'open_attachment', { emailId: e.id, attachmentIndex: index });
      setFileNote(opened.opened ? null : t('mail.shownInFolder', { name: visibleBidi(a.filename) }));
    } catch (err) {
      setFileNote(null);
      setFileError(errorText(err));
    }
  };

  const [redownload, setRedownload] = useState<null | 'busy' | { error: string }>(null);
  const downloadAgain = async () => {
    setRedownload('busy');
    try {
      await call(bridge, 'resync_emails', { emailIds: [e.id], full: true });
      setRedownload(null);
      props.announce(t('mail.redownloaded'));
      props.onRedownloaded();
    } catch (err) {
      setRedownload({ error: errorText(err) });
    }
  };

  const act = (what: 'archive' | 'delete') => async () => {
    if (props.remove) {
      props.remove(what, e.id);
      return;
    }
    const failure = await (what === 'archive' ? props.actions.archive([e.id]) : props.actions.remove([e.id]));
    if (failure === null) props.announce(t(what === 'archive' ? 'mail.archived' : 'mail.deleted', { n: 1 }));
  };

  const files = encrypted ? [] : fileAttachments(e);

  const triage = useMessageActions({ bridge, email: e, onChanged: props.onChanged, announce: props.announce, snooze: props.snooze ? (c) => props.snooze!(e.id, c) : undefined });
  const button = (key: string, label: string, run: () => void, extra: { shortcut?: string; danger?: boolean; pressed?: boolean; popup?: 'dialog'; disabled?: boolean } = {}): ToolbarItem => ({
    key,
    node: (
      <button
        type="button"
        class={extra.danger ? 'ghost danger' : 'ghost'}
        aria-keyshortcuts={extra.shortcut}
        aria-pressed={extra.pressed}
        aria-haspopup={extra.popup}
        disabled={extra.disabled}
        onClick={run}
      >
        {label}
      </button>
    ),
    menu: { label, onSelect: run, danger: extra.danger, disabled: extra.disabled },
  });
  // In the order they stand; RANK says which stay when the row is short.
  const toolbar: ToolbarItem[] = [
    ...(e.flags.draft
      ? // A draft is not answered: it is written on.
        [button('edit', t('mail.editDraft'), () => props.compose({ mode: 'draft', emailId: e.id }))]
      : [
          button('reply', t('mail.reply'), () => props.compose({ mode: 'reply', emailId: e.id }), { shortcut: 'r' }),
          button('replyAll', t('mail.replyAll'), () => props.compose({ mode: 'replyAll', emailId: e.id }), { shortcut: 'a' }),
          button('forward', t('mail.forward'), () => props.compose({ mode: 'forward', emailId: e.id }), { shortcut: 'f' }),
        ]),
    { key: 'sep', node: <span class="sep" />, menu: null },
    button('archive', t('mail.archive'), act('archive'), { shortcut: 'e' }),
    button('delete', t('mail.delete'), act('delete'), { shortcut: '#', danger: true }),
    button('read', e.flags.seen ? t('mail.markUnread') : t('mail.markRead'), () => void props.actions.setRead([e.id], !e.flags.seen), { shortcut: 'u' }),
    // A toggle: its name stays, its look and its pressed state say whether the message is starred.
    {
      key: 'star',
      node: (
        <button type="button" class={e.flags.starred ? 'ghost toggle on' : 'ghost toggle'} aria-label={t('mail.star')} aria-keyshortcuts="s" aria-pressed={e.flags.starred} onClick={() => void props.actions.setStarred([e.id], !e.flags.starred)}>
          <span aria-hidden="true" class="star-glyph">{e.flags.starred ? '★' : '☆'}</span> {t('mail.star')}
        </button>
      ),
      menu: { label: e.flags.starred ? t('mail.unstar') : t('mail.star'), onSelect: () => void props.actions.setStarred([e.id], !e.flags.starred) },
    },
    ...(props.onMove ? [button('move', t('mail.moveTo'), () => props.onMove!(e.id), { shortcut: 'v', popup: 'dialog' })] : []),
    ...triage.items,
    button('source', props.source ? t('mail.hideSource') : t('mail.source'), props.showSource, { pressed: props.source }),
    button('redownload', t('mail.redownload'), downloadAgain, { disabled: redownload === 'busy' }),
  ].map((item, i) => ({ ...item, rank: TOOLBAR_RANK[item.key] ?? 100 + i }));

  return (
    <>
      <OverflowToolbar label={t('mail.toolbar')} class="reader-toolbar" items={toolbar} memory={props.toolbarMemory} />
      {triage.after}
      {redownload && redownload !== 'busy' && <p role="alert" class="error">{t('mail.redownloadFailed', { text: redownload.error })}</p>}
      <header class="mail-header">
        <h1><Isolated text={e.subject || t('mail.noSubject')} /></h1>
        <dl>
          <dt>{t('reader.from')}</dt><dd><AddressList list={[e.from]} /></dd>
          <dt>{t('reader.to')}</dt><dd><AddressList list={e.to} /></dd>
          {e.cc.length > 0 && (<><dt>{t('reader.cc')}</dt><dd><AddressList list={e.cc} /></dd></>)}
          <dt>{t('reader.date')}</dt><dd><time dateTime={e.date}>{dateTime(e.date)}</time></dd>
        </dl>
        <MessageSecurity email={e} view={props.decryption} />
        <TrackingLine bridge={bridge} messageId={e.message_id} />
      </header>
      {thread.length > 1 && (
        <nav class="thread" aria-label={t('mail.conversation')}>
          <h2>{t('mail.threadOf', { n: thread.length })}</h2>
          <ol>
            {thread.map((m) => (
              <li key={m.id}>
                <button type="button" class={m.id === e.id ? 'thread-item current' : 'thread-item'} aria-current={m.id === e.id ? 'true' : undefined} data-email-id={m.id} onClick={() => props.onOpen(m.id)}>
                  <span class="from"><Isolated text={m.from.name || m.from.email} /></span> <time dateTime={m.date}>{shortDate(m.date)}</time>
                </button>
              </li>
            ))}
          </ol>
        </nav>
      )}
      {files.length > 0 && (
        <ul class="attachments" aria-label={t('reader.attachments')}>
          {files.map(({ attachment: a, index: i }) => (
            <li key={i}>
              <span class="file"><Isolated text={a.filename} /></span> <span class="muted">({formatSize(a.size_bytes)})</span>
              <button type="button" class="ghost small" aria-label={t('mail.download', { name: visibleBidi(a.filename) })} onClick={() => save(i)}>⤓</button>
              <button type="button" class="ghost small" aria-label={t('mail.open', { name: visibleBidi(a.filename) })} onClick={() => open(i)}>↗</button>
            </li>
          ))}
        </ul>
      )}
      {fileNote && <p role="status" class="muted">{fileNote}</p>}
      {fileError && <p role="alert" class="error">{fileError}</p>}
    </>
  );
}

// A body as it is shown: HTML in the sandboxed frame, the back end's rendering of plain text as
// the text it is.
function MailBody(props: { text: string | null; html: string | null; clean?: string; title: string; empty: string; images?: Record<string, string>; fontSize: number }) {
  if (props.html && !plainRendering({ body_text: props.text, body_html: props.html }))
    return <SafeMailFrame html={props.html} clean={props.clean} title={props.title} images={props.images} fontSize={props.fontSize} />;
  if (props.text) return <pre class="mail-text">{props.text}</pre>;
  return <p class="muted">{props.empty}</p>;
}
