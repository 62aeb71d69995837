// What the message list shows: a folder, the inboxes of every account, or search results.
import type { Folder, SearchFilters } from '../api/types';

export type ListSource =
  | { kind: 'folder'; folder: Folder }
  | { kind: 'unified'; folderIds: string[] }
  | { kind: 'search'; query: string }
  | { kind: 'advanced'; filters: SearchFilters };

export function sourceKey(s: ListSource | null): string {
  if (!s) return '';
  if (s.kind === 'folder') return `folder:${s.folder.id}`;
  if (s.kind === 'unified') return `unified:${s.folderIds.join(',')}`;
  if (s.kind === 'search') return `search:${s.query}`;
  return `advanced:${JSON.stringify(s.filters)}`;
}

// The Inbox first, then the other special folders in this order, then the rest by path.
export const SPECIAL_ORDER = ['Inbox', 'Starred', 'Snoozed', 'Important', 'Drafts', 'Sent', 'Archive', 'Junk', 'Trash'];

export function sortFolders(list: Folder[]): Folder[] {
  const rank = (f: Folder) => (f.special ? SPECIAL_ORDER.indexOf(f.special) : SPECIAL_ORDER.length);
  return [...list].sort((a, b) => rank(a) - rank(b) || a.path.localeCompare(b.path));
}

// The hierarchy delimiters servers use; a folder's path names its parent before one of them.
const DELIMITERS = ['/', '.'];

// The folder a folder sits in: the one its parent_id names, else the folder of the same account
// whose path is the longest one that this path continues after a delimiter ("Archive/2024" in
// "Archive", "INBOX.Receipts" in "INBOX"). The store keeps no parent for synced folders, so the
// path is what tells.
function parentOf(f: Folder, byId: Map<string, Folder>, byPath: Map<string, Folder>): Folder | null {
  if (f.parent_id) {
    const p = byId.get(f.parent_id);
    if (p && p.id !== f.id) return p;
  }
  for (let i = f.path.length - 1; i > 0; i--) {
    if (!DELIMITERS.includes(f.path[i]!)) continue;
    const p = byPath.get(`${f.account_id}\u0000${f.path.slice(0, i)}`);
    if (p && p.id !== f.id) return p;
  }
  return null;
}

export interface FolderNode {
  folder: Folder;
  depth: number;
}

// The folders as a tree, in the order the sidebar lists them: top-level folders special ones
// first (SPECIAL_ORDER), then the rest by path; each folder's subfolders right under it, by
// path, one level deeper. A parent chain that loops is cut where it comes back.
export function folderTree(list: Folder[]): FolderNode[] {
  const byId = new Map(list.map((f) => [f.id, f]));
  const byPath = new Map(list.map((f) => [`${f.account_id}\u0000${f.path}`, f]));
  const children = new Map<string, Folder[]>();
  const roots: Folder[] = [];
  for (const f of list) {
    const p = parentOf(f, byId, byPath);
    if (p) children.set(p.id, [...(children.get(p.id) ?? []), f]);
    else roots.push(f);
  }
  const out: FolderNode[] = [];
  const placed = new Set<string>();
  const visit = (f: Folder, depth: number) => {
    if (placed.has(f.id)) return;
    placed.add(f.id);
    out.push({ folder: f, depth });
    for (const c of [...(children.get(f.id) ?? [])].sort((a, b) => a.path.localeCompare(b.path))) visit(c, depth + 1);
  };
  for (const f of sortFolders(roots)) visit(f, 0);
  // Folders whose parents name each other in a ring: none of them was reached from a root.
  for (const f of sortFolders(list)) visit(f, 0);
  return out;
}

// The inbox shown at start: the one account's, or every account's together; null without one.
export function inboxSource(folders: Folder[]): ListSource | null {
  const inboxes = folders.filter((f) => f.special === 'Inbox');
  if (inboxes.length === 0) return null;
  if (inboxes.length > 1) return { kind: 'unified', folderIds: inboxes.map((f) => f.id) };
  return { kind: 'folder', folder: inboxes[0] };
}

// Whether the inbox shield leaves newsletters and marketing out of this list.
export function shieldFor(s: ListSource | null, enabled: boolean): boolean {
  return enabled && (s?.kind === 'unified' || (s?.kind === 'folder' && s.folder.special === 'Inbox'));
}

// Rows fetched per list_emails call.
export const PAGE_SIZE = 50;

// The arguments of count_emails for a paged list (list_emails adds the page).
export function listArgs(s: ListSource | null, shield: boolean): { folderId?: string; folderIds?: string[]; excludeShield?: boolean } {
  return {
    ...(s?.kind === 'folder' ? { folderId: s.folder.id } : s?.kind === 'unified' ? { folderIds: s.folderIds } : {}),
    ...(shield ? { excludeShield: true } : {}),
  };
}

export function pageArgs(s: ListSource | null, shield: boolean, page: number, sortAsc: boolean) {
  return { ...listArgs(s, shield), pageSize: PAGE_SIZE, offset: page * PAGE_SIZE, ...(sortAsc ? { sortAsc } : {}) };
}
