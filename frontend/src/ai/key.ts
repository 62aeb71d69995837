// How a stored API key is shown: only the hint the back end gives, never the key.
import type { AiKeyInfo } from '../api/ai-commands';
import { t } from '../strings';

export function keyDisplay(info: AiKeyInfo | null): string {
  if (!info || !info.stored) return t('ai.key.none');
  const hint = info.key_hint.trim();
  return hint ? t('ai.key.stored', { hint, n: info.key_len }) : t('ai.key.storedNoHint', { n: info.key_len });
}

// Providers whose key lives in the keyring; Ollama runs locally and needs none.
export const KEYED_PROVIDERS = ['openai', 'anthropic'] as const;
