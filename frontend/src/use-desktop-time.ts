// The hook of dates.ts, apart from it: the page's first script formats the first screen's dates
// with dates.ts and takes no Preact.
import { useLayoutEffect, useState } from 'preact/hooks';
import { watchDesktopTime } from './dates';

// Redraws the calling component when the desktop's clock or locale changes: for components that
// skip their parents' redraws (memoised rows) and for the top of the page.
export function useDesktopTime(): void {
  const [, redraw] = useState(0);
  useLayoutEffect(() => watchDesktopTime(() => redraw((n) => n + 1)), []);
}
