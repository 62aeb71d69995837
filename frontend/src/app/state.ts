// Loading a command's answer for a pane: loading, not available in this build, failed, or data.
import { useEffect, useState } from 'preact/hooks';
import { errorText, isCommandMissing } from '../bridge/bridge';

export type Loaded<T> =
  | { kind: 'idle' }
  | { kind: 'loading' }
  | { kind: 'missing'; command: string }
  | { kind: 'failed'; text: string }
  | { kind: 'ready'; value: T };

export function useCommand<T>(command: string, run: (() => Promise<T>) | null, deps: unknown[]): Loaded<T> {
  const [state, setState] = useState<Loaded<T>>({ kind: run ? 'loading' : 'idle' });
  useEffect(() => {
    if (!run) {
      setState({ kind: 'idle' });
      return;
    }
    let live = true;
    setState({ kind: 'loading' });
    run()
      .then((value) => live && setState({ kind: 'ready', value }))
      .catch((err) => {
        if (!live) return;
        if (isCommandMissing(err)) setState({ kind: 'missing', command });
        else setState({ kind: 'failed', text: errorText(err) });
      });
    return () => {
      live = false;
    };
  }, deps);
  return state;
}
