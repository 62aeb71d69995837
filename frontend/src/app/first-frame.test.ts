import { describe, expect, it } from 'vitest';
import { FIRST_FRAME_FALLBACK_MS, afterFirstFrame, afterNextPaint, afterSecondFrame } from './first-frame';
import { fakePage } from './fake-page';

describe('the first render effects wait for the first frame', () => {
  it('runs the first flush only in the task after the first frame, not on the 35 ms timer', () => {
    const page = fakePage();
    const schedule = afterFirstFrame(page.api);
    let flushed = 0;
    schedule(() => flushed++);
    page.advance(100); // the frame is late: Preact's own schedule would have run the effects by now
    expect(flushed).toBe(0);
    page.frame();
    expect(flushed).toBe(0); // not inside the frame either
    page.runTasks();
    expect(flushed).toBe(1);
    // Neither the frame's task nor the fallback runs it a second time.
    page.advance(FIRST_FRAME_FALLBACK_MS);
    page.runTasks();
    expect(flushed).toBe(1);
  });

  it('runs the first flush after the fallback when no frame comes (a hidden page), once', () => {
    const page = fakePage();
    const schedule = afterFirstFrame(page.api);
    let flushed = 0;
    schedule(() => flushed++);
    page.advance(FIRST_FRAME_FALLBACK_MS - 1);
    expect(flushed).toBe(0);
    page.advance(1);
    expect(flushed).toBe(1);
    page.frame();
    page.runTasks();
    expect(flushed).toBe(1);
  });

  it('schedules every later flush as Preact does: after the next frame or 35 ms, in a timer', () => {
    const page = fakePage();
    const schedule = afterFirstFrame(page.api);
    schedule(() => undefined);
    page.frame();
    page.runTasks();
    let flushed = 0;
    schedule(() => flushed++);
    page.frame();
    expect(flushed).toBe(0); // in a timer after the frame, not inside it
    page.advance(0);
    expect(flushed).toBe(1);
    schedule(() => flushed++);
    page.advance(34);
    expect(flushed).toBe(1);
    page.advance(1); // no frame: the 35 ms timer, then its own timer
    expect(flushed).toBe(2);
    page.frame();
    page.advance(100);
    expect(flushed).toBe(2);
  });
});

// The app's first render over the first screen written as markup: after the frame that paints
// it and the tasks that frame posted, so what the page's paint said comes first.
describe('the first screen is taken over after the second frame', () => {
  it('runs once, in the task after the second frame, behind the tasks the first frame posted', () => {
    const page = fakePage();
    const order: string[] = [];
    afterSecondFrame(page.api, () => order.push('take over'));
    page.frame();
    page.api.postTask(() => order.push('first frame painted'));
    page.runTasks();
    expect(order).toEqual(['first frame painted']);
    page.frame();
    expect(order).toEqual(['first frame painted']);
    page.runTasks();
    expect(order).toEqual(['first frame painted', 'take over']);
    page.advance(FIRST_FRAME_FALLBACK_MS);
    page.frame();
    page.runTasks();
    expect(order).toHaveLength(2);
  });
});

// The app's chunk is asked for only once the first screen has been painted, so its fetch and
// compile do not run ahead of that frame.
describe('work waits for the next frame to be painted', () => {
  it('runs once, in a task after the frame, behind the tasks that frame posted', () => {
    const page = fakePage();
    const order: string[] = [];
    // What waits on the frame's paint from earlier (the start-up benchmark's probe) goes first.
    page.api.requestAnimationFrame(() => page.api.postTask(() => order.push('frame painted')));
    afterNextPaint(page.api, () => order.push('chunk asked for'));
    page.advance(100); // no frame yet: nothing but the fallback may run it
    expect(order).toEqual([]);
    page.frame();
    expect(order).toEqual([]); // not inside the frame, before its paint
    page.runTasks();
    expect(order).toEqual(['frame painted', 'chunk asked for']);
    page.advance(FIRST_FRAME_FALLBACK_MS);
    page.frame();
    page.runTasks();
    expect(order).toHaveLength(2);
  });
});

// A page hidden before the frames it waits for have come runs the work on the fallback, once.
describe('the fallback where the frames stop', () => {
  it.each([
    ['the next paint', afterNextPaint, 0],
    ['the second frame', afterSecondFrame, 1],
  ] as const)('waiting for %s, with %i frame(s) before the page is hidden', (_, wait, frames) => {
    const page = fakePage();
    let ran = 0;
    wait(page.api, () => ran++);
    for (let f = 0; f < frames; f++) page.frame();
    page.runTasks();
    page.advance(FIRST_FRAME_FALLBACK_MS - 1);
    expect(ran).toBe(0);
    page.advance(1);
    expect(ran).toBe(1);
    page.frame();
    page.frame();
    page.runTasks();
    expect(ran).toBe(1);
  });
});
