// Keyboard-first: the built-in keys, which the user's own (custom_keybindings) replace.
export type Action =
  | 'next'
  | 'previous'
  | 'open'
  | 'back'
  | 'archive'
  | 'move'
  | 'delete'
  | 'star'
  | 'unread'
  | 'reply'
  | 'replyAll'
  | 'forward'
  | 'compose'
  | 'search'
  | 'settings'
  | 'help';

export const DEFAULT_KEYS: Record<Action, string> = {
  next: 'j',
  previous: 'k',
  open: 'Enter',
  back: 'Escape',
  archive: 'e',
  move: 'v',
  delete: '#',
  star: 's',
  unread: 'u',
  reply: 'r',
  replyAll: 'a',
  forward: 'f',
  compose: 'c',
  search: '/',
  settings: ',',
  help: '?',
};

// Second keys that work besides the main one, unless the user gave the key to another action.
export const ALTERNATE_KEYS: Partial<Record<Action, string>> = { delete: 'Delete' };

const MODIFIERS = ['Ctrl', 'Alt', 'Meta'] as const;
// The names people write for keys that type no character, as the engine names them.
const KEY_NAMES: Record<string, string> = {
  space: ' ',
  spacebar: ' ',
  esc: 'Escape',
  escape: 'Escape',
  del: 'Delete',
  delete: 'Delete',
  enter: 'Enter',
  return: 'Enter',
  tab: 'Tab',
  backspace: 'Backspace',
  home: 'Home',
  end: 'End',
  pageup: 'PageUp',
  pagedown: 'PageDown',
  up: 'ArrowUp',
  down: 'ArrowDown',
  left: 'ArrowLeft',
  right: 'ArrowRight',
  arrowup: 'ArrowUp',
  arrowdown: 'ArrowDown',
  arrowleft: 'ArrowLeft',
  arrowright: 'ArrowRight',
};
const MODIFIER_NAMES: Record<string, (typeof MODIFIERS)[number]> = { ctrl: 'Ctrl', control: 'Ctrl', alt: 'Alt', meta: 'Meta', cmd: 'Meta', super: 'Meta' };

function chord(mods: Set<string>, key: string): string {
  // With a modifier held the engine reports the letter as typed without Shift.
  const k = mods.size > 0 && key.length === 1 ? key.toLowerCase() : key;
  return [...MODIFIERS.filter((m) => mods.has(m)), k].join('+');
}

// A key as the user wrote it ("j", "Space", "Ctrl+K", "F2"), in the form keyOf gives an event;
// null when it names no key.
export function normaliseKey(text: string): string | null {
  if (text.length === 1) return text;
  const parts = text.trim() === '+' ? ['+'] : text.trim().split(/\s*\+\s*(?=.)/);
  const mods = new Set<string>();
  let shift = false;
  for (const p of parts.slice(0, -1)) {
    if (p.toLowerCase() === 'shift') {
      shift = true;
      continue;
    }
    const m = MODIFIER_NAMES[p.toLowerCase()];
    if (!m) return null;
    mods.add(m);
  }
  const last = parts[parts.length - 1] ?? '';
  // Shift shows only in the character it types ("Shift+A" is "A").
  if (last.length === 1) return shift ? (mods.size === 0 && /^[a-z]$/i.test(last) ? last.toUpperCase() : null) : chord(mods, last);
  if (shift) return null;
  const named = KEY_NAMES[last.toLowerCase()] ?? (/^F([1-9]|1[0-9]|2[0-4])$/i.test(last) ? last.toUpperCase() : null);
  return named === null ? null : chord(mods, named);
}

// The key of an event in the same form.
export function keyOf(e: KeyboardEvent): string {
  const mods = new Set<string>();
  if (e.ctrlKey) mods.add('Ctrl');
  if (e.altKey) mods.add('Alt');
  if (e.metaKey) mods.add('Meta');
  return chord(mods, e.key);
}

export function keyMap(custom: Record<string, string>): Map<string, Action> {
  const keys = { ...DEFAULT_KEYS };
  for (const [action, key] of Object.entries(custom)) {
    const k = normaliseKey(key);
    if (Object.prototype.hasOwnProperty.call(keys, action) && k) keys[action as Action] = k;
  }
  const map = new Map<string, Action>();
  for (const [action, key] of Object.entries(ALTERNATE_KEYS)) map.set(key, action as Action);
  // A key the user gave to one action leaves the action that had it by default.
  const own = new Set(Object.keys(custom));
  const ordered = (Object.entries(keys) as [Action, string][]).sort(([a], [b]) => Number(own.has(a)) - Number(own.has(b)));
  for (const [action, key] of ordered) map.set(key, action);
  return map;
}

// The keys that run each action in this map, for the help.
export function keysOf(map: Map<string, Action>): Record<Action, string[]> {
  const out = Object.fromEntries(Object.keys(DEFAULT_KEYS).map((a) => [a, [] as string[]])) as Record<Action, string[]>;
  for (const [key, action] of map) out[action].push(key);
  // The main key first, then the alternate.
  for (const a of Object.keys(out) as Action[]) out[a].sort((x, y) => Number(x === ALTERNATE_KEYS[a]) - Number(y === ALTERNATE_KEYS[a]));
  return out;
}

// Keys typed into a field belong to the field, apart from Escape and chords with Ctrl, Alt or
// Meta of the user's own.
export function actionFor(e: KeyboardEvent, map: Map<string, Action>): Action | null {
  const target = e.target as HTMLElement | null;
  const typing =
    target !== null &&
    (target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName));
  const chorded = e.ctrlKey || e.metaKey || e.altKey;
  // Enter and Space on a button or link press it; they are not the list's keys there.
  if ((e.key === 'Enter' || e.key === ' ') && target?.closest?.('button, a[href], summary, [role="menuitem"], [role="button"]')) return null;
  const action = map.get(keyOf(e)) ?? null;
  if (typing && action !== 'back' && !chorded) return null;
  return action;
}
