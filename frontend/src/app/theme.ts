// Applies the appearance settings to the document.
import type { AppSettings } from '../api/types';

export function applyAppearance(root: HTMLElement, s: AppSettings, prefersDark: boolean): void {
  const dark = s.theme === 'Dark' || (s.theme === 'System' && prefersDark);
  root.dataset.theme = dark ? 'dark' : 'light';
  root.dataset.colors = s.color_theme;
  root.dataset.compactHeader = String(s.compact_preview_header);
  const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
  root.style.setProperty('--font-size', `${clamp(s.font_size, 8, 40)}px`);
  root.style.setProperty('--ui-scale', String(clamp(s.ui_scale, 50, 300) / 100));
  root.style.setProperty('--sidebar-opacity', String(clamp(s.sidebar_opacity, 10, 100) / 100));
  const filters = [
    s.contrast !== 100 ? `contrast(${clamp(s.contrast, 10, 300)}%)` : '',
    s.brightness !== 100 ? `brightness(${clamp(s.brightness, 10, 300)}%)` : '',
    s.saturation !== 100 ? `saturate(${clamp(s.saturation, 0, 300)}%)` : '',
  ].filter(Boolean);
  root.style.setProperty('--display-filter', filters.length ? filters.join(' ') : 'none');
  root.lang = s.language || 'en';
}
