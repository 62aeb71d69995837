import { describe, expect, it, vi } from 'vitest';
import { CommandError, errorText, isCommandMissing } from './bridge';
import { WebKitBridge, decodeAnswer } from './webkit';
import { FakeBridge } from './fake';
import { DEFAULT_SETTINGS } from '../settings/schema';

function shellWindow(answer: (m: { cmd: string; args: string }) => Promise<string>) {
  const events: { event: string; payload: string }[] = [];
  const win = {
    webkit: {
      messageHandlers: {
        invoke: { postMessage: vi.fn(answer) },
        event: { postMessage: (m: { event: string; payload: string }) => events.push(m) },
      },
    },
  } as Record<string, any>;
  return { win, events };
}

describe('WebKitBridge', () => {
  it('sends the command name and its arguments as JSON text, and resolves with the value', async () => {
    const { win } = shellWindow(async () => '{"ok":true,"value":{"sync_interval_minutes":5}}');
    const bridge = new WebKitBridge(win);
    await expect(bridge.invoke('load_settings')).resolves.toEqual({ sync_interval_minutes: 5 });
    await bridge.invoke('list_emails', { folderId: 'f', pageSize: 50, offset: 0 });
    const sent = win.webkit.messageHandlers.invoke.postMessage.mock.calls;
    expect(sent[0][0]).toEqual({ cmd: 'load_settings', args: '{}' });
    expect(JSON.parse(sent[1][0].args)).toEqual({ folderId: 'f', pageSize: 50, offset: 0 });
  });

  it("carries the key the shell gave the page in every call and event", async () => {
    const { win, events } = shellWindow(async () => '{"ok":true,"value":null}');
    win.__wrenfoldBridgeKey = 'the-run-s-key';
    const bridge = new WebKitBridge(win);
    await bridge.invoke('load_settings');
    bridge.emit('app-ready');
    expect(win.webkit.messageHandlers.invoke.postMessage.mock.calls[0][0]).toEqual({ cmd: 'load_settings', args: '{}', key: 'the-run-s-key' });
    expect(events).toEqual([{ event: 'app-ready', payload: 'null', key: 'the-run-s-key' }]);
  });

  it('answers a command without a value with null', async () => {
    const { win } = shellWindow(async () => '{"ok":true,"value":null}');
    await expect(new WebKitBridge(win).invoke('save_settings', {})).resolves.toBeNull();
  });

  it('rejects with the back end text, and knows a missing command', async () => {
    const { win } = shellWindow(async (m) =>
      m.cmd === 'get_email'
        ? '{"ok":false,"error":"invalid args `emailId` for command `get_email`: command get_email missing required key emailId"}'
        : `{"ok":false,"error":"Command ${m.cmd} not found"}`,
    );
    const bridge = new WebKitBridge(win);
    const bad = (await bridge.invoke('get_email').catch((e) => e)) as CommandError;
    expect(bad).toBeInstanceOf(CommandError);
    expect(bad.text).toBe(
      'invalid args `emailId` for command `get_email`: command get_email missing required key emailId',
    );
    expect(isCommandMissing(bad)).toBe(false);
    const missing = await bridge.invoke('list_accounts').catch((e) => e);
    expect(isCommandMissing(missing)).toBe(true);
    expect(errorText(missing)).toBe('Command list_accounts not found');
  });

  it('does not take another command being missing for this one', () => {
    expect(new CommandError('list_accounts', 'Command list_folders not found').notFound).toBe(false);
    expect(new CommandError('x', 'Command x not found.').notFound).toBe(false);
  });

  it('turns a broken answer or a failed post into a rejection', async () => {
    for (const answer of ['not json', '{"ok":false}', '42']) {
      const { win } = shellWindow(async () => answer);
      await expect(new WebKitBridge(win).invoke('x_command')).rejects.toBeInstanceOf(CommandError);
    }
    const { win } = shellWindow(async () => {
      throw new Error('the page is going away');
    });
    await expect(new WebKitBridge(win).invoke('x_command')).rejects.toMatchObject({
      text: 'the page is going away',
    });
    expect(() => decodeAnswer('c', undefined)).toThrow(CommandError);
  });

  it('outside the shell, every call is refused with a clear text', async () => {
    await expect(new WebKitBridge({}).invoke('load_settings')).rejects.toMatchObject({
      text: 'Not running inside the Wrenfold shell',
    });
    expect(WebKitBridge.available({})).toBe(false);
  });

  it('delivers events to every listener until it stops listening', () => {
    const { win } = shellWindow(async () => '');
    const bridge = new WebKitBridge(win);
    const a: unknown[] = [];
    const b: unknown[] = [];
    const offA = bridge.listen('sync-status', (p) => a.push(p));
    bridge.listen('sync-status', (p) => b.push(p));
    bridge.listen('other', () => {
      throw new Error('a broken listener does not stop the others');
    });
    win.__wrenfoldEvent('sync-status', '{"status":"idle"}');
    win.__wrenfoldEvent('other', 'null');
    offA();
    win.__wrenfoldEvent('sync-status', '{"status":"syncing","account":"a@b.example"}');
    win.__wrenfoldEvent('sync-status', 'not json');
    expect(a).toEqual([{ status: 'idle' }]);
    expect(b).toEqual([{ status: 'idle' }, { status: 'syncing', account: 'a@b.example' }]);
  });

  it('emits events to the back end with a JSON payload', () => {
    const { win, events } = shellWindow(async () => '');
    const bridge = new WebKitBridge(win);
    bridge.emit('app-ready');
    bridge.emit('custom', { a: 1 });
    expect(events).toEqual([
      { event: 'app-ready', payload: 'null' },
      { event: 'custom', payload: '{"a":1}' },
    ]);
  });

  // The page's start settles once what it asked for is answered (settle.ts): a failed call counts
  // as answered, and so does a chain of calls only once its last link is in.
  it('tells when no call is on its way: at once, or once every call, failed or not, and those made on their answers are in', async () => {
    const answers: ((envelope: string) => void)[] = [];
    const { win } = shellWindow(() => new Promise<string>((resolve) => answers.push(resolve)));
    const bridge = new WebKitBridge(win);
    const told: string[] = [];
    bridge.whenQuiet(() => told.push('at once'));
    expect(told).toEqual(['at once']);
    const first = bridge.invoke('list_accounts').then(() => bridge.invoke('get_account_health'));
    const failing = bridge.invoke('refresh_folder_counts').catch(() => 'refused');
    bridge.whenQuiet(() => told.push('quiet'));
    const tick = () => new Promise((r) => setTimeout(r, 5));
    answers[1]!('{"ok":false,"error":"database is locked"}');
    await expect(failing).resolves.toBe('refused');
    await tick();
    answers[0]!('{"ok":true,"value":[]}');
    await tick();
    expect(told).toEqual(['at once']); // the health, asked for on the accounts' answer, is on its way
    answers[2]!('{"ok":true,"value":[]}');
    await first;
    await tick();
    expect(told).toEqual(['at once', 'quiet']);
  });

  it("reads the database problem the shell put into the page, and nothing else for one", () => {
    const cases: [unknown, unknown][] = [
      [undefined, undefined],
      [{ syncDelayMs: 15000 }, undefined],
      [{ databaseProblem: { kind: 'damaged', path: '/d/wrenfold.db', damage: 'file is not a database' } },
        { kind: 'damaged', path: '/d/wrenfold.db', damage: 'file is not a database' }],
      [{ databaseProblem: { kind: 'emptied', path: '/d/wrenfold.db' } }, { kind: 'emptied', path: '/d/wrenfold.db', damage: '' }],
      [{ databaseProblem: { kind: 'gone', path: '/d/wrenfold.db' } }, undefined],
      [{ databaseProblem: { kind: 'damaged' } }, undefined],
    ];
    for (const [start, problem] of cases) {
      const { win } = shellWindow(async () => '');
      win.__wrenfoldStart = start;
      expect(new WebKitBridge(win).databaseProblem()).toEqual(problem);
    }
  });
});

describe('FakeBridge', () => {
  it('is as strict as the shell: unknown commands are missing, arguments travel as JSON', async () => {
    // The handler sees the arguments as the shell would pass them on: dates as text, no undefined.
    let seen: unknown = null;
    const fake = new FakeBridge().on('load_settings', (args) => {
      seen = args;
      return DEFAULT_SETTINGS;
    });
    await fake.invoke('load_settings', { d: new Date(0), u: undefined });
    expect(seen).toEqual({ d: '1970-01-01T00:00:00.000Z' });
    const err = await fake.invoke('nope').catch((e) => e);
    expect(isCommandMissing(err)).toBe(true);
  });
});
