// New mail announced on the desktop: one notification for each sync that brought mail worth
// seeing (the back end leaves out what the shield or the rules sorted out, junk and snoozed
// mail), as the settings ask; a click on it shows the window with the newest message open.
import type { Bridge } from '../bridge/bridge';
import { call } from '../api/commands';
import type { AppSettings, SyncStatusEvent } from '../api/types';
import { t } from '../strings';
import { formatCount } from './list-extent';

export type NewEmailSummary = { id: string; sender: string; subject: string };

// Up to this many are named one by one; beyond them the notification counts.
const NAMED = 5;

export interface MailNotice {
  title: string;
  body: string;
  emailId: string;
}

// What the notification says for these summaries (the newest first) of `count` new messages.
export function mailNotice(summaries: NewEmailSummary[], count: number): MailNotice | null {
  if (summaries.length === 0) return null;
  const n = Math.max(count, summaries.length);
  const subject = (s: NewEmailSummary) => s.subject.trim() || t('mail.noSubject');
  const newest = summaries[0]!;
  if (n === 1) return { title: newest.sender || t('notify.someone'), body: subject(newest), emailId: newest.id };
  const lines = summaries.slice(0, NAMED).map((s) => t('notify.line', { sender: s.sender || t('notify.someone'), subject: subject(s) }));
  const named = Math.min(summaries.length, NAMED);
  if (n > named) lines.push(t('notify.more', { n: formatCount(n - named) }));
  return { title: t('notify.many', { n: formatCount(n) }), body: lines.join('\n'), emailId: newest.id };
}

// The summaries whose sender is a VIP contact (the addresses read from the store: a summary names
// the sender as the message shows it).
async function fromVips(bridge: Bridge, summaries: NewEmailSummary[]): Promise<NewEmailSummary[]> {
  const out: NewEmailSummary[] = [];
  for (const s of summaries) {
    try {
      const e = await call(bridge, 'get_email', { emailId: s.id, bodyLimit: 0 });
      const address = e.from.email.toLowerCase();
      const found = await call(bridge, 'search_contacts', { query: address, limit: 5 });
      if (found.some((c) => c.email.toLowerCase() === address && c.priority === 'Vip')) out.push(s);
    } catch {
      // A message or contact that cannot be read is not known to be a VIP's.
    }
  }
  return out;
}

// Shows the notification a completed sync calls for, if any; a failure to show it is the back
// end's to log.
export async function announceNewMail(bridge: Bridge, event: SyncStatusEvent, settings: AppSettings): Promise<void> {
  if (event.status !== 'completed' || !settings.notifications_enabled) return;
  let summaries: NewEmailSummary[] = Array.isArray(event.new_email_summaries) ? event.new_email_summaries : [];
  let count = typeof event.new_unseen === 'number' ? event.new_unseen : summaries.length;
  if (summaries.length === 0) return;
  if (settings.notifications_vip_only) {
    summaries = await fromVips(bridge, summaries);
    count = summaries.length;
  }
  const notice = mailNotice(summaries, count);
  if (notice) await call(bridge, 'send_notification', notice).catch(() => undefined);
}
