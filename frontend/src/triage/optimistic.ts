// An optimistic change: shown at once, sent to the back end, and taken back when the back end
// refuses it, so the screen always ends at the truth. apply and revert are state updates of
// their own (functional), so other rows changed meanwhile keep their changes.
import { errorText } from '../bridge/bridge';

export async function optimistic(
  apply: () => void,
  revert: () => void,
  send: () => Promise<unknown>,
  onError: (text: string) => void,
): Promise<boolean> {
  apply();
  try {
    await send();
    return true;
  } catch (err) {
    revert();
    onError(errorText(err));
    return false;
  }
}

// List helpers for apply/revert: take a row out remembering where it was, and put it back.
export function withoutRow<T extends { id: string }>(list: T[], id: string): T[] {
  return list.filter((x) => x.id !== id);
}

export function restoreRow<T extends { id: string }>(list: T[], row: T, index: number): T[] {
  if (list.some((x) => x.id === row.id)) return list;
  const out = list.slice();
  out.splice(Math.min(index, out.length), 0, row);
  return out;
}

export function replaceRow<T extends { id: string }>(list: T[], row: T): T[] {
  return list.map((x) => (x.id === row.id ? row : x));
}
