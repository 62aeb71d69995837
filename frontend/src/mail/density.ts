// How much of each message a list row shows: three lines (sender, subject, a line of its text),
// or one line with all three side by side. The window's own choice (not a setting of the back end).
export type ListDensity = 'comfortable' | 'compact';
export const DENSITIES: readonly ListDensity[] = ['comfortable', 'compact'];

// A row's height: its lines of text and the padding, for a font size in pixels.
export function rowHeightFor(fontSize: number, density: ListDensity = 'comfortable'): number {
  return Math.ceil(Math.min(40, Math.max(8, fontSize)) * 1.4) * (density === 'compact' ? 1 : 3) + 14;
}
