// The pane beside the list: the composer while one is open, else the selection when several
// messages are selected, else the open message, else a word on how to open one.
import type { Bridge } from '../bridge/bridge';
import type { AppSettings } from '../api/types';
import type { ComposeRequest } from '../compose/request';
import type { OptimisticStore } from '../mail/optimistic';
import type { ReadAhead } from '../mail/read-ahead';
import type { MailActions } from '../mail/actions';
import type { SnoozeChoice } from '../triage/snooze';
import { SelectionPane, type SelectionActions } from '../mail/SelectionPane';
import { t } from '../strings';
import { lazyPart } from './lazy';
import type { AnnounceUntil } from './announce';

// Loaded when first shown (or in the background after the start): the first paint needs neither.
const ComposeHost = lazyPart(() => import('../compose/ComposeHost').then((m) => m.ComposeHost));
const Reader = lazyPart(() => import('../mail/Reader').then((m) => m.Reader));

export interface ReaderPaneProps {
  bridge: Bridge;
  settings: AppSettings;
  saveSettings(next: AppSettings): Promise<void>;
  store: OptimisticStore;
  actions: MailActions;
  composing: ComposeRequest | null;
  selected: string[];
  selection: SelectionActions;
  openEmail: string | null;
  readAhead?: ReadAhead;
  compose(request: ComposeRequest): void;
  // The composer of this request has closed itself.
  onComposerClosed(request: ComposeRequest): void;
  onOpen(id: string): void;
  onMove(id: string): void;
  remove(what: 'archive' | 'delete', id: string): void;
  snooze(id: string, choice: SnoozeChoice): Promise<string | null>;
  // Something of the message changed through another area's action.
  onChanged(): void;
  announce(text: string, until?: AnnounceUntil): void;
}

export function ReaderPane(props: ReaderPaneProps) {
  const { composing, store } = props;
  return (
    <main class="reader" aria-label={t('reader.label')}>
      {composing ? (
        <ComposeHost bridge={props.bridge} settings={props.settings} request={composing} onClose={() => props.onComposerClosed(composing)} announce={props.announce} />
      ) : props.selected.length > 1 ? (
        <SelectionPane
          count={props.selected.length}
          emails={props.selected.map((id) => store.get(id)).filter((e) => e !== undefined).map((e) => store.show(e).email)}
          actions={props.selection}
        />
      ) : !props.openEmail ? (
        // The reader's own empty state, without waiting for its chunk.
        <p class="muted pad center">{t('reader.pick')}</p>
      ) : (
        <Reader
          bridge={props.bridge}
          store={store}
          emailId={props.openEmail}
          readAhead={props.readAhead}
          settings={props.settings}
          saveSettings={props.saveSettings}
          actions={props.actions}
          compose={props.compose}
          onOpen={props.onOpen}
          onMove={props.onMove}
          remove={props.remove}
          snooze={props.snooze}
          onChanged={props.onChanged}
          announce={props.announce}
        />
      )}
    </main>
  );
}
