import { afterEach, describe, expect, it } from 'vitest';
import { render } from 'preact';
import { applyAppearance } from './theme';
import { App } from './App';
import { FakeBridge } from '../bridge/fake';
import { DEFAULT_SETTINGS } from '../settings/schema';

describe('applyAppearance', () => {
  it.each([
    { name: 'light follows a light system', s: { theme: 'System' }, dark: false, want: { theme: 'light' } },
    { name: 'system dark', s: { theme: 'System' }, dark: true, want: { theme: 'dark' } },
    { name: 'dark wins over a light system', s: { theme: 'Dark' }, dark: false, want: { theme: 'dark' } },
    { name: 'light wins over a dark system', s: { theme: 'Light' }, dark: true, want: { theme: 'light' } },
  ] as const)('$name', ({ s, dark, want }) => {
    const root = document.createElement('html');
    applyAppearance(root, { ...DEFAULT_SETTINGS, ...s }, dark);
    expect(root.dataset.theme).toBe(want.theme);
  });

  it('applies colours, sizes and display filters within bounds', () => {
    const root = document.createElement('html');
    applyAppearance(root, { ...DEFAULT_SETTINGS, color_theme: 'forest', font_size: 400, ui_scale: 150, contrast: 120, brightness: 100, saturation: 0, sidebar_opacity: 5, compact_preview_header: true, language: 'de' }, false);
    expect(root.dataset.colors).toBe('forest');
    expect(root.dataset.compactHeader).toBe('true');
    expect(root.style.getPropertyValue('--font-size')).toBe('40px');
    expect(root.style.getPropertyValue('--ui-scale')).toBe('1.5');
    expect(root.style.getPropertyValue('--sidebar-opacity')).toBe('0.1');
    expect(root.style.getPropertyValue('--display-filter')).toBe('contrast(120%) saturate(0%)');
    expect(root.lang).toBe('de');
    applyAppearance(root, DEFAULT_SETTINGS, false);
    expect(root.style.getPropertyValue('--display-filter')).toBe('none');
  });
});

// The settings the shell put into the page before its script ran.
class StartedBridge extends FakeBridge {
  constructor(private readonly settings: object) {
    super();
  }
  early(command: string) {
    if (command === 'load_settings') return { ok: true as const, value: this.settings };
    if (command === 'list_all_folders') return { ok: true as const, value: [] };
    return undefined;
  }
}

describe('the first frame', () => {
  const root = document.documentElement;
  afterEach(() => {
    delete root.dataset.theme;
    root.removeAttribute('style');
  });

  // Rendered as the page does at start, without a test's act(): what the document holds when
  // render returns is what the window's first frame paints.
  it('is painted in the appearance of the settings the shell gave', () => {
    const host = document.body.appendChild(document.createElement('div'));
    const bridge = new StartedBridge({ ...DEFAULT_SETTINGS, theme: 'Dark', font_size: 17, ui_scale: 125 }).on('list_accounts', () => []);
    render(<App bridge={bridge} views={[]} />, host);
    try {
      expect(root.dataset.theme).toBe('dark');
      expect(root.style.getPropertyValue('--font-size')).toBe('17px');
      expect(root.style.getPropertyValue('--ui-scale')).toBe('1.25');
    } finally {
      render(null, host);
      host.remove();
    }
  });
});
