// The draft of the message being written: saved as it changes (once it differs from what the
// composer started with), on the server too whenever the composer is left (closed from outside,
// "Keep as draft", the program ending), and gone once the message is sent. The composer comes
// back with it after a restart.
import type { Dispatch, MutableRef } from 'preact/hooks';
import { useEffect, useMemo, useRef } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import { errorText } from '../bridge/bridge';
import { rememberComposer } from '../app/place';
import { t } from '../strings';
import { type ComposerAction, type ComposerState, contentKeyOf, draftContentOf } from './composer-state';
import { useDraftKeeper } from './draft-keeper';
import { DraftSaver } from './drafts';
import type { ComposeRequest } from './request';
import type { UndoSend } from './sending';

// A message on its way (or held for its undo) leaves no draft behind.
const onItsWay = (sender: UndoSend) => ['queuing', 'held', 'undoing', 'gone'].includes(sender.state.kind);

export interface Draft {
  saver: DraftSaver;
  // Whether the message changed since it was ready, read at the moment of asking (a key pressed
  // right after typing comes before the save's effect).
  changedNow(): boolean;
  // Closes the composer: `remove` drops the draft; else `upload` stores what changed on the
  // server first.
  close(remove: boolean, upload?: boolean): Promise<void>;
}

// `now` holds the message as the last render had it.
export function useDraft(
  bridge: Bridge,
  request: ComposeRequest,
  state: ComposerState,
  now: MutableRef<ComposerState>,
  dispatch: Dispatch<ComposerAction>,
  sender: UndoSend,
  host: { announce(text: string): void; onClose(): void },
): Draft {
  // Set once the composer closes itself: nothing more is saved.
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
            if (!ok) host.announce(text);
          } else dispatch({ type: 'draft-note', text });
        },
        request.mode === 'draft' ? { id: request.emailId } : undefined,
      ),
    [],
  );
  // Closed from outside (the window's own Escape, another message or folder opened): what was
  // typed is kept as a draft on the server too, as "Keep as draft" keeps it.
  useEffect(
    () => () => {
      gone.current = true;
      sender.stop();
      if (closed.current) return;
      void (onItsWay(sender) ? saver.close(true) : saver.flush(true)).catch(() => undefined);
    },
    [],
  );

  // What the message held when it was ready: a draft is saved only once it differs.
  const baseline = useRef<string | null>(null);
  const changedNow = () => now.current.dirty || (baseline.current !== null && contentKeyOf(now.current) !== baseline.current);
  // Every change is a draft to save, once the typing pauses.
  useEffect(() => {
    if (state.loading || !state.accountId || closed.current) return;
    const key = contentKeyOf(state);
    if (baseline.current === null) {
      baseline.current = key;
      return;
    }
    if (key === baseline.current && !state.dirty) return;
    dispatch({ type: 'dirty' });
    saver.changed(draftContentOf(state));
  }, [state.recipients, state.typed, state.subject, state.html, state.text, state.plain, state.accountId, state.attachments, state.loading]);

  const close = async (remove: boolean, upload = false) => {
    closed.current = true;
    try {
      if (!remove && upload && changedNow()) {
        saver.changed(draftContentOf(now.current));
        await saver.flush(true);
      }
      await saver.close(remove);
    } catch (err) {
      host.announce(t('compose.draftFailed', { text: errorText(err) }));
    }
    host.onClose();
  };
  // Open at the program's end, the composer comes back with its draft at the next start.
  useEffect(() => {
    rememberComposer(saver.id);
    return () => rememberComposer(null);
  }, []);
  // The program ending keeps what was written, as leaving the composer does.
  useDraftKeeper(async () => {
    if (closed.current || onItsWay(sender)) return;
    if (changedNow()) saver.changed(draftContentOf(now.current));
    await saver.flush(true);
  });
  return { saver, changedNow, close };
}
