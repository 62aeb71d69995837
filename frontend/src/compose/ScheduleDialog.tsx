// When a message is to go: a date and time later than now, in the user's local time.
import { useState } from 'preact/hooks';
import { Dialog } from '../accounts/Dialog';
import { t } from '../strings';
import { localInputValue } from '../dates';
import { LaterPicker, offeredValue } from '../app/LaterPicker';

export function ScheduleDialog(props: { onCancel(): void; onSchedule(when: Date): void; now?: () => Date }) {
  const now = props.now ?? (() => new Date());
  // An hour from now, on the picker's quarter hours.
  const [value, setValue] = useState(() => offeredValue(localInputValue(new Date(now().getTime() + 60 * 60 * 1000)), now()));
  const [error, setError] = useState('');
  const submit = () => {
    const when = new Date(value);
    if (!value || Number.isNaN(when.getTime())) setError(t('compose.scheduleInvalid'));
    else if (when.getTime() <= now().getTime()) setError(t('compose.schedulePast'));
    else props.onSchedule(when);
  };
  return (
    <Dialog id="compose-schedule" title={t('compose.scheduleTitle')} onClose={props.onCancel}>
      <div class="form-row">
        <span aria-hidden="true">{t('compose.scheduleAt')}</span>
        <LaterPicker label={t('compose.scheduleAt')} value={value} onValue={setValue} onSubmit={submit} now={now} invalid={!!error} />
      </div>
      {error && <p class="error" role="alert">{error}</p>}
      <div class="actions">
        <button type="button" class="ghost" onClick={props.onCancel}>{t('compose.scheduleCancel')}</button>
        <button type="button" class="primary" onClick={submit}>{t('compose.schedule')}</button>
      </div>
    </Dialog>
  );
}
