// The parts of the composer's form: its head (title, draft line, the undo banner), the address
// fields, the options row (format, signature, template, files), the files attached, the footer
// with its buttons, and its dialogs. They show the composer's state and hand what the user does
// back as actions; what follows from them is the composer's.
import type { Ref } from 'preact';
import type { Bridge } from '../bridge/bridge';
import { t } from '../strings';
import { formatSize } from '../app/size';
import { Dialog } from '../accounts/Dialog';
import { RecipientField } from './RecipientField';
import type { ComposerAction, ComposerState, RecipientKind } from './composer-state';
import type { SendState } from './sending';
import { ScheduleDialog } from './ScheduleDialog';

type Dispatch = (action: ComposerAction) => void;

// A message is on its way: the form waits (the undo banner counts down).
export const sending = (s: SendState) => s.kind === 'queuing' || s.kind === 'held' || s.kind === 'undoing';

export function ComposerHead(props: { title: string; state: ComposerState; ownWindow: boolean; onUndo(): void }) {
  const { state } = props;
  const s = state.sendState;
  return (
    <>
      <div class="compose-head">
        <h2>{props.title}</h2>
        <span class="muted" aria-live="polite">{state.draftNote}</span>
      </div>
      {props.ownWindow && <p class="note" role="note">{t('compose.ownWindow')}</p>}
      {state.loadError && <p class="error" role="alert">{state.loadError}</p>}
      {sending(s) && (
        <div class="send-banner" role="status">
          <span>{s.kind === 'queuing' ? t('compose.sending') : t('compose.heldFor', { n: (s as { remaining: number }).remaining })}</span>
          {s.kind === 'held' && (
            <button type="button" class="primary" onClick={props.onUndo}>{t('compose.undo')}</button>
          )}
        </div>
      )}
    </>
  );
}

export function AddressFields(props: { bridge: Bridge; state: ComposerState; dispatch: Dispatch; firstField: Ref<HTMLInputElement> }) {
  const { state, dispatch } = props;
  const field = (kind: RecipientKind, label: string, ref?: Ref<HTMLInputElement>) => (
    <RecipientField
      bridge={props.bridge}
      id={`compose-${kind}`}
      label={label}
      value={state.recipients[kind]}
      text={state.typed[kind]}
      inputRef={ref as { current: HTMLInputElement | null } | undefined}
      onChange={(list) => dispatch({ type: 'recipients', kind, list })}
      onText={(text) => dispatch({ type: 'typed', kind, text })}
    />
  );
  return (
    <>
      <div class="recipient-row">
        <label for="compose-from" class="recipient-label">{t('compose.from')}</label>
        <select id="compose-from" value={state.accountId} onChange={(e) => dispatch({ type: 'account', id: (e.target as HTMLSelectElement).value })}>
          {(state.accounts ?? []).map((a) => (
            <option key={a.id} value={a.id}>{a.name ? `${a.name} <${a.email}>` : a.email}</option>
          ))}
        </select>
      </div>
      {field('to', t('compose.to'), props.firstField)}
      {!state.showCc && (
        <button type="button" class="ghost small" aria-expanded="false" onClick={() => dispatch({ type: 'show-cc' })}>{t('compose.showCcBcc')}</button>
      )}
      {state.showCc && field('cc', t('compose.cc'))}
      {state.showCc && field('bcc', t('compose.bcc'))}
      <div class="recipient-row">
        <label for="compose-subject" class="recipient-label">{t('compose.subject')}</label>
        <input id="compose-subject" type="text" value={state.subject} onInput={(e) => dispatch({ type: 'subject', text: (e.target as HTMLInputElement).value })} />
      </div>
    </>
  );
}

// Read tracking of this message, offered when the settings have it on with a server set.
export interface TrackingChoice {
  on: boolean;
  onChange(on: boolean): void;
}

