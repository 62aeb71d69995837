// What the message list's head and end say about the messages it does not show, apart from the
// list itself: the window's first screen, written before the app's script is loaded, says it too.
// Its texts are in the first screen's own table (first-strings.ts).
import type { Folder } from '../api/types';
import { firstText as t } from '../first-strings';

// What a folder's answer says of it on the server: the server's count as its last sync counted
// it, and how many of its newest messages a first sync keeps (the engine's own limit: mail that
// comes later always arrives, the older rest stays on the server).
export type ServerExtent = Pick<Folder, 'total_count' | 'first_sync_limit'>;

// What the list's head and end say about what is not in the list. `stored`: the messages of the
// folder here, shield or not; `listed`: those in the list. The server's count of a folder beyond
// the first sync's limit, above what is stored, is mail that stays on the server; below the limit
// every message was fetched, and a difference is only a sync or a move under way.
export function listExtent(listed: number, stored: number | null, server: ServerExtent | null | undefined) {
  const older = server != null && stored !== null && server.total_count > server.first_sync_limit ? Math.max(0, server.total_count - stored) : 0;
  const shielded = stored !== null ? Math.max(0, stored - listed) : 0;
  return { older, shielded };
}

// The list's end on the older messages that stay on the server, and why.
export function olderNote(older: number, server: ServerExtent): string {
  return `${t('list.older', { n: formatCount(older) })} ${t('list.olderWhy', { limit: formatCount(server.first_sync_limit) })}`;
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
