// The status bar's short line ("Moved 2 to Work."): it goes after a while, so an old line never
// reads as news. A line for work still under way (a message on its way) stays until the outcome
// replaces it, or after a long while should the work never say.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';

export const ANNOUNCE_MS = 8_000;
export const UNDER_WAY_MS = 120_000;

// 'shown': a line of news; 'replaced': work under way, until the next line.
export type AnnounceUntil = 'shown' | 'replaced';

export function useAnnouncer(): [string, (text: string, until?: AnnounceUntil) => void] {
  const [text, setText] = useState('');
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const announce = useCallback((next: string, until: AnnounceUntil = 'shown') => {
    clearTimeout(timer.current);
    setText(next);
    timer.current = setTimeout(() => setText((now) => (now === next ? '' : now)), until === 'shown' ? ANNOUNCE_MS : UNDER_WAY_MS);
  }, []);
  useEffect(() => () => clearTimeout(timer.current), []);
  return [text, announce];
}
