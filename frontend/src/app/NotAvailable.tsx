import { t } from '../strings';

// Said wherever a screen needs a command this build does not have yet.
export function NotAvailable(props: { what: string; command: string }) {
  return (
    <div class="not-available" role="note">
      <strong>{t('missing.title', { what: props.what })}</strong>
      <p>{t('missing.body', { command: props.command })}</p>
    </div>
  );
}
