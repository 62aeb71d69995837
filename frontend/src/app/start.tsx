// The app itself: loaded by the page's first script (main.tsx) in a chunk of its own, so that
// script is short and the window is shown sooner; this one is compiled while the window maps.
import { options, render } from 'preact';
import type { Bridge, DatabaseProblem } from '../bridge/bridge';
import { App } from './App';
import { DatabaseProblemScreen } from './DatabaseProblem';
import { firstEffectsSchedule } from './first-frame';

export { preloadLazyParts } from './lazy';

performance.mark('wrenfold:app-loaded');

export function startApp(bridge: Bridge, root: HTMLElement, readyAt: number): void {
  // The first render's effects wait for the frame after it (first-frame.ts).
  const schedule = firstEffectsSchedule();
  if (schedule) options.requestAnimationFrame = schedule;
  performance.mark('wrenfold:render-begun');
  render(<App bridge={bridge} readyAt={readyAt} />, root);
  performance.mark('wrenfold:first-render');
}

// In place of the app when the back end left a damaged or emptied database untouched at start.
export function startDatabaseProblem(bridge: Bridge, root: HTMLElement, problem: DatabaseProblem): void {
  root.replaceChildren();
  render(<DatabaseProblemScreen bridge={bridge} problem={problem} />, root);
}
