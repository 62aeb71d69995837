// A composer's registration with the keeping of drafts before the program ends (keep.ts). Apart
// from keep.ts, which the page's first script takes without Preact to answer the shell from the
// start.
import { useEffect, useRef } from 'preact/hooks';
import { KeepDraft, registerDraftKeeper } from './keep';

// `keep` is read at the moment of asking, so it sees the composer's latest state.
export function useDraftKeeper(keep: KeepDraft): void {
  const latest = useRef(keep);
  latest.current = keep;
  useEffect(() => registerDraftKeeper(() => latest.current()), []);
}
