// One recipient line: addresses as chips, the text being typed, and completion from the
// address book.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import type { Address } from '../api/types';
import type { Contact } from '../api/compose-commands';
import { call } from '../api/commands';
import { formatAddress, isValidEmail, parseAddress, sameAddress, splitAddresses } from './addresses';
import { t } from '../strings';

export const SUGGEST_DELAY_MS = 200;
const SUGGEST_LIMIT = 8;

export interface RecipientFieldProps {
  bridge: Bridge;
  id: string;
  label: string;
  value: Address[];
  text: string;
  onChange(next: Address[]): void;
  onText(text: string): void;
  inputRef?: { current: HTMLInputElement | null };
}

// Adds the typed entries to the list, once each.
export function commitText(list: Address[], text: string): Address[] {
  const out = [...list];
  for (const part of splitAddresses(text)) {
    const a = parseAddress(part);
    if (a && !out.some((o) => sameAddress(o.email, a.email))) out.push(a);
  }
  return out;
}

export function RecipientField(props: RecipientFieldProps) {
  const [suggestions, setSuggestions] = useState<Contact[]>([]);
  const [active, setActive] = useState(-1);
  const query = useRef(0);
  const listId = `${props.id}-suggestions`;

  useEffect(() => {
    const text = props.text.trim();
    const asked = ++query.current;
    if (text.length < 2 || /[,;]/.test(text)) {
      setSuggestions([]);
      return;
    }
    const timer = setTimeout(() => {
      call(props.bridge, 'search_contacts', { query: text, limit: SUGGEST_LIMIT }).then(
        (found) => {
          if (asked !== query.current) return;
          const fresh = found.filter((c) => !props.value.some((v) => sameAddress(v.email, c.email)));
          setSuggestions(fresh);
          setActive(fresh.length ? 0 : -1);
        },
        // Completion is a help: without it the address is typed in full.
        () => asked === query.current && setSuggestions([]),
      );
    }, SUGGEST_DELAY_MS);
    return () => clearTimeout(timer);
  }, [props.text]);

  const pick = (c: Contact) => {
    const next = props.value.some((v) => sameAddress(v.email, c.email)) ? props.value : [...props.value, { name: c.name, email: c.email }];
    props.onChange(next);
    props.onText('');
    setSuggestions([]);
  };
  const commit = () => {
    if (!props.text.trim()) return false;
    props.onChange(commitText(props.value, props.text));
    props.onText('');
    setSuggestions([]);
    return true;
  };

  const onKeyDown = (e: KeyboardEvent) => {
    const open = suggestions.length > 0;
    if (e.key === 'ArrowDown' && open) {
      e.preventDefault();
      setActive((i) => (i + 1) % suggestions.length);
    } else if (e.key === 'ArrowUp' && open) {
      e.preventDefault();
      setActive((i) => (i <= 0 ? suggestions.length - 1 : i - 1));
    } else if ((e.key === 'Enter' || e.key === 'Tab') && !e.ctrlKey && !e.metaKey) {
      if (open && active >= 0) {
        e.preventDefault();
        pick(suggestions[active]);
      } else if (commit() && e.key === 'Enter') e.preventDefault();
    } else if (e.key === ',' || e.key === ';') {
      if (commit()) e.preventDefault();
    } else if (e.key === 'Backspace' && props.text === '' && props.value.length) {
      e.preventDefault();
      props.onChange(props.value.slice(0, -1));
    } else if (e.key === 'Escape' && open) {
      // Closes the list only; the composer's own Escape is not asked.
      e.preventDefault();
      e.stopPropagation();
      setSuggestions([]);
    }
  };

  return (
    <div class="recipient-row">
      <label for={props.id} class="recipient-label">{props.label}</label>
      <div class="recipient-box" onClick={() => props.inputRef?.current?.focus()}>
        <ul class="chips" aria-label={t('compose.recipients', { field: props.label })}>
          {props.value.map((a, i) => {
            const bad = !isValidEmail(a.email);
            return (
              <li class={`chip${bad ? ' invalid' : ''}`} key={a.email + i} title={bad ? t('compose.invalidAddress', { address: a.email }) : a.email}>
                <span>{formatAddress(a)}</span>
                <button
                  type="button"
                  class="chip-remove"
                  aria-label={t('compose.removeRecipient', { address: a.email })}
                  onClick={(e) => {
                    e.stopPropagation();
                    props.onChange(props.value.filter((_, j) => j !== i));
                  }}
                >
                  ×
                </button>
              </li>
            );
          })}
        </ul>
        <input
          id={props.id}
          ref={props.inputRef}
          type="text"
          role="combobox"
          autocomplete="off"
          spellcheck={false}
          aria-autocomplete="list"
          aria-expanded={suggestions.length > 0}
          aria-controls={listId}
          aria-activedescendant={suggestions.length && active >= 0 ? `${listId}-${active}` : undefined}
          value={props.text}
          onInput={(e) => props.onText((e.target as HTMLInputElement).value)}
          onKeyDown={onKeyDown}
          // Suggestions are picked on mousedown without taking the focus, so a blur is leaving the field.
          onBlur={() => commit()}
          onPaste={(e) => {
            const text = e.clipboardData?.getData('text/plain') ?? '';
            if (splitAddresses(text).length > 1) {
              e.preventDefault();
              props.onChange(commitText(props.value, props.text + text));
              props.onText('');
            }
          }}
        />
      </div>
      {suggestions.length > 0 && (
        <ul id={listId} role="listbox" class="suggestions" aria-label={t('compose.suggestions')}>
          {suggestions.map((c, i) => (
            <li
              id={`${listId}-${i}`}
              key={c.id}
              role="option"
              aria-selected={i === active}
              class={i === active ? 'active' : ''}
              onMouseDown={(e) => {
                e.preventDefault();
                pick(c);
              }}
            >
              {c.name ? <><strong>{c.name}</strong> <span class="muted">{c.email}</span></> : c.email}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
