import { describe, expect, it } from 'vitest';
import { LatestOnly } from './latest-only';
import { deferred } from './testing';

// A runner over answers the test gives by hand: which were asked for, and what was delivered.
function harness() {
  const runner = new LatestOnly();
  const asked: string[] = [];
  const answers = new Map<string, ReturnType<typeof deferred<string>>>();
  const delivered: string[] = [];
  const run = (name: string) =>
    runner.run({
      ask: () => {
        asked.push(name);
        const d = deferred<string>();
        answers.set(name, d);
        return d.promise;
      },
      done: (v) => delivered.push(v),
      failed: (err) => delivered.push(`failed ${String(err)}`),
    });
  const answer = async (name: string, fail = false) => {
    const d = answers.get(name)!;
    if (fail) d.reject(name);
    else d.resolve(name);
    await new Promise((r) => setTimeout(r, 0));
  };
  return { runner, asked, delivered, run, answer };
}

describe('one request on its way at a time', () => {
  it('asks for the last of the requests made while one was on its way, and drops the overtaken answer', async () => {
    const h = harness();
    for (const q of ['w', 'we', 'wee', 'week']) h.run(q);
    expect(h.asked).toEqual(['w']);
    await h.answer('w');
    expect(h.asked).toEqual(['w', 'week']);
    expect(h.delivered).toEqual([]);
    await h.answer('week');
    expect(h.delivered).toEqual(['week']);
    h.run('weekly');
    expect(h.asked).toEqual(['w', 'week', 'weekly']); // nothing on its way: at once
    await h.answer('weekly', true);
    expect(h.delivered).toEqual(['week', 'failed weekly']);
  });

  it('drops what waits and what is on its way when cancelled, and goes on with the next run', async () => {
    const h = harness();
    h.run('a');
    h.run('ab');
    h.runner.cancel();
    await h.answer('a');
    expect(h.asked).toEqual(['a']);
    expect(h.delivered).toEqual([]);
    h.run('b');
    await h.answer('b');
    expect(h.delivered).toEqual(['b']);
  });
});
