import { describe, expect, it } from 'vitest';
import { applyAppearance } from './theme';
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
