// Send with undo: the back end holds the message for the delay; until the countdown ends the
// user can take it back.
import type { Bridge } from '../bridge/bridge';
import { call } from '../api/commands';
import type { SendEmailArgs } from '../api/compose-commands';

export type SendState =
  | { kind: 'idle' }
  | { kind: 'queuing' }
  | { kind: 'held'; id: string; remaining: number }
  | { kind: 'undoing'; id: string; remaining: number }
  // The delay ran out (or there was none): the message is on its way.
  | { kind: 'gone' }
  | { kind: 'undone' }
  | { kind: 'failed'; error: unknown }
  // Taking it back failed: it may still go out, so it is not offered for sending again.
  | { kind: 'undoFailed'; error: unknown };

export class UndoSend {
  state: SendState = { kind: 'idle' };
  private ticker: ReturnType<typeof setInterval> | null = null;

  constructor(
    private bridge: Bridge,
    private onState: (s: SendState) => void,
  ) {}

  private set(s: SendState) {
    this.state = s;
    this.onState(s);
  }

  async send(args: SendEmailArgs, delaySeconds: number): Promise<void> {
    if (this.state.kind !== 'idle' && this.state.kind !== 'undone' && this.state.kind !== 'failed') return;
    this.set({ kind: 'queuing' });
    let id: string;
    try {
      id = await call(this.bridge, 'send_email_with_delay', { args });
    } catch (err) {
      this.set({ kind: 'failed', error: err });
      return;
    }
    const seconds = Math.max(0, Math.floor(delaySeconds));
    if (!id || seconds === 0) {
      this.set({ kind: 'gone' });
      return;
    }
    const due = Date.now() + seconds * 1000;
    this.set({ kind: 'held', id, remaining: seconds });
    this.ticker = setInterval(() => {
      const s = this.state;
      if (s.kind !== 'held') return;
      const remaining = Math.max(0, Math.ceil((due - Date.now()) / 1000));
      if (remaining === 0) {
        this.stop();
        this.set({ kind: 'gone' });
      } else if (remaining !== s.remaining) this.set({ ...s, remaining });
    }, 250);
  }

  // True when the message was taken back. After the countdown nothing is asked of the back end.
  async undo(): Promise<boolean> {
    const s = this.state;
    if (s.kind !== 'held') return false;
    this.stop();
    this.set({ kind: 'undoing', id: s.id, remaining: s.remaining });
    try {
      const cancelled = await call(this.bridge, 'cancel_pending_send', { id: s.id });
      this.set(cancelled ? { kind: 'undone' } : { kind: 'gone' });
      return cancelled;
    } catch (err) {
      // The back end could not say: the message may still go, so it is not offered as undone.
      this.set({ kind: 'undoFailed', error: err });
      return false;
    }
  }

  stop(): void {
    if (this.ticker) clearInterval(this.ticker);
    this.ticker = null;
  }
}
