// Before the program ends (Quit in the tray, the session logging out, the last window closed, a
// signal) the shell sends "keep-drafts" and waits a few seconds for "drafts-kept". Each open
// composer registers how to keep its draft now, the way leaving it keeps it; the page answers
// once every one of them has finished, saved or not, so the shell waits no longer than needed.
import type { Bridge, Unlisten } from '../bridge/bridge';
import { listen } from '../api/events';

export const KEEP_DRAFTS_EVENT = 'keep-drafts' as const;
export const DRAFTS_KEPT_EVENT = 'drafts-kept';

export type KeepDraft = () => Promise<void>;

const keepers = new Set<KeepDraft>();

export function registerDraftKeeper(keep: KeepDraft): () => void {
  keepers.add(keep);
  return () => {
    keepers.delete(keep);
  };
}

// Keeps every registered draft at once; settles when all have, whatever each one's outcome.
export async function keepAllDrafts(): Promise<void> {
  await Promise.allSettled([...keepers].map(async (keep) => keep()));
}

// Answers the shell's requests for the life of the page.
export function answerKeepRequests(bridge: Bridge): Unlisten {
  return listen(bridge, KEEP_DRAFTS_EVENT, () => {
    void keepAllDrafts().then(() => bridge.emit(DRAFTS_KEPT_EVENT));
  });
}
