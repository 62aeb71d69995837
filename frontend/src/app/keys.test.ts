import { describe, expect, it } from 'vitest';
import { actionFor, keyMap, keysOf, normaliseKey } from './keys';
import { shownKey } from '../mail/HelpOverlay';

const press = (key: string, init: KeyboardEventInit = {}, target: HTMLElement = document.body) => {
  const e = new KeyboardEvent('keydown', { key, bubbles: true, ...init });
  Object.defineProperty(e, 'target', { value: target });
  return e;
};

describe('the user’s own keys', () => {
  it.each([
    ['x', 'x'],
    ['X', 'X'],
    ['Space', ' '],
    ['esc', 'Escape'],
    ['Del', 'Delete'],
    ['Ctrl+K', 'Ctrl+k'],
    ['ctrl + alt + K', 'Ctrl+Alt+k'],
    ['Alt+Ctrl+Enter', 'Ctrl+Alt+Enter'],
    ['Ctrl++', 'Ctrl++'],
    ['Shift+A', 'A'],
    ['f2', 'F2'],
    ['Down', 'ArrowDown'],
    ['', null],
    ['Hyper+K', null],
    ['Shift+Delete', null],
    ['archive', null],
  ])('reads “%s” as %s', (text, key) => {
    expect(normaliseKey(text)).toBe(key);
  });

  it.each([
    ['a key taken from another action leaves that one without it', { archive: 'j' }, { archive: ['j'], next: [] }],
    ['the built-in key goes when the action gets its own', { archive: 'y' }, { archive: ['y'] }],
    ['the second key of delete stays beside a new main key', { delete: 'x' }, { delete: ['x', 'Delete'] }],
    ['the second key goes to the action given it', { star: 'Delete' }, { star: ['Delete'], delete: ['#'] }],
    ['names that are no action, and keys that are no key, change nothing', { nothing: 'j', archive: 'Hyper+Q', toString: 'q' }, { next: ['j'], archive: ['e'] }],
  ])('%s', (_, custom, expected) => {
    const bound = keysOf(keyMap(custom as Record<string, string>));
    expect(bound).toMatchObject(expected);
  });

  it('runs chords of the user’s own, in fields as well, and leaves plain keys to the fields', () => {
    const map = keyMap({ search: 'Ctrl+K', archive: 'Shift+E' });
    const field = document.createElement('input');
    const cases: [KeyboardEvent, string | null][] = [
      [press('k', { ctrlKey: true }), 'search'],
      [press('k', { ctrlKey: true }, field), 'search'],
      [press('E', { shiftKey: true }), 'archive'],
      [press('E', { shiftKey: true }, field), null],
      [press('e'), null],
      [press('j', { altKey: true }), null],
      [press('Enter', { ctrlKey: true }), null],
      [press('Escape', {}, field), 'back'],
      [press('#', { shiftKey: true }), 'delete'],
    ];
    expect(cases.map(([e]) => actionFor(e, map))).toEqual(cases.map(([, a]) => a));
  });

  it.each([
    [' ', 'Space'],
    ['Ctrl+k', 'Ctrl+K'],
    ['Ctrl++', 'Ctrl++'],
    ['Shift+ArrowDown', 'Shift+↓'],
    ['#', '#'],
  ])('shows %s as %s', (key, shown) => {
    expect(shownKey(key)).toBe(shown);
  });
});
