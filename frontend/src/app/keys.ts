// Keyboard-first: the built-in keys, which the user's own (custom_keybindings) replace.
export type Action =
  | 'next'
  | 'previous'
  | 'open'
  | 'back'
  | 'archive'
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

export function keyMap(custom: Record<string, string>): Map<string, Action> {
  const keys = { ...DEFAULT_KEYS };
  for (const [action, key] of Object.entries(custom)) {
    if (action in keys && key) keys[action as Action] = key;
  }
  const map = new Map<string, Action>();
  for (const [action, key] of Object.entries(ALTERNATE_KEYS)) map.set(key, action as Action);
  for (const [action, key] of Object.entries(keys)) map.set(key, action as Action);
  return map;
}

// Keys typed into a field belong to the field, apart from Escape.
export function actionFor(e: KeyboardEvent, map: Map<string, Action>): Action | null {
  const target = e.target as HTMLElement | null;
  const typing =
    target !== null &&
    (target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName));
  if (e.ctrlKey || e.metaKey || e.altKey) return null;
  // Enter and Space on a button or link press it; they are not the list's keys there.
  if ((e.key === 'Enter' || e.key === ' ') && target?.closest?.('button, a[href], summary, [role="menuitem"], [role="button"]')) return null;
  const action = map.get(e.key) ?? null;
  if (typing && action !== 'back') return null;
  return action;
}
