// A stand-in for the page's frames, timers and posted tasks, for tests.
import type { FrameApi } from './first-frame';

// A page's frames, timers and posted tasks, run by hand in the order the test says.
export function fakePage() {
  let now = 0;
  let nextId = 1;
  const timers = new Map<number, { at: number; cb: () => void }>();
  const frames = new Map<number, () => void>();
  const tasks: (() => void)[] = [];
  const api: FrameApi = {
    requestAnimationFrame: (cb) => {
      frames.set(nextId, cb);
      return nextId++;
    },
    cancelAnimationFrame: (id) => void frames.delete(id),
    setTimeout: (cb, ms = 0) => {
      timers.set(nextId, { at: now + ms, cb });
      return nextId++;
    },
    clearTimeout: (id) => void timers.delete(id as number),
    postTask: (cb) => void tasks.push(cb),
  };
  return {
    api,
    // Time passes: every timer due by then runs, in the order they fall due.
    advance(ms: number) {
      now += ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, t]) => t.at <= now).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) return;
        timers.delete(due[0]);
        due[1].cb();
      }
    },
    frame() {
      const due = [...frames.values()];
      frames.clear();
      due.forEach((cb) => cb());
    },
    runTasks() {
      tasks.splice(0).forEach((cb) => cb());
    },
  };
}
