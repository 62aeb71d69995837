// The screens beside the mail as the sidebar offers them: a screen whose feature is switched off
// in the settings is not offered, and one opened from the sidebar takes the keyboard's focus.
import { describe, expect, it, vi } from 'vitest';
import { h } from 'preact';
import { configure, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { FakeBridge } from '../bridge/fake';
import { App } from './App';
import type { AppView } from './views';
import { DEFAULT_SETTINGS } from '../settings/schema';
import { calendarViews } from '../calendar/views';
import { account, folder } from '../mail/testing';

configure({ asyncUtilTimeout: 5000 });
vi.setConfig({ testTimeout: 30_000 });

const notes: AppView = {
  id: 'notes',
  label: 'contacts.nav',
  icon: 'M0 0h24v24H0z',
  render: () => h('section', null, h('h1', null, 'Notes screen'), h('button', { type: 'button' }, 'First control')),
};

function backEnd(enableCalendar: boolean) {
  const inbox = folder('f1', 'Inbox', { special: 'Inbox', path: 'INBOX' });
  return new FakeBridge()
    .on('list_accounts', () => [account()])
    .on('list_all_folders', () => [inbox])
    .on('refresh_folder_counts', () => [inbox])
    .on('load_settings', () => ({ ...DEFAULT_SETTINGS, enable_calendar: enableCalendar }))
    .on('count_emails', () => 0)
    .on('list_emails', () => []);
}

describe('screens in the sidebar', () => {
  it('offers the calendar only while the settings switch it on', async () => {
    for (const on of [false, true]) {
      const { unmount } = render(<App bridge={backEnd(on)} views={[...calendarViews, notes]} />);
      await screen.findByRole('button', { name: 'Contacts' });
      await waitFor(() => expect(!!screen.queryByRole('button', { name: 'Calendar' })).toBe(on));
      unmount();
    }
  });

  it('moves the focus into a screen opened from the sidebar, so Tab goes on inside it', async () => {
    render(<App bridge={backEnd(false)} views={[notes]} />);
    const button = await screen.findByRole('button', { name: 'Contacts' });
    button.focus();
    fireEvent.click(button);
    await screen.findByText('Notes screen');
    const main = screen.getByRole('main', { name: 'Contacts' });
    await waitFor(() => expect(document.activeElement).toBe(main));
  });
});
