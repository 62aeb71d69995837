// Whether a message has attachments as the list marks it: those its stored body lists, or, while
// only its header block is stored, the ones the header announces (a top-level multipart/mixed,
// which the back end keeps in `bodystructure` until the body gives the real list).
import type { Email } from '../api/types';

export const ANNOUNCED_ATTACHMENTS = 'multipart/mixed';

export function showsAttachments(e: Pick<Email, 'attachments' | 'bodystructure'>): boolean {
  return e.attachments.length > 0 || e.bodystructure === ANNOUNCED_ATTACHMENTS;
}
