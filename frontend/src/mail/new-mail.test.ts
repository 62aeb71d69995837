import { describe, expect, it } from 'vitest';
import { FakeBridge } from '../bridge/fake';
import { DEFAULT_SETTINGS } from '../settings/schema';
import type { SyncStatusEvent } from '../api/types';
import type { Contact } from '../api/contacts-commands';
import type { Priority } from '../api/triage-commands';
import { announceNewMail, mailNotice } from './new-mail';
import { mail } from './testing';

const contact = (email: string, priority: Priority): Contact => ({
  id: email, name: null, email, avatar_url: null, priority, phone: null, company: null, notes: null, vcard_uid: null, updated_at: null,
});

const s = (n: number, sender = `Sender ${n}`, subject = `Subject ${n}`) => ({ id: `e${n}`, sender, subject });
const completed = (summaries: ReturnType<typeof s>[], newUnseen = summaries.length): SyncStatusEvent => ({
  status: 'completed', folders: 3, emails: newUnseen, junk_emails: 0, new_unseen: newUnseen, new_email_summaries: summaries,
});

describe('the new-mail notification', () => {
  it.each([
    ['one message: its sender and subject', [s(1, 'Ada', 'Lunch?')], 1, 'Ada', 'Lunch?'],
    ['one without a subject or a name', [s(1, '', ' ')], 1, 'Someone', '(no subject)'],
    ['two: each named', [s(2, 'Bo', 'Tea'), s(1, 'Ada', 'Lunch?')], 2, '2 new messages', 'Bo: Tea\nAda: Lunch?'],
    ['beyond five: the five newest and a count', [s(9), s(8), s(7), s(6), s(5)], 1204, '1,204 new messages',
      'Sender 9: Subject 9\nSender 8: Subject 8\nSender 7: Subject 7\nSender 6: Subject 6\nSender 5: Subject 5\nand 1,199 more'],
  ])('%s', (_what, summaries, count, title, body) => {
    expect(mailNotice(summaries, count)).toEqual({ title, body, emailId: summaries[0]!.id });
  });

  it('says nothing without summaries (a count alone has nobody to open)', () => {
    expect(mailNotice([], 4)).toBeNull();
  });

  it('shows one notification for a sync with new mail, none without, none with the setting off', async () => {
    const bridge = new FakeBridge().on('send_notification', () => null);
    await announceNewMail(bridge, completed([s(2, 'Bo', 'Tea'), s(1, 'Ada', 'Lunch?')]), DEFAULT_SETTINGS);
    await announceNewMail(bridge, completed([]), DEFAULT_SETTINGS);
    await announceNewMail(bridge, { status: 'syncing', account: 'a@example.org' }, DEFAULT_SETTINGS);
    await announceNewMail(bridge, completed([s(3)]), { ...DEFAULT_SETTINGS, notifications_enabled: false });
    expect(bridge.callsOf('send_notification').map((c) => c.args)).toEqual([
      { title: '2 new messages', body: 'Bo: Tea\nAda: Lunch?', emailId: 'e2' },
    ]);
  });

  it('names only VIP senders when the setting asks for them', async () => {
    const from: Record<string, string> = { e1: 'ada@example.org', e2: 'bo@example.org', e3: 'cy@example.org' };
    const bridge = new FakeBridge()
      .on('send_notification', () => null)
      .on('get_email', (a) => ({ ...mail(1), id: String(a.emailId), from: { name: null, email: from[String(a.emailId)]! } }))
      .on('search_contacts', (a) =>
        [contact('ada@example.org', 'Vip'), contact('bo@example.org', 'Normal')].filter((c) => c.email === a.query),
      );
    const vipOnly = { ...DEFAULT_SETTINGS, notifications_vip_only: true };
    await announceNewMail(bridge, completed([s(3), s(2), s(1, 'Ada', 'Lunch?')], 9), vipOnly);
    await announceNewMail(bridge, completed([s(3), s(2)]), vipOnly);
    expect(bridge.callsOf('send_notification').map((c) => c.args)).toEqual([{ title: 'Ada', body: 'Lunch?', emailId: 'e1' }]);
  });
});
