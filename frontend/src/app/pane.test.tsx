import { describe, expect, it } from 'vitest';
import { act, renderHook, waitFor } from '@testing-library/preact';
import { CommandError } from '../bridge/bridge';
import { deferred } from '../mail/testing';
import { usePane } from './pane';

describe('a pane around its commands', () => {
  it('reads its list, is busy while a change runs, and after it says so, closes its form and reads the list again', async () => {
    let reads = 0;
    const said: string[] = [];
    let closed = 0;
    const { result } = renderHook(() =>
      usePane<string[]>({ load: { command: 'list_x', run: async () => [`read ${++reads}`] }, announce: (t) => said.push(t), onDone: () => closed++ }),
    );
    await waitFor(() => expect(result.current.list).toEqual({ kind: 'ready', value: ['read 1'] }));
    const work = deferred<null>();
    let ran!: Promise<boolean>;
    act(() => {
      ran = result.current.run(() => work.promise, 'Kept.');
    });
    expect(result.current.busy).toBe(true);
    await act(async () => {
      work.resolve(null);
      expect(await ran).toBe(true);
    });
    expect(result.current.busy).toBe(false);
    expect(result.current.message).toEqual({ text: 'Kept.', error: false });
    expect(said).toEqual(['Kept.']);
    expect(closed).toBe(1);
    await waitFor(() => expect(result.current.list).toEqual({ kind: 'ready', value: ['read 2'] }));
  });

  it('shows a failed change in the back end\'s words, keeps its form open, and shows the list as it now is', async () => {
    let reads = 0;
    let closed = 0;
    const { result } = renderHook(() => usePane<number>({ load: { command: 'list_x', run: async () => ++reads }, onDone: () => closed++ }));
    await waitFor(() => expect(result.current.list.kind).toBe('ready'));
    await act(async () => {
      expect(await result.current.run(async () => { throw new CommandError('x', 'storage: not found'); }, 'Kept.')).toBe(false);
    });
    expect(result.current.message).toEqual({ text: 'storage: not found', error: true });
    expect(closed).toBe(0);
    await waitFor(() => expect(result.current.list).toEqual({ kind: 'ready', value: 2 }));
  });

  it('takes only the newest read of its list, and names a command the build lacks', async () => {
    const first = deferred<string>();
    const answers = [first.promise, Promise.resolve('second')];
    const { result } = renderHook(() => usePane<string>({ load: { command: 'list_x', run: () => answers.shift()! } }));
    act(() => result.current.reload());
    await waitFor(() => expect(result.current.list).toEqual({ kind: 'ready', value: 'second' }));
    await act(async () => first.resolve('first, late'));
    expect(result.current.list).toEqual({ kind: 'ready', value: 'second' });

    const missing = renderHook(() =>
      usePane<string>({ load: { command: 'list_y', run: () => Promise.reject(new CommandError('list_y', 'Command list_y not found')) } }),
    );
    await waitFor(() => expect(missing.result.current.list).toEqual({ kind: 'missing', command: 'list_y' }));
  });
});
