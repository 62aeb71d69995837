import { afterEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor, within, configure } from '@testing-library/preact';
import { FakeBridge } from '../bridge/fake';
import { pageFor, smsParts, splitRecipients } from './paging';
import { SendSms, SmsGateway, SmsHistory, SmsScreen } from './SmsScreen';
import type { SmsHistoryEntry, SmsHistoryFilter } from '../api/sms-commands';
import { setDesktopTime } from '../dates';

afterEach(() => setDesktopTime(null));

// The machines that run these share their cores; give each case room.
vi.setConfig({ testTimeout: 30_000 });
configure({ asyncUtilTimeout: 5_000 });

describe('history pages', () => {
  it.each([
    [0, 0, { index: 0, count: 1, offset: 0 }],
    [25, 1, { index: 0, count: 1, offset: 0 }],
    [26, 1, { index: 1, count: 2, offset: 25 }],
    [100, 9, { index: 3, count: 4, offset: 75 }],
    [100, -2, { index: 0, count: 4, offset: 0 }],
  ])('%s messages, page %s → %j', (total, index, page) => expect(pageFor(total, index)).toEqual(page));
});

describe('message length', () => {
  it.each([
    ['', 0, false, 0],
    ['a'.repeat(160), 1, false, 160],
    ['a'.repeat(161), 2, false, 161],
    ['€'.repeat(80), 1, false, 160],
    ['€'.repeat(81), 2, false, 162],
    ['ż'.repeat(70), 1, true, 70],
    ['ż'.repeat(71), 2, true, 71],
    ['hi 😀', 1, true, 5],
  ])('%j is %s part(s)', (text, parts, unicode, units) => {
    expect(smsParts(text)).toMatchObject({ parts, unicode, units });
  });

  it('reads recipients split any usual way, each once', () => {
    expect(splitRecipients(' +48600100200, +48600100201;\n+48600100200  48600100202 ')).toEqual(['+48600100200', '+48600100201', '48600100202']);
  });

  it('keeps a number written in groups whole, and parts numbers only where each is whole', () => {
    const cases: [string, string[]][] = [
      ['600 123 456', ['600 123 456']],
      ['+48 600 123 456', ['+48 600 123 456']],
      ['+48 600 000 000, +48 601 000 000', ['+48 600 000 000', '+48 601 000 000']],
      ['(+48) 600-123-456; 600.123.457', ['(+48) 600-123-456', '600.123.457']],
      ['0048 600 123 456 +44 20 7946 0958', ['0048 600 123 456', '+44 20 7946 0958']],
      ['+48 600 123 456\n600123456 601222333', ['+48 600 123 456', '600123456', '601222333']],
      ['+48 600 123 456, +48600123456', ['+48 600 123 456']],
      ['  ,; \n', []],
    ];
    for (const [typed, want] of cases) expect(splitRecipients(typed), typed).toEqual(want);
  });
});

const entry = (i: number): SmsHistoryEntry => ({
  id: `h${i}`, recipients: [`+4860010${String(i).padStart(4, '0')}`], message: `message ${i}`, sender: null, message_type: 'eco',
  flash: false, fast: false, scheduled_at: null, sent_at: '2025-03-01T10:00:00+00:00', success: i % 10 !== 3,
  message_id: null, error_code: i % 10 === 3 ? 13 : null, error_message: i % 10 === 3 ? 'Invalid phone number' : null,
});

