// Parts of the window that the first painted inbox does not need (the screens beside the mail
// view, the settings, the composer, the reader, the account dialogs) live in chunks of their own:
// the first script the web view evaluates holds only the mail view. A chunk is loaded the first
// time its part is shown, and all of them in the background once the window has started
// (preloadLazyParts), so later a part shows without a wait.
import { h } from 'preact';
import type { ComponentType, VNode } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { t } from '../strings';

export interface LazyPart<P> {
  (props: P): VNode<any> | null;
  // The component, loading its chunk the first time.
  load(): Promise<ComponentType<P>>;
  loaded(): boolean;
}

const everyPart: LazyPart<never>[] = [];

// A part shown over the window (a dialog, an overlay) is `quiet`: nothing stands in its place while
// its chunk loads, as the busy line would take a row of the window's layout for those few ms.
export function lazyPart<P extends object>(load: () => Promise<ComponentType<P>>, quiet = false): LazyPart<P> {
  let component: ComponentType<P> | null = null;
  let pending: Promise<ComponentType<P>> | null = null;
  const get = () =>
    (pending ??= load().then(
      (c) => (component = c),
      (err) => {
        // A failed load is tried again the next time the part is shown.
        pending = null;
        throw err;
      },
    ));
  function Lazy(props: P): VNode<any> | null {
    const [failure, setFailure] = useState<string | null>(null);
    const [, setReady] = useState(false);
    // The first render stood in for the part. Its chunk may come in before the effect below runs
    // (the effects wait for a frame, and the background preload goes on meanwhile): the part is
    // then rendered again all the same, or its stand-in would stay.
    const standingIn = component === null;
    useEffect(() => {
      if (!standingIn) return;
      let live = true;
      get().then(
        () => live && setReady(true),
        (err) => live && setFailure(String(err instanceof Error ? err.message : err)),
      );
      return () => {
        live = false;
      };
    }, []);
    if (component) return h(component, props);
    if (failure !== null) return <p role="alert" class="error pad">{t('error.generic', { text: failure })}</p>;
    if (quiet) return null;
    return (
      <p class="muted pad" aria-busy="true">
        …
      </p>
    );
  }
  const part = Lazy as LazyPart<P>;
  part.load = get;
  part.loaded = () => component !== null;
  everyPart.push(part as unknown as LazyPart<never>);
  return part;
}

// Loads every part's chunk, one after another (each evaluation a short task of its own, so a
// frame or a key between two of them is not held up).
export async function preloadLazyParts(): Promise<void> {
  for (const part of everyPart) {
    if (part.loaded()) continue;
    await part.load().catch(() => undefined);
  }
}
