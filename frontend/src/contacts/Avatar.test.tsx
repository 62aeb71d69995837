import { afterEach, describe, expect, it } from 'vitest';
import { act, render, waitFor } from '@testing-library/preact';
import { FakeBridge } from '../bridge/fake';
import { Avatar } from './Avatar';

// Stands in for the browser's observer: the test says which avatars scrolled into view.
class FakeObserver {
  static all: FakeObserver[] = [];
  el: Element | null = null;
  constructor(private readonly cb: (entries: { isIntersecting: boolean }[]) => void) {
    FakeObserver.all.push(this);
  }
  observe(el: Element) {
    this.el = el;
  }
  disconnect() {
    this.el = null;
  }
  static show(match: (el: Element) => boolean) {
    for (const o of FakeObserver.all) if (o.el && match(o.el)) o.cb([{ isIntersecting: true }]);
  }
}

const real = (globalThis as { IntersectionObserver?: unknown }).IntersectionObserver;
afterEach(() => {
  (globalThis as { IntersectionObserver?: unknown }).IntersectionObserver = real;
  FakeObserver.all = [];
});

describe('Avatar', () => {
  it('asks only for the avatars scrolled into view, those of one moment in one call', async () => {
    (globalThis as { IntersectionObserver?: unknown }).IntersectionObserver = FakeObserver;
    const bridge = new FakeBridge().on('resolve_avatars_batch', (a) =>
      a.senders.map((s) => ({ email: s.email, source: 'Favicon' as const, image_data: 'AAAA', mime_type: 'image/png' })),
    );
    const people = Array.from({ length: 30 }, (_, i) => `p${i}@x.example`);
    render(
      <div>
        {people.map((p) => (
          <div key={p} data-who={p}>
            <Avatar bridge={bridge} email={p} name="" />
          </div>
        ))}
      </div>,
    );
    expect(document.querySelectorAll('.avatar')).toHaveLength(30);
    act(() => FakeObserver.show((el) => ['p0@x.example', 'p1@x.example', 'p2@x.example'].includes(el.parentElement!.getAttribute('data-who')!)));
    await waitFor(() => expect(document.querySelectorAll('.avatar img')).toHaveLength(3));
    expect(bridge.callsOf('resolve_avatars_batch').map((c) => (c.args.senders as { email: string }[]).map((s) => s.email))).toEqual([
      ['p0@x.example', 'p1@x.example', 'p2@x.example'],
    ]);
    // Initials and a colour for the rest meanwhile.
    expect(document.querySelector('[data-who="p9@x.example"] .avatar')!.textContent).toBe('P');
  });
});
