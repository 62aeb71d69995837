// A typed stand-in for the shell, for tests: handlers per command, recorded calls, and events
// pushed by the test.
import { Bridge, CallsOnTheirWay, CommandError, EventHandler, Listeners, Unlisten } from './bridge';
import type { EventName, Events } from '../api/events';
import type { CallName, Calls } from '../api/commands';

// A stand-in for one command: it takes the command's arguments and gives its result, as the
// command table types them (or throws, as the back end rejects). A command that answers nothing
// may be stood in for by a function that returns nothing.
type Answer<R> = R extends null ? R | void : R;
export type FakeHandler<K extends CallName = CallName> = (args: Calls[K]['args']) => Answer<Calls[K]['result']> | Promise<Answer<Calls[K]['result']>>;

export class FakeBridge implements Bridge {
  readonly calls: { command: string; args: Record<string, unknown> }[] = [];
  readonly emitted: { event: string; payload: unknown }[] = [];
  private handlers = new Map<string, (args: never) => unknown>();
  private listeners = new Listeners();

  // What firstSyncDelay answers (the shell's word on when the first sync starts).
  syncDelayMs: number | undefined = undefined;

  firstSyncDelay(): number | undefined {
    return this.syncDelayMs;
  }

  on<K extends CallName>(command: K, handler: FakeHandler<K>): this {
    this.handlers.set(command, handler);
    return this;
  }

  async invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
    // Arguments travel as JSON text; a round trip keeps the fake as strict as the shell.
    const sent = JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
    this.calls.push({ command, args: sent });
    const handler = this.handlers.get(command);
    if (!handler) throw new CommandError(command, `Command ${command} not found`);
    this.onTheirWay.started();
    try {
      const value = await (handler as (args: Record<string, unknown>) => unknown)(sent);
      return value === undefined ? null : JSON.parse(JSON.stringify(value));
    } catch (err) {
      if (err instanceof CommandError) throw err;
      throw new CommandError(command, err instanceof Error ? err.message : String(err));
    } finally {
      this.onTheirWay.ended();
    }
  }

  // As the shell's bridge: once no call is on its way.
  whenQuiet(cb: () => void): void {
    this.onTheirWay.whenNone(cb);
  }

  private onTheirWay = new CallsOnTheirWay();

  listen(event: string, handler: EventHandler): Unlisten {
    return this.listeners.add(event, handler);
  }

  emit(event: string, payload: unknown = null): void {
    this.emitted.push({ event, payload });
  }

  // An event as the back end sends it: its payload as the event table types it.
  push<E extends EventName>(event: E, payload: Events[E]): void {
    this.listeners.deliver(event, payload);
  }

  callsOf(command: string) {
    return this.calls.filter((c) => c.command === command);
  }
}
