// A snooze until a date and time of the user's own, beside the menu's fixed choices.
import { useState } from 'preact/hooks';
import { Dialog } from '../accounts/Dialog';
import { t } from '../strings';
import { customWake } from './snooze';
import { localInputValue } from '../dates';
import { LaterPicker } from '../app/LaterPicker';

// Tomorrow at nine, to start from.
function proposal(now: Date): Date {
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, 9);
}

export function SnoozeDialog(props: { count: number; onCancel(): void; onSnooze(until: Date): void; now?: () => Date }) {
  const now = props.now ?? (() => new Date());
  const [value, setValue] = useState(() => localInputValue(proposal(now())));
  const [problem, setProblem] = useState<'invalid' | 'past' | null>(null);
  const submit = () => {
    const wake = customWake(value, now());
    if ('problem' in wake) setProblem(wake.problem);
    else props.onSnooze(wake.until);
  };
  return (
    <Dialog id="snooze-custom" title={props.count > 1 ? t('triage.snoozeManyUntil', { n: props.count }) : t('triage.snoozeUntil')} onClose={props.onCancel}>
      <div>
        <div class="form-row">
          <span aria-hidden="true">{t('triage.snoozeCustomAt')}</span>
          <LaterPicker label={t('triage.snoozeCustomAt')} value={value} onValue={setValue} onSubmit={submit} now={now} invalid={!!problem} />
        </div>
        {problem && <p class="error" role="alert">{t(problem === 'past' ? 'triage.snoozePast' : 'triage.snoozeInvalid')}</p>}
        <div class="actions">
          <button type="button" class="ghost" onClick={props.onCancel}>{t('triage.snoozeCancel')}</button>
          <button type="button" class="primary" onClick={submit}>{t('triage.snooze')}</button>
        </div>
      </div>
    </Dialog>
  );
}
