import { describe, expect, it } from 'vitest';
import { FIRST_FRAME_FALLBACK_MS } from './first-frame';
import { fakePage } from './fake-page';
import { SETTLE_LIMIT_MS, whenSettled } from './settle';

// The page says it has settled (and the back end starts its engine) once what its first render
// asked for is answered and painted: never inside a frame or before the calls are in, never
// twice, and at the limit when a call takes long.
describe('the start settles', () => {
  // A stand-in for the bridge's word that no call is on its way.
  function calls() {
    let onTheirWay = 0;
    const waiting: (() => void)[] = [];
    return {
      start: () => onTheirWay++,
      answer: () => {
        if (--onTheirWay === 0) waiting.splice(0).forEach((cb) => cb());
      },
      quiet: (cb: () => void) => (onTheirWay === 0 ? cb() : void waiting.push(cb)),
    };
  }

  it('waits for the calls on their way, then for the next frame to be painted', () => {
    const page = fakePage();
    const bridge = calls();
    bridge.start();
    bridge.start();
    let said = 0;
    whenSettled(page.api, bridge.quiet, () => said++);
    page.frame();
    page.runTasks();
    bridge.answer();
    page.frame();
    page.runTasks();
    expect(said).toBe(0); // one call is still on its way
    bridge.answer();
    expect(said).toBe(0); // what the answer changed is not painted yet
    page.frame();
    expect(said).toBe(0); // not inside the frame
    page.runTasks();
    expect(said).toBe(1);
    page.advance(SETTLE_LIMIT_MS);
    page.frame();
    page.runTasks();
    expect(said).toBe(1);
  });

  it('with nothing on its way, after the next painted frame; without a bridge that tells, the same', () => {
    for (const quiet of [calls().quiet, undefined]) {
      const page = fakePage();
      let said = 0;
      whenSettled(page.api, quiet, () => said++);
      page.runTasks();
      expect(said).toBe(0);
      page.frame();
      page.runTasks();
      expect(said).toBe(1);
    }
  });

  it('says so at the limit when a call takes longer, once', () => {
    const page = fakePage();
    const bridge = calls();
    bridge.start();
    let said = 0;
    whenSettled(page.api, bridge.quiet, () => said++);
    page.frame();
    page.runTasks();
    page.advance(SETTLE_LIMIT_MS - 1);
    expect(said).toBe(0);
    page.advance(1);
    expect(said).toBe(1);
    bridge.answer();
    page.frame();
    page.runTasks();
    expect(said).toBe(1);
  });

  it('in a page that gets no frames (hidden), after the frame wait gives up', () => {
    const page = fakePage();
    let said = 0;
    whenSettled(page.api, calls().quiet, () => said++);
    page.advance(FIRST_FRAME_FALLBACK_MS - 1);
    expect(said).toBe(0);
    page.advance(1);
    expect(said).toBe(1);
    page.advance(SETTLE_LIMIT_MS);
    expect(said).toBe(1);
  });
});
