// What a pane of the small screens does around its commands, in one place: its list loaded (and
// loaded again after each change), one piece of work at a time with the pane busy meanwhile,
// and a line that says how the last one went, in the back end's words when it failed. A change
// that worked is also said in the status bar, and the pane then closes its form and reloads.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { errorText, isCommandMissing } from '../bridge/bridge';

export type PaneList<T> =
  | { kind: 'loading' }
  | { kind: 'missing'; command: string }
  | { kind: 'failed'; text: string }
  | { kind: 'ready'; value: T };

export interface PaneMessage {
  text: string;
  error: boolean;
}

export interface PaneOptions<T> {
  // The pane's list and the command that reads it (named when the build lacks it).
  load?: { command: string; run(): Promise<T> };
  // What the list depends on: it is read again when one of these changes.
  deps?: unknown[];
  // The status bar's line, for a change that worked.
  announce?(text: string): void;
  // After a change that worked (a form closes).
  onDone?(): void;
}

export interface Pane<T> {
  list: PaneList<T>;
  reload(): void;
  busy: boolean;
  message: PaneMessage | null;
  // Runs one piece of work, the pane busy meanwhile; true when it worked. With `doneText` a
  // success is reported as `done` does; a failure is shown on the pane's line.
  run(work: () => Promise<unknown>, doneText?: string): Promise<boolean>;
  // A change worked: says so on the line and in the status bar, closes the form, reloads.
  done(text: string): void;
  fail(err: unknown): void;
  clear(): void;
}

export function usePane<T = never>(options: PaneOptions<T> = {}): Pane<T> {
  const [list, setList] = useState<PaneList<T>>({ kind: 'loading' });
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<PaneMessage | null>(null);
  // The options as the last render gave them: the callbacks close over that render's state.
  const latest = useRef(options);
  latest.current = options;

  // Each read of the list has a number; only the newest one's answer is taken.
  const reads = useRef(0);
  const reload = useCallback(() => {
    const load = latest.current.load;
    if (!load) return;
    const n = ++reads.current;
    // A list shown stays while it is read again.
    setList((l) => (l.kind === 'ready' ? l : { kind: 'loading' }));
    load.run().then(
      (value) => n === reads.current && setList({ kind: 'ready', value }),
      (err) => n === reads.current && setList(isCommandMissing(err) ? { kind: 'missing', command: load.command } : { kind: 'failed', text: errorText(err) }),
    );
  }, []);
  useEffect(() => {
    reload();
    return () => {
      reads.current++;
    };
  }, options.deps ?? []);

  const fail = useCallback((err: unknown) => setMessage({ text: errorText(err), error: true }), []);
  const clear = useCallback(() => setMessage(null), []);
  const done = useCallback((text: string) => {
    setMessage({ text, error: false });
    latest.current.announce?.(text);
    latest.current.onDone?.();
    reload();
  }, [reload]);
  const run = useCallback(
    async (work: () => Promise<unknown>, doneText?: string) => {
      setBusy(true);
      setMessage(null);
      try {
        await work();
        if (doneText !== undefined) done(doneText);
        return true;
      } catch (err) {
        fail(err);
        // What was changed before the failure shows as it now is.
        reload();
        return false;
      } finally {
        setBusy(false);
      }
    },
    [done, fail, reload],
  );
  return { list, reload, busy, message, run, done, fail, clear };
}
