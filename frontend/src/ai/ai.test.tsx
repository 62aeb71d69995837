import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor, configure } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { FakeBridge } from '../bridge/fake';
import { startAiStream } from './stream';
import { keyDisplay } from './key';
import { ComposeAssist } from './ComposeAssist';
import { AiScreen } from './AiScreen';
import { DEFAULT_SETTINGS } from '../settings/schema';
import type { AppSettings } from '../api/types';

// The machines that run these share their cores; give each case room.
vi.setConfig({ testTimeout: 30_000 });
configure({ asyncUtilTimeout: 5_000 });

function recorder() {
  const seen: string[] = [];
  return {
    seen,
    handlers: {
      onText: (t: string) => seen.push(`text:${t}`),
      onDone: (t: string) => seen.push(`done:${t}`),
      onError: (t: string) => seen.push(`error:${t}`),
    },
  };
}
const flush = () => new Promise((r) => setTimeout(r, 0));

describe('assembling a streamed reply', () => {
  it('joins the pieces of its own request in order and ignores other requests', async () => {
    const bridge = new FakeBridge().on('ai_improve', () => null);
    const a = recorder();
    const b = recorder();
    startAiStream(bridge, { kind: 'improve', text: 'hi', tone: null }, a.handlers, 'req-a');
    startAiStream(bridge, { kind: 'improve', text: 'yo' }, b.handlers, 'req-b');
    await flush();
    bridge.push('ai_stream_chunk', { request_id: 'req-a', chunk: 'Hel' });
    bridge.push('ai_stream_chunk', { request_id: 'req-b', chunk: 'Hey' });
    bridge.push('ai_stream_chunk', { request_id: 'req-a', chunk: 'lo' });
    bridge.push('ai_stream_chunk', { request_id: 'nobody', chunk: '!!' });
    bridge.push('ai_stream_end', { request_id: 'req-a' });
    bridge.push('ai_stream_chunk', { request_id: 'req-a', chunk: ' late' });
    bridge.push('ai_stream_error', { request_id: 'req-b', error: 'Rate limited' });
    expect(a.seen).toEqual(['text:Hel', 'text:Hello', 'done:Hello']);
    expect(b.seen).toEqual(['text:Hey', 'error:Rate limited']);
    expect(bridge.callsOf('ai_improve').map((c) => c.args)).toEqual([
      { requestId: 'req-a', text: 'hi', tone: null },
      { requestId: 'req-b', text: 'yo', tone: null },
    ]);
  });

  it('catches pieces that come before the call answers', async () => {
    const bridge = new FakeBridge();
    const r = recorder();
    bridge.on('ai_compose', (args) => {
      bridge.push('ai_stream_chunk', { request_id: String(args.requestId), chunk: 'early' });
      return null;
    });
    startAiStream(bridge, { kind: 'compose', instructions: 'x' }, r.handlers, 'req-1');
    await flush();
    expect(r.seen).toEqual(['text:early']);
  });

  it('reports a refused call once and listens no more', async () => {
    const bridge = new FakeBridge().on('ai_translate', () => {
      throw new Error('AI not configured');
    });
    const r = recorder();
    startAiStream(bridge, { kind: 'translate', text: 'x', language: 'German' }, r.handlers, 'req-1');
    await flush();
    bridge.push('ai_stream_chunk', { request_id: 'req-1', chunk: 'x' });
    expect(r.seen).toEqual(['error:AI not configured']);
  });

  it('drops everything after cancel, including a late refusal', async () => {
    let refuse: (e: Error) => void = () => {};
    const bridge = new FakeBridge().on('ai_compose', () => new Promise((_, reject) => (refuse = reject)));
    const r = recorder();
    const s = startAiStream(bridge, { kind: 'compose', instructions: 'x' }, r.handlers, 'req-1');
    bridge.push('ai_stream_chunk', { request_id: 'req-1', chunk: 'a' });
    s.cancel();
    bridge.push('ai_stream_chunk', { request_id: 'req-1', chunk: 'b' });
    bridge.push('ai_stream_end', { request_id: 'req-1' });
    refuse(new Error('late'));
    await flush();
    expect(r.seen).toEqual(['text:a']);
  });
});

