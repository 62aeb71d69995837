// The one way the page talks to the back end: named commands with JSON arguments, and named
// events in both directions.

export type Unlisten = () => void;
export type EventHandler = (payload: unknown) => void;

export interface Bridge {
  // Resolves with the command's result (parsed JSON; null when it returns nothing) or rejects
  // with a CommandError carrying the back end's text.
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: EventHandler): Unlisten;
  // Sends an event to the back end ("app-ready", "app-settled").
  emit(event: string, payload?: unknown): void;
  // Calls `cb` once no command call is on its way (at once when none is).
  whenQuiet?(cb: () => void): void;
  // The answer the shell put into the page for one of the opening's first calls (no arguments),
  // taken once; undefined when there is none.
  early?(command: string): { ok: true; value: unknown } | { ok: false; error: unknown } | undefined;
  // The same for a call with arguments (the inbox's first page and size), when the shell asked
  // with arguments equal to these.
  earlyCall?(command: string, args: Record<string, unknown>): { ok: true; value: unknown } | undefined;
  // How long after "app-ready" the back end starts its first sync (ms), as the shell said at
  // start (0: at once, as soon as the page has settled); undefined when it did not say (no sync
  // starts, or the page was loaded again).
  firstSyncDelay?(): number | undefined;
  // The database the back end found damaged or emptied at start and left untouched, as the
  // shell said; undefined when it opened it as usual.
  databaseProblem?(): DatabaseProblem | undefined;
}

// What the start found of the database file instead of mail: SQLite's words for a damaged one.
export interface DatabaseProblem {
  kind: 'damaged' | 'emptied';
  path: string;
  damage: string;
}

// JSON text of a value with every object's keys in order: equal arguments give equal texts,
// whatever order they were built in.
export function canonicalJson(value: unknown): string {
  return JSON.stringify(value, (_key, v: unknown) =>
    v !== null && typeof v === 'object' && !Array.isArray(v)
      ? Object.fromEntries(Object.entries(v as Record<string, unknown>).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)))
      : v,
  );
}

// The calls on their way, and who waits for there to be none (Bridge.whenQuiet).
export class CallsOnTheirWay {
  private count = 0;
  private waiting: (() => void)[] = [];

  started(): void {
    this.count++;
  }

  // Those waiting are told in a task of their own, once the callers' continuations have run: a
  // call one of them makes on the answer keeps it from being quiet.
  ended(): void {
    if (--this.count === 0 && this.waiting.length > 0) setTimeout(() => this.tell(), 0);
  }

  whenNone(cb: () => void): void {
    this.waiting.push(cb);
    this.tell();
  }

  private tell(): void {
    if (this.count === 0) for (const cb of this.waiting.splice(0)) cb();
  }
}

const NOT_FOUND = /^Command (.+) not found$/;

export class CommandError extends Error {
  readonly command: string;
  readonly text: string;

  constructor(command: string, text: string) {
    super(text);
    this.name = 'CommandError';
    this.command = command;
    this.text = text;
  }

  // True when the back end has no command of this name yet.
  get notFound(): boolean {
    const m = NOT_FOUND.exec(this.text);
    return m !== null && m[1] === this.command;
  }
}

export function isCommandMissing(err: unknown): boolean {
  return err instanceof CommandError && err.notFound;
}

export function errorText(err: unknown): string {
  if (err instanceof CommandError) return err.text;
  if (err instanceof Error) return err.message;
  return String(err);
}

// Listener registry shared by the real bridge and the test fake.
export class Listeners {
  private byName = new Map<string, Set<EventHandler>>();

  add(event: string, handler: EventHandler): Unlisten {
    let set = this.byName.get(event);
    if (!set) {
      set = new Set();
      this.byName.set(event, set);
    }
    set.add(handler);
    return () => {
      set!.delete(handler);
    };
  }

  deliver(event: string, payload: unknown): void {
    const set = this.byName.get(event);
    if (!set) return;
    for (const handler of [...set]) {
      try {
        handler(payload);
      } catch (err) {
        console.error(`listener for ${event} failed`, err);
      }
    }
  }
}
