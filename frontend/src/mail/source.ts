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

export function folderDepth(f: Folder, all: Folder[]): number {
  let d = 0;
  let p = f.parent_id;
  while (p && d < 8) {
    const parent = all.find((x) => x.id === p);
    if (!parent) break;
    p = parent.parent_id;
    d++;
  }
  return d;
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
