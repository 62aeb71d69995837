// Sending and scheduling the message being written: the recipients checked (what is still typed
// taken as addresses), a missing subject asked about first, the draft stored before a send so a
// failed one leaves it in Drafts; then what follows from the send's state (the undo banner, the
// composer closing once the message has gone, a failure said in the composer).
import type { Dispatch, MutableRef } from 'preact/hooks';
import { useEffect, useRef } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import { errorText } from '../bridge/bridge';
import type { Account, AppSettings } from '../api/types';
import type { SendEmailArgs } from '../api/compose-commands';
import { call } from '../api/commands';
import { t } from '../strings';
import { dateTime } from '../dates';
import { type ComposerAction, type ComposerState, type HeldForSubject, checkRecipients, draftContentOf, outgoingOf } from './composer-state';
import type { DraftSaver } from './drafts';
import type { UndoSend } from './sending';
import { reportOutcome } from './send-outcome';

export interface SendingParts {
  bridge: Bridge;
  settings: AppSettings;
  account: Account | null;
  // The message as the last render had it.
  now: MutableRef<ComposerState>;
  dispatch: Dispatch<ComposerAction>;
  saver: DraftSaver;
  sender: UndoSend;
  outgoing(): ReturnType<typeof outgoingOf>;
  close(remove: boolean): Promise<void>;
  announce(text: string, until?: 'shown' | 'replaced'): void;
  // Where the focus goes back after an undo.
  editorRef: MutableRef<HTMLElement | null>;
}

// `subjectChecked`: the user said it may go without a subject.
export function useSending(parts: SendingParts): { send(subjectChecked?: boolean): Promise<void>; schedule(when: Date, subjectChecked?: boolean): Promise<void> } {
  const { bridge, settings, account, now, dispatch, saver, sender, outgoing, close, announce, editorRef } = parts;
  // The events that tell how the last send went.
  const outcome = useRef<{ stop(): void; ended(): boolean } | null>(null);
  const sendState = now.current.sendState;

  // The account, the recipients taken as addresses (what was still typed too) and the subject;
  // none when a recipient is wrong, or when the subject is missing and the user is asked first
  // (`held` is what goes once they say it may).
  const readyToGo = (held: HeldForSubject, subjectChecked: boolean) => {
    if (!account) return null;
    const checked = checkRecipients(now.current);
    dispatch(checked);
    if (checked.problem !== null) return null;
    const subject = now.current.subject;
    if (!subjectChecked && !subject.trim()) {
      dispatch({ type: 'hold-for-subject', held });
      return null;
    }
    return { account, r: checked.recipients, subject };
  };

  const send = async (subjectChecked = false) => {
    const go = readyToGo({ kind: 'send' }, subjectChecked);
    if (!go) return;
    const { account, r, subject } = go;
    // The latest text is stored first, so a failed send leaves it in Drafts.
    saver.changed(draftContentOf(now.current, r));
    await saver.flush(false);
    const args: SendEmailArgs = { accountId: account.id, ...r, subject, ...outgoing() };
    outcome.current?.stop();
    outcome.current = reportOutcome(bridge, announce, subject);
    await sender.send(args, settings.undo_send_delay_seconds);
    if (sender.state.kind === 'failed') outcome.current.stop();
  };

  // What follows from the send's state: the banner counts down inside the composer; once the
  // message is gone the composer closes and its draft goes.
  useEffect(() => {
    const s = sendState;
    if (s.kind === 'gone') {
      // Until the send says how it went (a send that already did needs no line of its own).
      if (!outcome.current?.ended()) announce(t('compose.queued'), 'replaced');
      void close(true);
    } else if (s.kind === 'failed') {
      dispatch({ type: 'problem', text: t('compose.sendFailed', { text: errorText(s.error) }) });
    } else if (s.kind === 'undone') {
      announce(t('compose.undone'));
      editorRef.current?.focus();
    } else if (s.kind === 'undoFailed') {
      announce(t('compose.undoFailed', { text: errorText(s.error) }));
      void close(false);
    }
  }, [sendState]);

  const schedule = async (when: Date, subjectChecked = false) => {
    const go = readyToGo({ kind: 'schedule', when }, subjectChecked);
    if (!go) return;
    const { account, r, subject } = go;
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
    announce(t('compose.scheduled', { when: dateTime(when) }));
    await close(true);
  };

  return { send, schedule };
}
