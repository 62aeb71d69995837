import { describe, expect, it } from 'vitest';
import type { SmsSender, SmsSettings } from '../api/sms-commands';
import {
  HistoryAction,
  HistoryState,
  chosenSender,
  gatewayReducer,
  historyFilter,
  historyReducer,
  initialGateway,
  initialHistory,
  initialSend,
  sendReducer,
  smsScreenReducer,
  initialSmsScreen,
  templatesReducer,
} from './sms-state';

const sender = (name: string, is_default = false): SmsSender => ({ sender: name, message_type: 'pro', is_default } as SmsSender);
const row = (id: string) => ({ id, recipients: ['+48600'], message: 'hi', sent_at: '2026-03-01T10:00:00Z', success: true, error_message: null, scheduled_at: null }) as never;

describe('sending an SMS', () => {
  it.each<[string, SmsSender[], string, string]>([
    ['the default sender is chosen for the user', [sender('Shop'), sender('Desk', true)], '', 'pro:Desk'],
    ['without a default the gateway\'s own stays', [sender('Shop')], '', ''],
    ['a default replaces an earlier choice, as the list comes after it', [sender('Desk', true)], 'pro:Shop', 'pro:Desk'],
  ])('%s', (_name, list, chosen, want) => {
    const start = sendReducer(initialSend(), { type: 'form', form: { ...initialSend().form, sender: chosen } });
    expect(sendReducer(start, { type: 'senders', list }).form.sender).toBe(want);
  });

  it('empties the recipients, text and time only when the gateway took the message', () => {
    const form = { to: '+48600', sender: 'pro:Desk', message: 'Hello', flash: true, fast: false, at: '2026-03-01T10:00' };
    const sending = sendReducer(sendReducer(initialSend(), { type: 'form', form }), { type: 'sending' });
    expect([sending.busy, sending.status]).toEqual([true, null]);
    const taken = sendReducer(sending, { type: 'send-ended', status: { text: 'Sent', error: false }, accepted: true });
    expect(taken.form).toEqual({ ...form, to: '', message: '', at: '' });
    expect(taken.busy).toBe(false);
    const refused = sendReducer(sending, { type: 'send-ended', status: { text: 'No', error: true }, accepted: false });
    expect([refused.form, refused.busy, refused.status]).toEqual([form, false, { text: 'No', error: true }]);
  });

  it.each([
    ['', { messageType: null, sender: null }],
    ['eco:', { messageType: 'eco', sender: null }],
    ['pro:Desk', { messageType: 'pro', sender: 'Desk' }],
    ['pro:Desk:2', { messageType: 'pro', sender: 'Desk:2' }],
  ])('the sender %j goes as %j', (value, want) => {
    expect(chosenSender({ sender: value })).toEqual(want);
  });
});

describe('the SMS history', () => {
  const after = (actions: HistoryAction[], from: HistoryState = initialHistory()) => actions.reduce(historyReducer, from);

  it.each<[string, HistoryAction]>([
    ['a search', { type: 'search', text: 'hi' }],
    ['a recipient', { type: 'recipient', text: '+48' }],
    ['another order', { type: 'order', asc: true }],
  ])('%s starts again at the first page', (_name, action) => {
    expect(after([{ type: 'page', index: 3 }, action]).index).toBe(0);
  });

  it('shows the rows with the page they belong to, and follows a page beyond the last back to it', () => {
    const asked = after([{ type: 'page', index: 4 }, { type: 'failed', text: 'gone' }]);
    const shown = historyReducer(asked, { type: 'shown', view: { rows: [row('s1')], total: 30, index: 1 }, asked: 4 });
    expect([shown.index, shown.view.index, shown.error]).toEqual([1, 1, null]);
    const same = historyReducer(after([{ type: 'page', index: 1 }]), { type: 'shown', view: { rows: [], total: 30, index: 1 }, asked: 1 });
    expect(same.index).toBe(1);
  });

  it('filters by what was typed, trimmed, or not at all', () => {
    expect(historyFilter({ search: '  hi ', recipient: ' ' })).toEqual({ search: 'hi', recipientFilter: null });
  });
});

describe('the SMS templates, gateway and tabs', () => {
  it('closes the template edited once it is saved, and keeps it open on a refusal', () => {
    const editing = templatesReducer({ editing: null, status: null }, { type: 'edit', editing: { id: null, name: 'Late', body: 'Running late' } });
    expect(templatesReducer(editing, { type: 'status', status: { text: 'No', error: true } }).editing).not.toBeNull();
    expect(templatesReducer(editing, { type: 'saved', status: { text: 'Saved', error: false } })).toEqual({ editing: null, status: { text: 'Saved', error: false } });
  });

  it('shows the gateway\'s settings as stored again, over an edit', () => {
    const config = { enabled: true, has_api_key: true, default_sender: null, default_phone_prefix: '+48' } as SmsSettings;
    const edited = gatewayReducer(initialGateway(), { type: 'draft', draft: { enabled: false, sender: 'x', prefix: '' } });
    expect(gatewayReducer(edited, { type: 'config', config }).draft).toEqual({ enabled: true, sender: '', prefix: '+48' });
  });

  it('counts the sends, so the history reads itself again', () => {
    const s = [{ type: 'sent' }, { type: 'tab', tab: 'history' }, { type: 'sent' }].reduce(
      (s, a) => smsScreenReducer(s, a as Parameters<typeof smsScreenReducer>[1]),
      initialSmsScreen(),
    );
    expect([s.sent, s.tab]).toEqual([2, 'history']);
  });
});
