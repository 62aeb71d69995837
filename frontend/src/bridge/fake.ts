// A typed stand-in for the shell, for tests: handlers per command, recorded calls, and events
// pushed by the test.
import { Bridge, CommandError, EventHandler, Listeners, Unlisten } from './bridge';
import type { EventName, Events } from '../api/events';

export type FakeHandler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export class FakeBridge implements Bridge {
  readonly calls: { command: string; args: Record<string, unknown> }[] = [];
  readonly emitted: { event: string; payload: unknown }[] = [];
  private handlers = new Map<string, FakeHandler>();
  private listeners = new Listeners();

  // What firstSyncDelay answers (the shell's word on when the first sync starts).
  syncDelayMs: number | undefined = undefined;

  firstSyncDelay(): number | undefined {
    return this.syncDelayMs;
  }

  on(command: string, handler: FakeHandler): this {
    this.handlers.set(command, handler);
    return this;
  }

  async invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
    // Arguments travel as JSON text; a round trip keeps the fake as strict as the shell.
    const sent = JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
    this.calls.push({ command, args: sent });
    const handler = this.handlers.get(command);
    if (!handler) throw new CommandError(command, `Command ${command} not found`);
    try {
      const value = await handler(sent);
      return value === undefined ? null : JSON.parse(JSON.stringify(value));
    } catch (err) {
      if (err instanceof CommandError) throw err;
      throw new CommandError(command, err instanceof Error ? err.message : String(err));
    }
  }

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