describe('the history', () => {
  it('pages through the count the back end gives and starts over on a new filter', async () => {
    const all = Array.from({ length: 60 }, (_, i) => entry(i));
    const matching = (a: SmsHistoryFilter) => all.filter((e) => !a.search || e.message.includes(a.search));
    const bridge = new FakeBridge()
      .on('smsapi_get_history_count', (a) => matching(a).length)
      .on('smsapi_get_history', (a) => matching(a).slice(a.offset, a.offset + a.limit));
    render(<SmsHistory bridge={bridge} refresh={0} />);
    await screen.findByText('Page 1 of 3 (60 messages)');
    expect(bridge.callsOf('smsapi_get_history')[0].args).toEqual({ search: null, recipientFilter: null, sortAsc: false, offset: 0, limit: 25 });
    expect((screen.getByRole('button', { name: 'Previous' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Next' }));
    await screen.findByText('Page 2 of 3 (60 messages)');
    fireEvent.click(screen.getByRole('button', { name: 'Next' }));
    await screen.findByText('Page 3 of 3 (60 messages)');
    expect(bridge.callsOf('smsapi_get_history').map((c) => c.args.offset)).toEqual([0, 25, 50]);
    expect(screen.getAllByRole('row')).toHaveLength(11);
    expect((screen.getByRole('button', { name: 'Next' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getAllByText('Invalid phone number')).toHaveLength(1);

    fireEvent.input(screen.getByRole('searchbox', { name: 'Search' }), { target: { value: 'message 1' } });
    await screen.findByText('Page 1 of 1 (11 messages)');
    const last = bridge.callsOf('smsapi_get_history')[bridge.callsOf('smsapi_get_history').length - 1];
    expect(last.args).toMatchObject({ search: 'message 1', offset: 0 });
  });

  it('writes when a message went, and when it is due, as the app writes dates, in local time', async () => {
    setDesktopTime({ locale: 'en-US', hour12: false });
    const stored = (d: Date) => d.toISOString().replace('.000Z', '+00:00');
    const bridge = new FakeBridge()
      .on('smsapi_get_history_count', () => 1)
      .on('smsapi_get_history', () => [{
        ...entry(1), sent_at: stored(new Date(2023, 2, 1, 14, 5)), scheduled_at: stored(new Date(2023, 2, 2, 8, 30)),
      }]);
    render(<SmsHistory bridge={bridge} refresh={0} />);
    expect((await screen.findByText('Wed, Mar 1, 2023, 14:05')).tagName).toBe('TIME');
    expect(screen.getByText(/Thu, Mar 2, 2023, 08:30/)).toBeTruthy();
    expect(document.body.textContent).not.toMatch(/2023-03-0\d/);
  });
});

describe('sending', () => {
  it('sends with the chosen sender and template and shows a refusal as the gateway put it', async () => {
    const bridge = new FakeBridge()
      .on('smsapi_get_senders', () => [
        { sender: '', message_type: 'eco', is_default: false },
        { sender: 'Wrenfold', message_type: 'pro', is_default: true },
      ])
      .on('smsapi_send_sms', (a) => ((a.recipients as string[]).length > 1
        ? { success: false, message_id: null, error_code: 13, error_message: 'Invalid phone number' }
        : { success: true, message_id: 'm1', error_code: null, error_message: null }));
    const templates = [{ id: 't1', name: 'Late', body: 'Running late, sorry!', created_at: '2025-01-01T00:00:00+00:00' }];
    let sent = 0;
    render(<SendSms bridge={bridge} templates={templates} onSent={() => sent++} />);
    await waitFor(() => expect((screen.getByRole('combobox', { name: 'Sender name' }) as HTMLSelectElement).value).toBe('pro:Wrenfold'));
    fireEvent.change(screen.getByRole('combobox', { name: 'Template' }), { target: { value: 't1' } });
    expect((screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement).value).toBe('Running late, sorry!');
    fireEvent.input(screen.getByRole('textbox', { name: 'To (phone numbers)' }), { target: { value: '+48600100200' } });
    fireEvent.click(screen.getByRole('checkbox', { name: 'Fast delivery' }));
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await screen.findByText('Sent to 1 recipient(s).');
    expect(bridge.callsOf('smsapi_send_sms')[0].args).toEqual({
      recipients: ['+48600100200'], message: 'Running late, sorry!', sender: 'Wrenfold', flash: false, scheduledAt: null, messageType: 'pro', fast: true,
    });
    fireEvent.change(screen.getByRole('combobox', { name: 'Sender name' }), { target: { value: 'eco:' } });
    fireEvent.input(screen.getByRole('textbox', { name: 'To (phone numbers)' }), { target: { value: '1, 2' } });
    fireEvent.input(screen.getByRole('textbox', { name: 'Message' }), { target: { value: 'x' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Invalid phone number');
    expect(bridge.callsOf('smsapi_send_sms')[1].args).toMatchObject({ sender: null, messageType: 'eco' });
    expect(sent).toBe(2);
  });
});

describe('sending without a key', () => {
  it('says where the key goes, and takes the user there', async () => {
    const bridge = new FakeBridge()
      .on('smsapi_list_sms_templates', () => [])
      .on('smsapi_get_config', () => ({ enabled: true, default_sender: null, default_phone_prefix: null, has_api_key: false }))
      .on('smsapi_get_senders', () => {
        throw new Error('No API key stored.');
      });
    render(<SmsScreen bridge={bridge} />);
    const notice = await screen.findByText(/No API key stored\. Enter your SMSAPI key in the Gateway tab of this screen/);
    // Said as a fact, not as a failure; the bare refusal is not repeated beside it.
    expect(notice.closest('[role=status]')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.queryByText(/sender names could not be read/)).toBeNull();
    fireEvent.input(screen.getByRole('textbox', { name: 'To (phone numbers)' }), { target: { value: '+48600100200' } });
    fireEvent.input(screen.getByRole('textbox', { name: 'Message' }), { target: { value: 'x' } });
    expect((screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Enter the key' }));
    expect(screen.getByRole('tab', { name: 'Gateway' }).getAttribute('aria-selected')).toBe('true');
    await waitFor(() => expect(document.activeElement?.id).toBe('sms-new-key'));
  });
});

describe('the gateway', () => {
  it('stores the key without keeping it, checks it and saves the settings', async () => {
    let hasKey = false;
    const bridge = new FakeBridge()
      .on('smsapi_get_config', () => ({ enabled: true, default_sender: null, default_phone_prefix: '+48', has_api_key: hasKey }))
      .on('smsapi_get_account_info', () => ({ username: 'ada', points: 12.5, account_type: 'pro' }))
      .on('smsapi_verify_api_key', () => ({ username: 'ada', points: 12.5, account_type: 'pro' }))
      .on('smsapi_save_api_key', () => {
        hasKey = true;
        return null;
      })
      .on('smsapi_save_config', () => null);
    render(<SmsGateway bridge={bridge} />);
    await screen.findByText('No key stored.');
    const keyForm = screen.getByRole('form', { name: 'Gateway key' });
    const input = keyForm.querySelector('input[type=password]') as HTMLInputElement;
    input.value = 'token-123';
    fireEvent.submit(keyForm);
    expect(input.value).toBe('');
    await screen.findByText('A key is stored in the system keyring.');
    await screen.findByText('Account ada: 12.5 points (pro)');
    expect(bridge.callsOf('smsapi_save_api_key')[0].args).toEqual({ apiKey: 'token-123' });
    fireEvent.click(screen.getByRole('button', { name: 'Check the key' }));
    await screen.findByText('The key works: signed in as ada.');
    const config = screen.getByRole('form', { name: 'SMS gateway' });
    fireEvent.input(within(config).getByRole('textbox', { name: 'Default sender name' }), { target: { value: ' Ada ' } });
    fireEvent.submit(config);
    await screen.findByText('The SMS settings were saved.');
    expect(bridge.callsOf('smsapi_save_config')[0].args).toEqual({ enabled: true, defaultSender: 'Ada', defaultPhonePrefix: '+48' });
  });
});
