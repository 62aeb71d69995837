// The bridge over the desktop shell's script-message handlers.
import { Bridge, CallsOnTheirWay, canonicalJson, CommandError, DatabaseProblem, EventHandler, Listeners, Unlisten } from './bridge';

interface InvokeHandler {
  postMessage(message: { cmd: string; args: string; key?: string }): Promise<string>;
}
interface EventPort {
  postMessage(message: { event: string; payload: string; key?: string }): void;
}
interface ShellWindow {
  webkit?: { messageHandlers?: { invoke?: InvokeHandler; event?: EventPort } };
  // Given by the shell to this page's top frame alone: the shell answers only messages that
  // carry it, so a frame inside the page (a mail's) cannot call the back end.
  __wrenfoldBridgeKey?: unknown;
  __wrenfoldEvent?: (name: string, payloadJson: string) => void;
  // Answer envelopes of the opening's first calls, put there by the shell before this script ran.
  __wrenfoldOpening?: Record<string, unknown>;
  // The same for calls with arguments: [command, arguments' JSON text, answer envelope].
  __wrenfoldOpeningCalls?: unknown[];
  // What the shell said of the start: how long after "app-ready" the sync begins (0: as soon as
  // the page has settled).
  __wrenfoldStart?: { syncDelayMs?: unknown; databaseProblem?: unknown };
}

// The shell answers every call with an envelope: {"ok":true,"value":...} or
// {"ok":false,"error":"text"}.
export function decodeAnswer(command: string, answer: unknown): unknown {
  if (typeof answer !== 'string') {
    throw new CommandError(command, `The shell gave no answer text for ${command}`);
  }
  let parsed: { ok?: unknown; value?: unknown; error?: unknown };
  try {
    parsed = JSON.parse(answer);
  } catch {
    throw new CommandError(command, `The shell's answer for ${command} is not JSON`);
  }
  if (parsed.ok === true) return parsed.value ?? null;
  throw new CommandError(command, typeof parsed.error === 'string' ? parsed.error : 'Unknown error');
}

export class WebKitBridge implements Bridge {
  private listeners = new Listeners();
  private onTheirWay = new CallsOnTheirWay();

  constructor(private readonly win: ShellWindow) {
    // The shell delivers events by calling this with the event name and the payload's JSON text.
    win.__wrenfoldEvent = (name: string, payloadJson: string) => {
      let payload: unknown = null;
      try {
        payload = JSON.parse(payloadJson);
      } catch {
        console.error(`event ${name} carried a payload that is not JSON`);
        return;
      }
      this.listeners.deliver(name, payload);
    };
  }

  static available(win: ShellWindow): boolean {
    return typeof win.webkit?.messageHandlers?.invoke?.postMessage === 'function';
  }

  async invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
    const handler = this.win.webkit?.messageHandlers?.invoke;
    if (!handler) throw new CommandError(command, 'Not running inside the Wrenfold shell');
    let answer: unknown;
    this.onTheirWay.started();
    try {
      answer = await handler.postMessage({ cmd: command, args: JSON.stringify(args), ...this.key() });
    } catch (err) {
      throw new CommandError(command, err instanceof Error ? err.message : String(err));
    } finally {
      this.onTheirWay.ended();
    }
    return decodeAnswer(command, answer);
  }

  whenQuiet(cb: () => void): void {
    this.onTheirWay.whenNone(cb);
  }

  early(command: string): { ok: true; value: unknown } | { ok: false; error: unknown } | undefined {
    const answers = this.win.__wrenfoldOpening;
    if (!answers || !Object.prototype.hasOwnProperty.call(answers, command)) return undefined;
    const envelope = answers[command];
    delete answers[command];
    try {
      return { ok: true, value: decodeAnswer(command, envelope) };
    } catch (error) {
      return { ok: false, error };
    }
  }

  earlyCall(command: string, args: Record<string, unknown>): { ok: true; value: unknown } | undefined {
    const calls = this.win.__wrenfoldOpeningCalls;
    if (!Array.isArray(calls)) return undefined;
    const wanted = canonicalJson(args);
    const at = calls.findIndex((c) => Array.isArray(c) && c[0] === command && typeof c[1] === 'string' && sameArgs(c[1], wanted));
    if (at < 0) return undefined;
    const [entry] = calls.splice(at, 1) as [unknown[]];
    try {
      return { ok: true, value: decodeAnswer(command, entry[2]) };
    } catch {
      return undefined;  // the page asks for itself
    }
  }

  firstSyncDelay(): number | undefined {
    const ms = this.win.__wrenfoldStart?.syncDelayMs;
    return typeof ms === 'number' && Number.isFinite(ms) && ms >= 0 ? ms : undefined;
  }

  databaseProblem(): DatabaseProblem | undefined {
    const p = this.win.__wrenfoldStart?.databaseProblem as Partial<DatabaseProblem> | undefined;
    if (!p || (p.kind !== 'damaged' && p.kind !== 'emptied') || typeof p.path !== 'string') return undefined;
    return { kind: p.kind, path: p.path, damage: typeof p.damage === 'string' ? p.damage : '' };
  }

  listen(event: string, handler: EventHandler): Unlisten {
    return this.listeners.add(event, handler);
  }

  emit(event: string, payload: unknown = null): void {
    this.win.webkit?.messageHandlers?.event?.postMessage({
      event,
      payload: JSON.stringify(payload),
      ...this.key(),
    });
  }

  private key(): { key?: string } {
    const key = this.win.__wrenfoldBridgeKey;
    return typeof key === 'string' ? { key } : {};
  }
}

function sameArgs(text: string, wanted: string): boolean {
  try {
    return canonicalJson(JSON.parse(text)) === wanted;
  } catch {
    return false;
  }
}
