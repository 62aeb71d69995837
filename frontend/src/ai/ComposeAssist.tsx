// The AI helpers inside the composer (write, improve, translate). The reply streams into the body
// as it arrives; cancelling or a failure puts the text back as it was.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import type { AppSettings } from '../api/types';
import { t } from '../strings';
import { startAiStream, type AiRequest, type AiStream } from './stream';
import './ai.css';

export interface ComposeAssistProps {
  bridge: Bridge;
  settings: AppSettings;
  subject: string;
  // The body as plain text.
  text: string;
  // Replaces the body with the helper's text.
  onReplace(text: string): void;
}

type Mode = 'compose' | 'improve' | 'translate';
const TONES = ['professional', 'friendly', 'concise', 'formal'];
const LANGUAGES = ['English', 'German', 'French', 'Spanish', 'Italian', 'Polish', 'Portuguese', 'Dutch', 'Japanese', 'Chinese'];

export function ComposeAssist(props: ComposeAssistProps) {
  const [mode, setMode] = useState<Mode>('compose');
  const [instructions, setInstructions] = useState('');
  const [tone, setTone] = useState('');
  const [language, setLanguage] = useState('English');
  const [running, setRunning] = useState(false);
  const [status, setStatus] = useState<{ text: string; error: boolean } | null>(null);
  const stream = useRef<AiStream | null>(null);
  const before = useRef<string | null>(null);

  useEffect(() => () => stream.current?.cancel(), []);

  if (!props.settings.ai_enabled) return null;

  const restore = () => {
    if (before.current !== null) props.onReplace(before.current);
    before.current = null;
  };

  const start = (e: Event) => {
    e.preventDefault();
    const request: AiRequest =
      mode === 'compose'
        ? { kind: 'compose', instructions: instructions.trim(), context: [props.subject && `Subject: ${props.subject}`, props.text].filter(Boolean).join('\n\n') || null }
        : mode === 'improve'
          ? { kind: 'improve', text: props.text, tone: tone || null }
          : { kind: 'translate', text: props.text, language };
    before.current = props.text;
    setRunning(true);
    setStatus({ text: t('ai.assist.writing'), error: false });
    stream.current = startAiStream(props.bridge, request, {
      onText: (text) => props.onReplace(text),
      onDone: (text) => {
        stream.current = null;
        setRunning(false);
        if (text === '') restore();
        setStatus({ text: t('ai.assist.done'), error: false });
      },
      onError: (text) => {
        stream.current = null;
        setRunning(false);
        restore();
        setStatus({ text, error: true });
      },
    });
  };

  const cancel = () => {
    stream.current?.cancel();
    stream.current = null;
    setRunning(false);
    restore();
    setStatus({ text: t('ai.assist.cancelled'), error: false });
  };

  const undo = () => {
    restore();
    setStatus(null);
  };

  const needsText = mode !== 'compose' && props.text.trim() === '';
  const needsInstructions = mode === 'compose' && instructions.trim() === '';

  return (
    <form class="assist" aria-label={t('ai.assist.label')} onSubmit={start}>
      <div class="segmented" role="group" aria-label={t('ai.assist.mode')}>
        {(['compose', 'improve', 'translate'] as Mode[]).map((m) => (
          <button key={m} type="button" aria-pressed={mode === m} disabled={running} onClick={() => setMode(m)}>{t(`ai.assist.${m}`)}</button>
        ))}
      </div>
      {mode === 'compose' && (
        <label class="grow">
          <span class="sr-only">{t('ai.assist.instructions')}</span>
          <input type="text" placeholder={t('ai.assist.instructionsHint')} aria-label={t('ai.assist.instructions')} value={instructions}
            disabled={running} onInput={(e) => setInstructions((e.target as HTMLInputElement).value)} />
        </label>
      )}
      {mode === 'improve' && (
        <label>
          {t('ai.assist.tone')}{' '}
          <select value={tone} disabled={running} onChange={(e) => setTone((e.target as HTMLSelectElement).value)}>
            <option value="">{t('ai.assist.anyTone')}</option>
            {TONES.map((x) => <option key={x} value={x}>{t(`ai.tone.${x}`)}</option>)}
          </select>
        </label>
      )}
      {mode === 'translate' && (
        <label>
          {t('ai.assist.language')}{' '}
          <select value={language} disabled={running} onChange={(e) => setLanguage((e.target as HTMLSelectElement).value)}>
            {LANGUAGES.map((x) => <option key={x} value={x}>{x}</option>)}
          </select>
        </label>
      )}
      {running ? (
        <button type="button" class="ghost" onClick={cancel}>{t('ai.assist.cancel')}</button>
      ) : (
        <button type="submit" class="primary" disabled={needsText || needsInstructions}>{t('ai.assist.go')}</button>
      )}
      {/* What came of it, on a line of its own: the prompt keeps the width it was typed in. */}
      <div class="assist-after">
        <span role={status?.error ? 'alert' : 'status'} class={status?.error ? 'error assist-status' : 'muted assist-status'} title={status?.text}>
          {status?.text ?? ''}
        </span>
        {!running && before.current !== null && status && !status.error && (
          <button type="button" class="ghost small" onClick={undo}>{t('ai.assist.undo')}</button>
        )}
      </div>
    </form>
  );
}
