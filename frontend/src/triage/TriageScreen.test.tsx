import { describe, expect, it } from 'vitest';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { FakeBridge } from '../bridge/fake';
import { ACCOUNT, context, mail } from './testing';
import { TriageScreen } from './TriageScreen';
import type { Rule, UnsubscribeResult } from '../api/triage-commands';
import { MessageActions } from './MessageActions';
import { dayLabel, shiftDay } from './common';

const FOLDER = { id: 'ffffffff-0000-4000-8000-000000000001', account_id: ACCOUNT.id, name: 'News', path: 'News', special: null, unread_count: 0, total_count: 0, parent_id: null, first_sync_limit: 2000 };

function triageBridge() {
  return new FakeBridge()
    .on('list_accounts', () => [ACCOUNT])
    .on('count_emails_by_category', (a) => ({ total: a.category === 'newsletter' ? 2 : 0, unread: a.category === 'newsletter' ? 1 : 0 }))
    .on('list_emails_by_category', (a) => (a.category === 'newsletter' && a.offset === 0 ? [mail(1), mail(2)] : []))
    .on('list_rules', () => [])
    .on('list_all_folders', () => [FOLDER]);
}

// Whole screens in jsdom: slow on a loaded machine, so a longer bound than the default.
describe('triage screen', { timeout: 15_000 }, () => {
  it('moves a sender to another category at once and puts the row back when the back end refuses', async () => {
    const bridge = triageBridge().on('set_email_category', () => {
      throw new Error('storage: database is locked');
    });
    const { ctx } = context(bridge);
    render(<TriageScreen ctx={ctx} />);
    const list = await screen.findByRole('list', { name: 'Newsletters' });
    await within(list).findByText('Subject 1');
    expect(bridge.callsOf('list_emails_by_category')[0]!.args).toEqual({ accountIds: [ACCOUNT.id], category: 'newsletter', pageSize: 50, offset: 0 });
    fireEvent.change(screen.getByLabelText('Move all mail of s1@news.example to another category', { selector: 'select' }), { target: { value: 'personal' } });
    // Gone at once, back with the back end's text after the refusal.
    expect(within(list).queryByText('Subject 1')).toBeNull();
    expect(await screen.findByRole('alert')).toHaveProperty('textContent', 'storage: database is locked');
    const rows = within(list).getAllByRole('listitem');
    expect(rows.map((r) => r.textContent?.includes('Subject 1'))).toEqual([true, false]);
    expect(bridge.callsOf('set_email_category')[0]!.args).toEqual({ emailId: 'e1', category: 'personal', applyToSender: true });
  });

  it('saves a rule made in the editor in the back end form and runs the rules with the outcome shown', async () => {
    let stored: Rule[] = [];
    let release: (n: number) => void = () => undefined;
    const bridge = triageBridge()
      .on('list_rules', () => stored)
      .on('create_rule', (a) => {
        stored = [a.rule];
      })
      .on('run_rules_on_account', () => new Promise<number>((r) => (release = r)));
    const { ctx, said } = context(bridge);
    render(<TriageScreen ctx={ctx} initial="rules" />);
    fireEvent.click(await screen.findByRole('button', { name: 'New rule' }));
    // Saving an incomplete rule says what is missing and sends nothing.
    fireEvent.click(screen.getByRole('button', { name: 'Save rule' }));
    expect(await screen.findByText('Give the rule a name.')).toBeTruthy();
    expect(bridge.callsOf('create_rule')).toHaveLength(0);
    fireEvent.input(screen.getByLabelText('Name'), { target: { value: 'News' } });
    fireEvent.input(screen.getByLabelText('Text of condition 1'), { target: { value: 'news@' } });
    fireEvent.change(screen.getByLabelText('Folder of action 1'), { target: { value: FOLDER.id } });
    fireEvent.click(screen.getByLabelText('Stop processing further rules when this one matches'));
    fireEvent.click(screen.getByRole('button', { name: 'Save rule' }));
    await screen.findByRole('button', { name: 'Edit the rule News' });
    const rule = bridge.callsOf('create_rule')[0]!.args.rule as Record<string, unknown>;
    expect(rule).toMatchObject({
      account_id: null,
      name: 'News',
      conditions: [{ From: { Contains: 'news@' } }],
      actions: [{ MoveTo: FOLDER.id }],
      enabled: true,
      stop_processing: true,
    });
    expect(said).toContain('The rule News was saved.');

    fireEvent.click(screen.getByRole('button', { name: 'Run the rules on this account now' }));
    expect(await screen.findByText('Running the rules over the stored mail…')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Run the rules on this account now' })).toHaveProperty('disabled', true);
    release(3);
    expect(await screen.findByText('The rules acted on 3 of the stored messages.')).toBeTruthy();
    expect(bridge.callsOf('run_rules_on_account')[0]!.args).toEqual({ accountId: ACCOUNT.id });
  });

  it('writes the rollup\u2019s days in the app\u2019s one format and steps a day at a time', async () => {
    const now = new Date();
    const p = (n: number) => String(n).padStart(2, '0');
    const today = `${now.getFullYear()}-${p(now.getMonth() + 1)}-${p(now.getDate())}`;
    const bridge = triageBridge()
      .on('get_daily_rollup', (a) => [
        { id: 'd1', account_id: ACCOUNT.id, sender_email: 'news@x.example', date: a.date, email_count: 2, email_ids: ['e1'], latest_subject: 'Weekly', is_read: false },
      ])
      .on('list_rollup_senders', () => []);
    const { ctx } = context(bridge);
    render(<TriageScreen ctx={ctx} initial="rollup" />);
    const list = await screen.findByRole('list', { name: 'Digests' });
    const shown = new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric' }).format(now);
    expect(within(list).getByText(`2 messages · ${shown}`)).toBeTruthy();
    expect(screen.getByText(`Today, ${shown}`)).toBeTruthy();
    expect(document.querySelector('input[type=date]')).toBeNull();
    expect(screen.getByRole('button', { name: 'The day after' })).toHaveProperty('disabled', true);
    fireEvent.click(screen.getByRole('button', { name: 'The day before' }));
    await waitFor(() => expect(bridge.callsOf('get_daily_rollup').slice(-1)[0]!.args.date).not.toBe(today));
    fireEvent.click(screen.getByRole('button', { name: 'All days' }));
    // Every day's digests: no day to name, and no dangling separator.
    expect(await within(await screen.findByRole('list', { name: 'Digests' })).findByText('2 messages')).toBeTruthy();
  });

  it('names a day as the rest of the app does, with its year only in another year', () => {
    const now = new Date(2026, 5, 1);
    const fmt = (o: Intl.DateTimeFormatOptions, d: Date) => new Intl.DateTimeFormat(undefined, o).format(d);
    expect(dayLabel('2026-03-04', now)).toBe(fmt({ month: 'short', day: 'numeric' }, new Date(2026, 2, 4)));
    expect(dayLabel('2021-03-04', now)).toBe(fmt({ month: 'short', day: 'numeric', year: 'numeric' }, new Date(2021, 2, 4)));
    expect(shiftDay('2026-03-01', -1)).toBe('2026-02-28');
    expect(shiftDay('2024-12-31', 1)).toBe('2025-01-01');
  });

  it('says where a blocked sender\u2019s new mail goes', async () => {
    const bridge = triageBridge().on('list_blocked_senders', () => []);
    const { ctx } = context(bridge);
    render(<TriageScreen ctx={ctx} initial="blocked" />);
    expect(await screen.findByText(/New mail from a blocked sender goes to the Trash as it arrives/)).toBeTruthy();
  });

  it('unblocks optimistically and shows the refusal with the row restored', async () => {
    const blocked = [
      { id: 'b1', address: 'spam@x.example', account_id: ACCOUNT.id, blocked_at: '2026-01-01T00:00:00Z' },
      { id: 'b2', address: 'junk@y.example', account_id: ACCOUNT.id, blocked_at: '2026-01-02T00:00:00Z' },
    ];
    const bridge = triageBridge()
      .on('list_blocked_senders', () => blocked)
      .on('unblock_sender', () => {
        throw new Error('bad id');
      });
    const { ctx } = context(bridge);
    render(<TriageScreen ctx={ctx} initial="blocked" />);
    fireEvent.click(await screen.findByRole('button', { name: 'Unblock spam@x.example' }));
    expect(screen.queryByText('spam@x.example')).toBeNull();
    expect(await screen.findByText('bad id')).toBeTruthy();
    const list = screen.getByRole('list', { name: 'Blocked senders' });
    expect(within(list).getAllByRole('listitem')[0]!.textContent).toContain('spam@x.example');
  });

  it('switches the shield off and back when the switch fails', async () => {
    const bridge = triageBridge().on('toggle_inbox_shield', () => {
      throw new Error('settings file is read-only');
    });
    const { ctx } = context(bridge, {});
    ctx.settings.inbox_shield_enabled = true;
    render(<TriageScreen ctx={ctx} initial="shield" />);
    const sw = (await screen.findByRole('switch')) as HTMLInputElement;
    expect(sw.checked).toBe(true);
    fireEvent.click(sw);
    expect(await screen.findByText('settings file is read-only')).toBeTruthy();
    expect(sw.checked).toBe(true);
    expect(bridge.callsOf('toggle_inbox_shield')[0]!.args).toEqual({ enabled: false });
  });
});

describe('message actions', () => {
  it('snoozes from the menu and reports the message gone', async () => {
    let changed = 0;
    const said: string[] = [];
    const bridge = new FakeBridge()
      .on('get_email_category', () => 'newsletter')
      .on('check_unsubscribe_header', () => null)
      .on('snooze_email', () => null);
    render(<MessageActions bridge={bridge} email={mail(1, { id: '22222222-2222-4222-8222-222222222222' })} onChanged={() => changed++} announce={(s) => said.push(s)} />);
    fireEvent.click(screen.getByRole('button', { name: 'Snooze' }));
    const menu = screen.getByRole('menu');
    // The first choice has the focus; arrows move through the menu.
    await waitFor(() => expect(document.activeElement?.textContent).toMatch(/^In 5 minutes/));
    fireEvent.keyDown(menu, { key: 'ArrowDown' });
    expect(document.activeElement?.textContent).toMatch(/^In 10 minutes/);
    // A click elsewhere closes it; the button opens it again.
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Snooze' }));
    fireEvent.click(within(screen.getByRole('menu')).getByText('Tomorrow morning'));
    await waitFor(() => expect(changed).toBe(1));
    expect(bridge.callsOf('snooze_email')[0]!.args).toEqual({ emailId: '22222222-2222-4222-8222-222222222222', duration: 'tomorrow' });
    expect(said).toEqual(['Snoozed: Tomorrow morning.']);
  });

  it.each([
    [{ type: 'Success' } as UnsubscribeResult, 'You were unsubscribed from s1@news.example.'],
    [{ type: 'Failed', reason: 'HTTP 410' } as UnsubscribeResult, 'Unsubscribing failed: HTTP 410'],
  ])('offers unsubscribe only with the header and shows the outcome %#', async (result, text) => {
    const bridge = new FakeBridge()
      .on('get_email_category', () => 'newsletter')
      .on('check_unsubscribe_header', () => '<https://news.example/u?x=1>')
      .on('unsubscribe_sender', () => result);
    render(<MessageActions bridge={bridge} email={mail(1)} onChanged={() => undefined} announce={() => undefined} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Unsubscribe' }));
    expect(await screen.findByText(text)).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Unsubscribe' })).toBeNull();
  });

  it('has no unsubscribe button without the header, and the category goes back when the change fails', async () => {
    const bridge = new FakeBridge()
      .on('get_email_category', () => 'marketing')
      .on('check_unsubscribe_header', () => null)
      .on('set_email_category', () => {
        throw new Error('not found');
      });
    render(<MessageActions bridge={bridge} email={mail(1)} onChanged={() => undefined} announce={() => undefined} />);
    const select = (await screen.findByLabelText('Category')) as HTMLSelectElement;
    await waitFor(() => expect(select.value).toBe('marketing'));
    expect(screen.queryByRole('button', { name: 'Unsubscribe' })).toBeNull();
    fireEvent.change(select, { target: { value: 'personal' } });
    expect(await screen.findByText('not found')).toBeTruthy();
    expect(select.value).toBe('marketing');
  });
});
