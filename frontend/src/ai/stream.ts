// One AI writing request: the call starts it, and the text arrives afterwards as
// "ai_stream_chunk" events closed by one "ai_stream_end" or "ai_stream_error", each carrying the
// request's id so that requests running at the same time stay apart. Listening starts before the
// call so no early piece is missed; cancelling stops listening and drops whatever still comes.
import type { Bridge, Unlisten } from '../bridge/bridge';
import { errorText } from '../bridge/bridge';
import { call } from '../api/commands';
import { listen } from '../api/events';

export type AiRequest =
  | { kind: 'compose'; instructions: string; context?: string | null }
  | { kind: 'improve'; text: string; tone?: string | null }
  | { kind: 'translate'; text: string; language: string };

export interface StreamHandlers {
  // The text so far, after each piece.
  onText(text: string): void;
  onDone(text: string): void;
  onError(text: string): void;
}

export interface AiStream {
  requestId: string;
  cancel(): void;
}

let counter = 0;
export function newRequestId(): string {
  counter += 1;
  return `ai-${Date.now().toString(36)}-${counter}-${Math.random().toString(36).slice(2, 8)}`;
}

export function startAiStream(bridge: Bridge, request: AiRequest, handlers: StreamHandlers, requestId = newRequestId()): AiStream {
  let text = '';
  let open = true;
  const stops: Unlisten[] = [];
  const close = () => {
    open = false;
    for (const stop of stops.splice(0)) stop();
  };
  const mine = (p: unknown): boolean => open && !!p && (p as { request_id?: unknown }).request_id === requestId;

  stops.push(
    listen(bridge, 'ai_stream_chunk', (p) => {
      if (!mine(p)) return;
      text += p.chunk;
      handlers.onText(text);
    }),
    listen(bridge, 'ai_stream_end', (p) => {
      if (!mine(p)) return;
      close();
      handlers.onDone(text);
    }),
    listen(bridge, 'ai_stream_error', (p) => {
      if (!mine(p)) return;
      close();
      handlers.onError(p.error);
    }),
  );

  const started =
    request.kind === 'compose'
      ? call(bridge, 'ai_compose', { requestId, instructions: request.instructions, context: request.context ?? null })
      : request.kind === 'improve'
        ? call(bridge, 'ai_improve', { requestId, text: request.text, tone: request.tone ?? null })
        : call(bridge, 'ai_translate', { requestId, text: request.text, language: request.language });
  // A refused call sends no events at all.
  started.catch((err) => {
    if (!open) return;
    close();
    handlers.onError(errorText(err));
  });

  return { requestId, cancel: close };
}
