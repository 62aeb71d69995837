// The list of keyboard shortcuts, as the user's own keys have made them.
import { useEffect, useRef } from 'preact/hooks';
import { ALTERNATE_KEYS, Action, DEFAULT_KEYS } from '../app/keys';
import { Dialog } from '../accounts/Dialog';
import { t } from '../strings';

const shown = (k: string) => (k === ' ' ? 'Space' : k);

export function HelpOverlay(props: { keys: Record<string, string>; onClose: () => void }) {
  const keys = { ...DEFAULT_KEYS, ...props.keys } as Record<string, string>;
  const close = useRef<HTMLButtonElement>(null);
  useEffect(() => close.current?.focus(), []);
  return (
    <Dialog title={t('help.title')} id="help" onClose={props.onClose}>
      <dl class="keys">
        {(Object.keys(DEFAULT_KEYS) as Action[]).map((a) => (
          <>
            <dt>
              <kbd>{shown(keys[a])}</kbd>
              {ALTERNATE_KEYS[a] && ALTERNATE_KEYS[a] !== keys[a] && <> <kbd>{ALTERNATE_KEYS[a]}</kbd></>}
            </dt>
            <dd>{t(`key.${a}`)}</dd>
          </>
        ))}
      </dl>
      <div class="actions">
        <button ref={close} type="button" class="primary" onClick={props.onClose}>{t('help.close')}</button>
      </div>
    </Dialog>
  );
}
