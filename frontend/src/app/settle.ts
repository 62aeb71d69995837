// The page's word that its start is over ("app-settled"): the first screen painted, the app's first
// render and its effects done, the calls they made answered and what those answers changed
// painted. The back end starts its engine then, at once, so that mail that came while the program
// was closed is fetched without a wait, and the engine's events and work never come between the
// start and the first screen the user sees and can use. A start that does not settle within the
// limit (a call that takes long) says so then anyway; the shell has its own, longer, limit for a
// page that says nothing.
import { FrameApi, afterNextPaint, browserApi, onceOrAfter } from './first-frame';

export const SETTLE_LIMIT_MS = 1000;

// Calls `cb` once no command call is on its way (at once when none is).
export type WhenQuiet = (cb: () => void) => void;

// Runs `settled` once: after the calls on their way are answered (`quiet`; none given: at once)
// and the next frame has been painted, or `limitMs` after this call, whichever is first. To be
// called where the first render's effects run: the calls they make are on their way by then.
export function whenSettled(api: FrameApi, quiet: WhenQuiet | undefined, settled: () => void, limitMs = SETTLE_LIMIT_MS): void {
  const say = onceOrAfter(api, settled, limitMs);
  const painted = () => afterNextPaint(api, say);
  if (quiet) quiet(painted);
  else painted();
}

// The same in the page, or at once where it has no frames to wait for (tests).
export function runWhenSettled(quiet: WhenQuiet | undefined, settled: () => void, win: Window = window): void {
  if (typeof win.requestAnimationFrame !== 'function' || typeof MessageChannel === 'undefined') settled();
  else whenSettled(browserApi(win), quiet, settled);
}
