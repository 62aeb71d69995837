// The command table of the AI writing helpers: arguments and results as the back end encodes them.

export interface AiKeyInfo {
  stored: boolean;
  key_len: number;
  key_hint: string;
}

export type AiAvailabilityReason = 'ok' | 'not_configured' | 'no_api_key' | 'ollama_not_running';

export interface AiAvailability {
  available: boolean;
  reason: AiAvailabilityReason | string;
}

// The payloads of the stream events that follow ai_compose, ai_improve and ai_translate.
export interface AiStreamChunk {
  request_id: string;
  chunk: string;
}
export interface AiStreamEnd {
  request_id: string;
}
export interface AiStreamError {
  request_id: string;
  error: string;
}

export interface AiCommands {
  ai_compose: { args: { requestId: string; instructions: string; context?: string | null }; result: null };
  ai_improve: { args: { requestId: string; text: string; tone?: string | null }; result: null };
  ai_translate: { args: { requestId: string; text: string; language: string }; result: null };
  ai_list_models: { args: { provider: string }; result: string[] };
  ai_get_key_info: { args: { provider: string }; result: AiKeyInfo };
  ai_save_api_key: { args: { provider: string; apiKey: string }; result: null };
  ai_delete_api_key: { args: { provider: string }; result: null };
  check_ai_availability: { args: Record<string, never>; result: AiAvailability };
}
