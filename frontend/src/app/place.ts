// Where the window was, kept across restarts in the page's own storage (remembered.ts): the list
// shown (a folder, or every inbox together), the message open in it, and the draft of a composer
// still open when the program ended. The next start shows them again, where they still exist.
import type { Folder } from '../api/types';
import { ListSource, inboxSource } from '../mail/source';
import { forget, remember, rememberedText } from './remembered';

const LIST = 'place.list';
const OPEN = 'place.open';
const COMPOSER = 'place.composer';
const UNIFIED = 'unified';

// A list of folders is kept; search results are not (the list searched from is).
export function rememberList(source: ListSource | null): void {
  if (source?.kind === 'folder') remember(LIST, source.folder.id);
  else if (source?.kind === 'unified') remember(LIST, UNIFIED);
}

export function rememberOpen(emailId: string | null): void {
  if (emailId) remember(OPEN, emailId);
  else forget(OPEN);
}

// The draft of the composer open now (the id its saves use); null once it has closed.
export function rememberComposer(draftId: string | null): void {
  if (draftId) remember(COMPOSER, draftId);
  else forget(COMPOSER);
}

// The list to start on: the one kept when its folder is still there, else the inbox.
export function startSource(folders: Folder[]): ListSource | null {
  const kept = rememberedText(LIST);
  if (kept && kept !== UNIFIED) {
    const folder = folders.find((f) => f.id === kept);
    if (folder) return { kind: 'folder', folder };
  }
  return inboxSource(folders);
}

export function openAtStart(): string | null {
  return rememberedText(OPEN);
}

export function composerAtStart(): string | null {
  return rememberedText(COMPOSER);
}
