// When the effects of the page's first render run. Preact runs a render's effects in a timer
// after the next animation frame, or after 35 ms when no frame comes first. The first render's
// effects (the list measuring its height and rendering the rows below the view, the window
// taking its answers, the key listeners) would then run before the web view has handed on its
// first frame: the frame's own tasks wait behind a second render of the window and a layout it
// forces. They wait instead for a task posted from that frame, which runs once its style,
// layout and paint are done; a page that gets no frame (hidden) runs them after `fallbackMs`.
// Every later render's effects are scheduled as Preact does. Preact itself is not imported here:
// the page's first script takes this module, and Preact comes with the app's chunk (start.tsx
// hands this schedule to it before the first render).

type Schedule = (flush: () => void) => void;

export interface FrameApi {
  requestAnimationFrame(cb: () => void): number;
  cancelAnimationFrame(id: number): void;
  setTimeout(cb: () => void, ms?: number): unknown;
  clearTimeout(id: unknown): void;
  // Posts `cb` as a task of its own (a message to a channel of the page's).
  postTask(cb: () => void): void;
}

// Preact's own schedule (hooks' afterNextFrame): the next frame or 35 ms, then a timer.
const PREACT_FRAME_TIMEOUT_MS = 35;
export const FIRST_FRAME_FALLBACK_MS = 500;

export function afterFirstFrame(api: FrameApi, fallbackMs = FIRST_FRAME_FALLBACK_MS): Schedule {
  let first = true;
  return (flush) => {
    if (!first) {
      let raf = 0;
      const done = () => {
        api.clearTimeout(timeout);
        api.cancelAnimationFrame(raf);
        api.setTimeout(flush);
      };
      const timeout = api.setTimeout(done, PREACT_FRAME_TIMEOUT_MS);
      raf = api.requestAnimationFrame(done);
      return;
    }
    first = false;
    let ran = false;
    const run = () => {
      if (ran) return;
      ran = true;
      api.clearTimeout(fallback);
      api.cancelAnimationFrame(raf);
      flush();
    };
    const fallback = api.setTimeout(run, fallbackMs);
    const raf = api.requestAnimationFrame(() => api.postTask(run));
  };
}

export function browserApi(win: Window): FrameApi {
  return {
    requestAnimationFrame: (cb) => win.requestAnimationFrame(cb),
    cancelAnimationFrame: (id) => win.cancelAnimationFrame(id),
    setTimeout: (cb, ms) => win.setTimeout(cb, ms),
    clearTimeout: (id) => win.clearTimeout(id as number),
    postTask: (cb) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        channel.port1.close();
        cb();
      };
      channel.port2.postMessage(null);
    },
  };
}

// The schedule for Preact's effects (its options.requestAnimationFrame), or null where the page has
// no frames or channels to wait for and Preact's own serves.
export function firstEffectsSchedule(win: Window = window): Schedule | null {
  if (!framesAndChannels(win)) return null;
  return afterFirstFrame(browserApi(win));
}

// `cb` once: from the first of the returned function's calls, or after `fallbackMs` when it is
// never called.
export function onceOrAfter(api: FrameApi, cb: () => void, fallbackMs: number): () => void {
  let ran = false;
  const run = () => {
    if (ran) return;
    ran = true;
    api.clearTimeout(fallback);
    cb();
  };
  const fallback = api.setTimeout(run, fallbackMs);
  return run;
}

// Runs `cb` in a task posted from the page's next frame, once that frame has been painted (or
// after `fallbackMs` in a page that gets no frame: hidden). What that frame's own paint posted
// runs first.
export function afterNextPaint(api: FrameApi, cb: () => void, fallbackMs = FIRST_FRAME_FALLBACK_MS): void {
  const run = onceOrAfter(api, cb, fallbackMs);
  api.requestAnimationFrame(() => api.postTask(run));
}

// Runs `cb` in a task posted from the frame after the next one, once that has been painted (or
// after `fallbackMs` in a page that gets no frame: hidden). The next frame is the page's first:
// what runs in the tasks just after it (the messages its own paint posts, as the start-up
// benchmark's probe does) goes first, and `cb`, the app's first render, does not hold them up.
export function afterSecondFrame(api: FrameApi, cb: () => void, fallbackMs = FIRST_FRAME_FALLBACK_MS): void {
  const run = onceOrAfter(api, cb, fallbackMs);
  api.requestAnimationFrame(() => api.requestAnimationFrame(() => api.postTask(run)));
}

function framesAndChannels(win: Window): boolean {
  return typeof win.requestAnimationFrame === 'function' && typeof MessageChannel !== 'undefined';
}

// The two in the page (at once where it has no frames to wait for).
export function runAfterNextPaint(cb: () => void, win: Window = window): void {
  if (!framesAndChannels(win)) cb();
  else afterNextPaint(browserApi(win), cb);
}

export function runAfterSecondFrame(cb: () => void, win: Window = window): void {
  if (!framesAndChannels(win)) cb();
  else afterSecondFrame(browserApi(win), cb);
}
