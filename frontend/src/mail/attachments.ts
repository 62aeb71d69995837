// Whether a message has attachments as the list marks it: the files its stored body lists (an
// image its HTML shows is part of its text, not a file), or, while only its header block is
// stored, the ones the header announces (a top-level multipart/mixed, which the back end keeps in
// `bodystructure` until the body gives the real list). The back end counts the same way for its
// "has attachments" filters, statistics and rules.
import type { Attachment, Email } from '../api/types';

export const ANNOUNCED_ATTACHMENTS = 'multipart/mixed';

export function isInlineImage(a: Pick<Attachment, 'content_id' | 'mime_type'>): boolean {
  return a.content_id !== null && a.content_id !== undefined && a.mime_type.startsWith('image/');
}

// The files of a message with their places in its stored list (the index the back end's
// download takes).
export function fileAttachments(e: Pick<Email, 'attachments'>): { attachment: Attachment; index: number }[] {
  return e.attachments.flatMap((attachment, index) => (isInlineImage(attachment) ? [] : [{ attachment, index }]));
}

export function showsAttachments(e: Pick<Email, 'attachments' | 'bodystructure'>): boolean {
  return e.attachments.some((a) => !isInlineImage(a)) || e.bodystructure === ANNOUNCED_ATTACHMENTS;
}
