import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge } from '../bridge/fake';
import { UndoSend, type SendState } from './sending';

const args = { accountId: 'acc-1', to: [{ name: null, email: 'bob@example.org' }], cc: [], bcc: [], subject: 'Hi', bodyText: 'x' };

describe('UndoSend', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup(pendingId = 'p-1') {
    let held = true;
    const bridge = new FakeBridge()
      .on('send_email_with_delay', () => pendingId)
      .on('cancel_pending_send', () => {
        const was = held;
        held = false;
        return was;
      });
    const states: SendState[] = [];
    const sender = new UndoSend(bridge, (s) => states.push(s));
    return { bridge, sender, states };
  }

  it('counts down the delay and takes the message back within it', async () => {
    const { bridge, sender, states } = setup();
    await sender.send(args, 5);
    expect(bridge.callsOf('send_email_with_delay')[0].args).toEqual({ args });
    expect(sender.state).toEqual({ kind: 'held', id: 'p-1', remaining: 5 });
    await vi.advanceTimersByTimeAsync(2100);
    expect(sender.state).toMatchObject({ kind: 'held', remaining: 3 });
    await expect(sender.undo()).resolves.toBe(true);
    expect(bridge.callsOf('cancel_pending_send')[0].args).toEqual({ id: 'p-1' });
    expect(sender.state.kind).toBe('undone');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(states[states.length - 1]?.kind).toBe('undone');
  });

  it('asks nothing of the back end once the delay has run out', async () => {
    const { bridge, sender } = setup();
    await sender.send(args, 3);
    await vi.advanceTimersByTimeAsync(3100);
    expect(sender.state.kind).toBe('gone');
    await expect(sender.undo()).resolves.toBe(false);
    expect(bridge.callsOf('cancel_pending_send')).toHaveLength(0);
  });

  it('without a delay the message is gone at once, and a refused send can be tried again', async () => {
    const { sender } = setup('');
    await sender.send(args, 0);
    expect(sender.state.kind).toBe('gone');

    const failing = new FakeBridge().on('send_email_with_delay', () => {
      throw new Error('SMTP error: 550 mailbox unavailable');
    });
    const again = new UndoSend(failing, () => undefined);
    await again.send(args, 5);
    expect(again.state).toMatchObject({ kind: 'failed' });
    await again.send(args, 5);
    expect(failing.callsOf('send_email_with_delay')).toHaveLength(2);
  });

  it('when the back end says the message was already on its way, it is not shown as undone', async () => {
    const { bridge, sender } = setup();
    bridge.on('cancel_pending_send', () => false);
    await sender.send(args, 5);
    await expect(sender.undo()).resolves.toBe(false);
    expect(sender.state.kind).toBe('gone');
  });
});