describe('the masked key', () => {
  it.each([
    [null, 'No key stored.'],
    [{ stored: false, key_len: 0, key_hint: '' }, 'No key stored.'],
    [{ stored: true, key_len: 51, key_hint: 'sk-proj-...9xQz' }, 'Stored: sk-proj-...9xQz (51 characters)'],
    [{ stored: true, key_len: 3, key_hint: '' }, 'Stored (3 characters)'],
  ])('%j shows %j', (info, text) => expect(keyDisplay(info)).toBe(text));

  it('is all the screen shows of a key, and the typed key leaves the page once saved', async () => {
    let stored = false;
    const bridge = new FakeBridge()
      .on('check_ai_availability', () => ({ available: false, reason: 'no_api_key' }))
      .on('ai_list_models', () => ['gpt-4o-mini'])
      .on('ai_get_key_info', (a) => (a.provider === 'openai' && stored ? { stored: true, key_len: 24, key_hint: 'sk-abcde...wxyz' } : { stored: false, key_len: 0, key_hint: '' }))
      .on('ai_save_api_key', () => {
        stored = true;
        return null;
      })
      .on('ai_delete_api_key', () => {
        stored = false;
        return null;
      });
    const settings: AppSettings = { ...DEFAULT_SETTINGS, ai_enabled: true, ai_provider: 'openai' };
    render(<AiScreen bridge={bridge} settings={settings} saveSettings={async () => {}} />);
    await screen.findByText('The chosen provider needs its API key.');
    const form = screen.getByRole('form', { name: 'API key for OpenAI' });
    const input = form.querySelector('input[type=password]') as HTMLInputElement;
    input.value = '  sk-abcdefghijklmnopqrwxyz ';
    fireEvent.submit(form);
    expect(input.value).toBe('');
    await screen.findByText('Stored: sk-abcde...wxyz (24 characters)');
    expect(bridge.callsOf('ai_save_api_key')[0].args).toEqual({ provider: 'openai', apiKey: 'sk-abcdefghijklmnopqrwxyz' });
    expect(document.body.innerHTML).not.toContain('sk-abcdefghijklmnopqrwxyz');
    fireEvent.click(screen.getByRole('button', { name: 'Remove key' }));
    await waitFor(() => expect(screen.getAllByText('No key stored.')).toHaveLength(2));
  });
});

describe('the composer\u2019s helper', () => {
  function Composer(props: { bridge: FakeBridge; initial: string }) {
    const [text, setText] = useState(props.initial);
    return (
      <div>
        <ComposeAssist bridge={props.bridge} settings={{ ...DEFAULT_SETTINGS, ai_enabled: true }} subject="Lunch" text={text} onReplace={setText} />
        <textarea aria-label="Body" value={text} />
      </div>
    );
  }
  const body = () => (screen.getByRole('textbox', { name: 'Body' }) as HTMLTextAreaElement).value;

  it('streams the reply into the body piece by piece', async () => {
    const bridge = new FakeBridge().on('ai_compose', () => null);
    render(<Composer bridge={bridge} initial="" />);
    fireEvent.input(screen.getByRole('textbox', { name: 'What should the message say?' }), { target: { value: 'say yes' } });
    fireEvent.click(screen.getByRole('button', { name: 'Go' }));
    await waitFor(() => expect(bridge.callsOf('ai_compose')).toHaveLength(1));
    const id = bridge.callsOf('ai_compose')[0].args.requestId as string;
    expect(bridge.callsOf('ai_compose')[0].args).toEqual({ requestId: id, instructions: 'say yes', context: 'Subject: Lunch' });
    bridge.push('ai_stream_chunk', { request_id: id, chunk: 'Yes, ' });
    await waitFor(() => expect(body()).toBe('Yes, '));
    bridge.push('ai_stream_chunk', { request_id: id, chunk: 'gladly.' });
    await waitFor(() => expect(body()).toBe('Yes, gladly.'));
    bridge.push('ai_stream_end', { request_id: id });
    await screen.findByText('Done. Undo puts your text back.');
    fireEvent.click(screen.getByRole('button', { name: 'Undo' }));
    expect(body()).toBe('');
  });

  it('puts the text back when stopped or when the stream fails', async () => {
    const bridge = new FakeBridge().on('ai_improve', () => null);
    render(<Composer bridge={bridge} initial="hi there" />);
    fireEvent.click(screen.getByRole('button', { name: 'Improve' }));
    fireEvent.click(screen.getByRole('button', { name: 'Go' }));
    await waitFor(() => expect(bridge.callsOf('ai_improve')).toHaveLength(1));
    let id = bridge.callsOf('ai_improve')[0].args.requestId as string;
    bridge.push('ai_stream_chunk', { request_id: id, chunk: 'Hello' });
    await waitFor(() => expect(body()).toBe('Hello'));
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    expect(body()).toBe('hi there');
    bridge.push('ai_stream_chunk', { request_id: id, chunk: ' more' });
    expect(body()).toBe('hi there');

    fireEvent.click(screen.getByRole('button', { name: 'Go' }));
    await waitFor(() => expect(bridge.callsOf('ai_improve')).toHaveLength(2));
    id = bridge.callsOf('ai_improve')[1].args.requestId as string;
    bridge.push('ai_stream_chunk', { request_id: id, chunk: 'Half' });
    bridge.push('ai_stream_error', { request_id: id, error: 'stream ended early' });
    expect((await screen.findByRole('alert')).textContent).toBe('stream ended early');
    expect(body()).toBe('hi there');
  });

  it('stays out of the way while AI help is off', () => {
    const { container } = render(<ComposeAssist bridge={new FakeBridge()} settings={DEFAULT_SETTINGS} subject="" text="" onReplace={() => {}} />);
    expect(container.innerHTML).toBe('');
  });
});
