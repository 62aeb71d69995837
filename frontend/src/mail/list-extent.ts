// What the message list's head and end say about the messages it does not show, apart from the
// list itself: the window's first screen, written before the app's script is loaded, says it too.
// Its texts are in the first screen's own table (first-strings.ts).
import { firstText as t } from '../first-strings';

// A folder's first sync keeps its newest messages, this many (mail that comes later always
// arrives): the older rest stays on the server.
export const FIRST_SYNC_LIMIT = 2000;

// What the list's head and end say about what is not in the list. `stored`: the messages of the
// folder here, shield or not; `listed`: those in the list. The server's count of a folder beyond
// the first sync's limit, above what is stored, is mail that stays on the server; below the limit
// every message was fetched, and a difference is only a sync or a move under way.
export function listExtent(listed: number, stored: number | null, serverTotal: number | null | undefined) {
  const older = serverTotal != null && stored !== null && serverTotal > FIRST_SYNC_LIMIT ? Math.max(0, serverTotal - stored) : 0;
  const shielded = stored !== null ? Math.max(0, stored - listed) : 0;
  return { older, shielded };
}

// A count grouped by thousands as English writes it ("12,345"). Whole numbers are grouped here:
// the engine builds a new number formatter for each toLocaleString('en'), some 2 ms each, and the
// list's head and end ask for up to four in the first render.
let english: Intl.NumberFormat | null = null;
export function formatCount(n: number): string {
  if (!Number.isSafeInteger(n)) return (english ??= new Intl.NumberFormat('en')).format(n);
  const digits = String(Math.abs(n)).replace(/\B(?=(\d{3})+$)/g, ',');
  return n < 0 ? `-${digits}` : digits;
}

// The head's line under the title: how many are listed, and what is elsewhere.
export function countLine(listed: number, older: number, shielded: boolean): string {
  const n = formatCount(listed);
  if (older > 0) return t(shielded ? 'list.countStoredShielded' : 'list.countStored', { n, older: formatCount(older) });
  return t(shielded ? 'list.countShielded' : 'list.count', { n });
}