export function ComposerOptions(props: { state: ComposerState; accountSignature: boolean; dispatch: Dispatch; onAttach(): void; tracking?: TrackingChoice }) {
  const { state, dispatch } = props;
  return (
    <div class="compose-options">
      <button type="button" class="ghost small" aria-pressed={state.plain} onClick={() => dispatch({ type: 'switch-format' })}>
        {state.plain ? t('compose.richText') : t('compose.plainText')}
      </button>
      <label class="inline">
        {t('compose.signature')}
        <select value={state.signatureId} onChange={(e) => dispatch({ type: 'signature', id: (e.target as HTMLSelectElement).value })}>
          <option value="none">{t('compose.noSignature')}</option>
          {props.accountSignature && <option value="account">{t('compose.accountSignature')}</option>}
          {state.signatures.map((s) => (
            <option key={s.id} value={s.id}>{s.name}</option>
          ))}
        </select>
      </label>
      {state.templates.length > 0 && (
        <label class="inline">
          {t('compose.template')}
          <select
            value=""
            onChange={(e) => {
              const tpl = state.templates.find((x) => x.id === (e.target as HTMLSelectElement).value);
              if (tpl) dispatch({ type: 'template', template: tpl });
              (e.target as HTMLSelectElement).value = '';
            }}
          >
            <option value="">{t('compose.chooseTemplate')}</option>
            {state.templates.map((x) => (
              <option key={x.id} value={x.id}>{x.name}</option>
            ))}
          </select>
        </label>
      )}
      <button type="button" class="ghost small" onClick={props.onAttach}>{t('compose.attach')}</button>
      {props.tracking && (
        // The pixel and the links live in the message's HTML: a plain-text message carries neither.
        <label class="inline">
          <input
            type="checkbox"
            checked={props.tracking.on && !state.plain}
            disabled={state.plain}
            aria-describedby={state.plain ? 'compose-track-plain' : undefined}
            onChange={(e) => props.tracking!.onChange((e.target as HTMLInputElement).checked)}
          />
          {t('compose.track')}
          {state.plain && <span id="compose-track-plain" class="muted">{t('compose.trackPlain')}</span>}
        </label>
      )}
    </div>
  );
}

export function AttachedFiles(props: { state: ComposerState; dispatch: Dispatch }) {
  const files = props.state.attachments;
  if (files.length === 0) return null;
  return (
    <ul class="compose-attachments" aria-label={t('compose.attachments')}>
      {files.map((a, i) => (
        <li key={`${a.filename}-${i}`}>
          <span>{a.filename}</span> <span class="muted">{formatSize(a.size)}</span>
          <button type="button" class="chip-remove" aria-label={t('compose.removeAttachment', { name: a.filename })} onClick={() => props.dispatch({ type: 'detach', index: i })}>
            ×
          </button>
        </li>
      ))}
    </ul>
  );
}

export function ComposerFooter(props: { state: ComposerState; onDiscard(): void; onSendLater(): void; onSend(): void }) {
  const busy = sending(props.state.sendState);
  return (
    <>
      {props.state.problem && <p class="error" role="alert">{props.state.problem}</p>}
      <div class="actions">
        <span class="muted shortcuts">{t('compose.shortcuts')}</span>
        <button type="button" class="ghost" disabled={busy} onClick={props.onDiscard} aria-keyshortcuts="Escape">{t('compose.discard')}</button>
        <button type="button" disabled={busy} onClick={props.onSendLater}>{t('compose.sendLater')}</button>
        <button type="button" class="primary" disabled={busy} aria-keyshortcuts="Control+Enter" onClick={props.onSend}>{t('compose.send')}</button>
      </div>
    </>
  );
}

export interface ComposerDialogsProps {
  state: ComposerState;
  dispatch: Dispatch;
  onSchedule(when: Date): void;
  // The message held for want of a subject may go as it is.
  onWithoutSubject(): void;
  // Closing after "Discard": kept as a draft, or deleted.
  onClose(remove: boolean): void;
}

export function ComposerDialogs(props: ComposerDialogsProps) {
  const { state, dispatch } = props;
  return (
    <>
      {state.scheduleOpen && <ScheduleDialog onCancel={() => dispatch({ type: 'schedule-open', open: false })} onSchedule={props.onSchedule} />}
      {state.heldForSubject && (
        <Dialog id="compose-no-subject" title={t('compose.noSubjectTitle')} onClose={() => dispatch({ type: 'hold-for-subject', held: null })}>
          <p>{t('compose.noSubjectBody')}</p>
          <div class="actions">
            <button
              type="button"
              data-autofocus
              onClick={() => {
                dispatch({ type: 'hold-for-subject', held: null });
                dispatch({ type: 'schedule-open', open: false });
                // After the dialog has given the focus back.
                setTimeout(() => document.getElementById('compose-subject')?.focus(), 0);
              }}
            >
              {t('compose.addSubject')}
            </button>
            <button type="button" class="primary" onClick={props.onWithoutSubject}>
              {t('compose.sendAnyway')}
            </button>
          </div>
        </Dialog>
      )}
      {state.confirmClose && (
        <Dialog id="compose-discard" title={t('compose.discardTitle')} onClose={() => dispatch({ type: 'confirm-close', open: false })}>
          <p>{t('compose.discardBody')}</p>
          <div class="actions">
            <button type="button" data-autofocus onClick={() => dispatch({ type: 'confirm-close', open: false })}>{t('compose.keepEditing')}</button>
            <button type="button" onClick={() => props.onClose(false)}>{t('compose.keepDraft')}</button>
            <button type="button" class="danger" onClick={() => props.onClose(true)}>{t('compose.discard')}</button>
          </div>
        </Dialog>
      )}
    </>
  );
}
