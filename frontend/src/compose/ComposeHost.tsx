// The composer as the mail view shows it (in the pane, or in its own window when
// `compose_in_new_window` is on). Its message is one value (composer-state.ts) changed by one
// reducer; its form is made of the parts in ComposerParts.tsx; what it starts from is read by
// composer-loading.ts and its draft kept by composer-draft.ts. Here it sends, schedules, takes
// files and closes.
import { useEffect, useMemo, useReducer, useRef, useState } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import type { AppSettings } from '../api/types';
import type { ComposeRequest } from './request';
import { t } from '../strings';
import { ComposeAssist } from '../ai/ComposeAssist';
import { ComposeProtection } from '../security/ComposeProtection';
import { RichEditor, caretToStart } from './RichEditor';
import { htmlToText, textToHtml } from './sanitize';
import { UndoSend } from './sending';
import { composerReducer, initialComposer, outgoingOf, signatureHtmlOf } from './composer-state';
import { useAccountSignatures, useComposerStart } from './composer-loading';
import { useDraft } from './composer-draft';
import { attachByDialog, takeFiles } from './composer-files';
import { useSending } from './composer-sending';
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

  const sender = useMemo(() => new UndoSend(bridge, (s) => dispatch({ type: 'send-state', state: s })), []);
  const { saver, changedNow, close } = useDraft(bridge, request, state, now, dispatch, sender, props);
  const account = accounts?.find((a) => a.id === accountId) ?? null;

  useComposerStart(bridge, settings, request, dispatch, saver);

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

  useAccountSignatures(bridge, accountId, accounts, account, dispatch);

  const outgoing = () => outgoingOf(now.current, account, trackingOffered && tracked.current);

  const requestClose = () => {
    if (sending(now.current.sendState)) return;
    if (changedNow()) dispatch({ type: 'confirm-close', open: true });
    else void close(false);
  };

  const { send, schedule } = useSending({ bridge, settings, account, now, dispatch, saver, sender, outgoing, close, announce: props.announce, editorRef });

  const addFiles = (files: File[], inline: boolean) => takeFiles(files, inline, () => ({ plain: now.current.plain, editor: editorRef.current }), dispatch);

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
            onAttach={() => void attachByDialog(bridge, dispatch)}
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
