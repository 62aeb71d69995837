// The app itself: loaded by the page's first script (main.tsx) in a chunk of its own, so that
// script is short and the window is shown sooner; this one is compiled while the window maps.
import { render } from 'preact';
import type { Bridge } from '../bridge/bridge';
import { App } from './App';

export { preloadLazyParts } from './lazy';

export function startApp(bridge: Bridge, root: HTMLElement, readyAt: number): void {
  render(<App bridge={bridge} readyAt={readyAt} />, root);
  performance.mark('wrenfold:first-render');
}
