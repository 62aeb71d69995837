import { describe, expect, it } from 'vitest';
import { render, screen, waitFor } from '@testing-library/preact';
import { render as preactRender } from 'preact';
import { lazyPart, preloadLazyParts } from './lazy';

function Greeting(props: { name: string }) {
  return <p>Hello {props.name}</p>;
}

// A chunk whose loading the test ends by hand, counting how often it was asked for.
function chunk() {
  const asked: { resolve(c: typeof Greeting): void; reject(e: Error): void }[] = [];
  const load = () => new Promise<typeof Greeting>((resolve, reject) => asked.push({ resolve, reject }));
  return { asked, part: lazyPart(load) };
}

describe('parts loaded when first shown', () => {
  it('shows a busy line until the chunk is in, then the part with its props, and loads it once', async () => {
    const { asked, part: Part } = chunk();
    const first = render(<Part name="Ada" />);
    expect(screen.getByText('…').getAttribute('aria-busy')).toBe('true');
    render(<Part name="Grace" />);
    expect(asked).toHaveLength(1);
    asked[0].resolve(Greeting);
    expect(await screen.findByText('Hello Ada')).toBeTruthy();
    expect(await screen.findByText('Hello Grace')).toBeTruthy();
    first.unmount();
    // Once loaded, a part shows at once, without a busy line in between.
    render(<Part name="Edsger" />);
    expect(screen.getByText('Hello Edsger')).toBeTruthy();
    expect(asked).toHaveLength(1);
  });

  // The background preload can bring a chunk in after a part's first render and before that
  // render's effects run (they wait for a frame): the part shows then, not its busy line.
  it('shows a part whose chunk came in between its first render and its effects', async () => {
    const { asked, part: Part } = chunk();
    const root = document.body.appendChild(document.createElement('div'));
    try {
      // Rendered as the page does (no act): the effects wait.
      preactRender(<Part name="Ada" />, root);
      expect(root.textContent).toBe('…');
      const preloaded = Part.load();
      asked[0].resolve(Greeting);
      await preloaded;
      await waitFor(() => expect(root.textContent).toBe('Hello Ada'));
      expect(asked).toHaveLength(1);
    } finally {
      preactRender(null, root);
      root.remove();
    }
  });

  it('puts nothing in the place of a quiet part (a dialog) while its chunk loads', async () => {
    const asked: ((c: typeof Greeting) => void)[] = [];
    const Part = lazyPart(() => new Promise<typeof Greeting>((resolve) => asked.push(resolve)), true);
    const { container } = render(<div data-testid="window"><Part name="Ada" /></div>);
    expect(screen.getByTestId('window').childNodes).toHaveLength(0);
    asked[0](Greeting);
    expect(await screen.findByText('Hello Ada')).toBeTruthy();
    expect(container.querySelector('[aria-busy]')).toBeNull();
  });

  it('says why a chunk could not load, and tries again the next time the part is shown', async () => {
    const { asked, part: Part } = chunk();
    const shown = render(<Part name="Ada" />);
    asked[0].reject(new Error('The front end is missing'));
    expect((await screen.findByRole('alert')).textContent).toContain('The front end is missing');
    shown.unmount();
    render(<Part name="Ada" />);
    expect(asked).toHaveLength(2);
    asked[1].resolve(Greeting);
    expect(await screen.findByText('Hello Ada')).toBeTruthy();
  });

  it('preloads every part not yet loaded, one after another', async () => {
    const a = chunk();
    const b = chunk();
    const done = preloadLazyParts();
    await waitFor(() => expect(a.asked.length + b.asked.length).toBeGreaterThan(0));
    // One chunk at a time: the second is asked for only once the first is in.
    expect(b.asked).toHaveLength(0);
    a.asked[0].resolve(Greeting);
    await waitFor(() => expect(b.asked).toHaveLength(1));
    b.asked[0].resolve(Greeting);
    await done;
    render(<a.part name="Ada" />);
    expect(screen.getByText('Hello Ada')).toBeTruthy();
  });
});
