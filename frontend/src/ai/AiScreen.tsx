// The AI settings: provider and model, the API keys (shown only as the back end's masked hint)
// and whether writing help is ready to use. The key typed in is sent once and the field emptied.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import { errorText } from '../bridge/bridge';
import { call } from '../api/commands';
import type { AiAvailability, AiKeyInfo } from '../api/ai-commands';
import type { AiProvider, AppSettings } from '../api/types';
import { t } from '../strings';
import { keyDisplay, KEYED_PROVIDERS } from './key';
import './ai.css';

export interface AiScreenProps {
  bridge: Bridge;
  settings: AppSettings;
  saveSettings(next: AppSettings): Promise<void>;
  announce?(text: string): void;
}

function KeyRow(props: { bridge: Bridge; provider: string; onChanged(): void }) {
  const [info, setInfo] = useState<AiKeyInfo | null>(null);
  const [status, setStatus] = useState<{ text: string; error: boolean } | null>(null);
  const [busy, setBusy] = useState(false);
  const field = useRef<HTMLInputElement>(null);

  const refresh = () => call(props.bridge, 'ai_get_key_info', { provider: props.provider }).then(setInfo, (e) => setStatus({ text: errorText(e), error: true }));
  useEffect(() => void refresh(), [props.bridge, props.provider]);

  const save = async (e: Event) => {
    e.preventDefault();
    const input = field.current;
    const apiKey = input?.value.trim() ?? '';
    if (input) input.value = '';
    if (!apiKey) return;
    setBusy(true);
    try {
      await call(props.bridge, 'ai_save_api_key', { provider: props.provider, apiKey });
      setStatus({ text: t('ai.key.saved'), error: false });
      await refresh();
      props.onChanged();
    } catch (err) {
      setStatus({ text: errorText(err), error: true });
    } finally {
      setBusy(false);
    }
  };

  const remove = async () => {
    setBusy(true);
    try {
      await call(props.bridge, 'ai_delete_api_key', { provider: props.provider });
      setStatus({ text: t('ai.key.removed'), error: false });
      await refresh();
      props.onChanged();
    } catch (err) {
      setStatus({ text: errorText(err), error: true });
    } finally {
      setBusy(false);
    }
  };

  const name = t(`choice.${props.provider}`);
  return (
    <form class="panel" onSubmit={save} aria-label={t('ai.key.of', { provider: name })}>
      <h2>{t('ai.key.of', { provider: name })}</h2>
      <p>
        <span class="key-hint">{keyDisplay(info)}</span>
      </p>
      <div class="controls">
        <label>
          {t('ai.key.new')}{' '}
          <input ref={field} type="password" autocomplete="off" spellcheck={false} />
        </label>
        <button type="submit" class="primary" disabled={busy}>{t('ai.key.save')}</button>
        {info?.stored && <button type="button" class="ghost danger" disabled={busy} onClick={remove}>{t('ai.key.remove')}</button>}
      </div>
      <p role={status?.error ? 'alert' : 'status'} class={status?.error ? 'error' : 'muted'}>{status?.text ?? ''}</p>
    </form>
  );
}

export function AiScreen(props: AiScreenProps) {
  const [draft, setDraft] = useState<AppSettings>(props.settings);
  const [models, setModels] = useState<string[]>([]);
  const [modelsError, setModelsError] = useState<string | null>(null);
  const [availability, setAvailability] = useState<AiAvailability | null>(null);
  const [status, setStatus] = useState<{ text: string; error: boolean } | null>(null);

  useEffect(() => setDraft(props.settings), [props.settings]);

  const checkAvailability = () => call(props.bridge, 'check_ai_availability', {}).then(setAvailability, () => setAvailability(null));
  useEffect(() => void checkAvailability(), [props.bridge, props.settings]);

  useEffect(() => {
    setModels([]);
    setModelsError(null);
    if (!draft.ai_provider) return;
    let live = true;
    call(props.bridge, 'ai_list_models', { provider: draft.ai_provider }).then(
      (m) => live && setModels(m),
      (e) => live && setModelsError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [props.bridge, draft.ai_provider]);

  const dirty = draft.ai_enabled !== props.settings.ai_enabled || draft.ai_provider !== props.settings.ai_provider ||
    draft.ai_model !== props.settings.ai_model || draft.ai_ollama_url !== props.settings.ai_ollama_url;

  const save = async (e: Event) => {
    e.preventDefault();
    try {
      await props.saveSettings(draft);
      setStatus({ text: t('ai.saved'), error: false });
      props.announce?.(t('ai.saved'));
    } catch (err) {
      setDraft(props.settings);
      setStatus({ text: errorText(err), error: true });
    }
  };

  return (
    <section class="screen ai" aria-labelledby="ai-title">
      <div class="screen-head">
        <h1 id="ai-title">{t('ai.title')}</h1>
        <p role="status" class={availability && !availability.available ? 'muted' : ''}>
          {availability ? t(`ai.ready.${availability.reason}`, {}, availability.reason) : ''}
        </p>
      </div>
      <form class="panel" onSubmit={save} aria-labelledby="ai-provider-title">
        <h2 id="ai-provider-title">{t('ai.provider.title')}</h2>
        <div class="ai-provider">
          <label for="ai-enabled">{t('ai.enabled')}</label>
          <input id="ai-enabled" type="checkbox" checked={draft.ai_enabled} onChange={(e) => setDraft({ ...draft, ai_enabled: (e.target as HTMLInputElement).checked })} />
          <label for="ai-provider">{t('ai.provider')}</label>
          <select id="ai-provider" value={draft.ai_provider ?? ''}
            onChange={(e) => setDraft({ ...draft, ai_provider: ((e.target as HTMLSelectElement).value || null) as AiProvider | null, ai_model: null })}>
            <option value="">{t('ai.provider.none')}</option>
            <option value="openai">{t('choice.openai')}</option>
            <option value="anthropic">{t('choice.anthropic')}</option>
            <option value="ollama">{t('choice.ollama')}</option>
          </select>
          <label for="ai-model">{t('ai.model')}</label>
          <input id="ai-model" type="text" list="ai-models" value={draft.ai_model ?? ''} placeholder={t('ai.model.default')}
            onInput={(e) => setDraft({ ...draft, ai_model: (e.target as HTMLInputElement).value.trim() || null })} />
          <datalist id="ai-models">{models.map((m) => <option key={m} value={m} />)}</datalist>
          <p class="help">{modelsError ? t('ai.model.listFailed', { text: modelsError }) : models.length ? t('ai.model.count', { n: models.length }) : t('ai.model.help')}</p>
          {draft.ai_provider === 'ollama' && (
            <>
              <label for="ai-ollama">{t('ai.ollama')}</label>
              <input id="ai-ollama" type="text" value={draft.ai_ollama_url} onInput={(e) => setDraft({ ...draft, ai_ollama_url: (e.target as HTMLInputElement).value })} />
            </>
          )}
        </div>
        <div class="controls" style={{ marginTop: '10px' }}>
          <button type="submit" class="primary" disabled={!dirty}>{t('ai.save')}</button>
          <button type="button" class="ghost" disabled={!dirty} onClick={() => setDraft(props.settings)}>{t('ai.revert')}</button>
        </div>
        <p role={status?.error ? 'alert' : 'status'} class={status?.error ? 'error' : 'muted'}>{status?.text ?? ''}</p>
      </form>
      <div class="panels" style={{ marginTop: '14px' }}>
        {KEYED_PROVIDERS.map((p) => <KeyRow key={p} bridge={props.bridge} provider={p} onChanged={checkAvailability} />)}
      </div>
    </section>
  );
}
