// A date and time in the user's local time for something that happens later (a send, the end of
// a snooze): no earlier than now, and Enter asks for it as the dialog's main button does.
import { localInputValue } from '../dates';

export function LaterPicker(props: {
  value: string;
  onValue(value: string): void;
  onSubmit(): void;
  now: () => Date;
  invalid: boolean;
}) {
  return (
    <input
      type="datetime-local"
      data-autofocus
      value={props.value}
      min={localInputValue(props.now())}
      aria-invalid={props.invalid ? true : undefined}
      onInput={(e) => props.onValue((e.target as HTMLInputElement).value)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          props.onSubmit();
        }
      }}
    />
  );
}
