import { describe, expect, it } from 'vitest';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { FakeBridge } from '../bridge/fake';
import { CommandError } from '../bridge/bridge';
import { SettingsScreen } from './SettingsScreen';
import { DEFAULT_SETTINGS, FIELDS, GROUPS, parseAccountId, parseU32 } from './schema';
import type { AppSettings } from '../api/types';

const stored: AppSettings = {
  ...DEFAULT_SETTINGS,
  sync_interval_minutes: 15,
  templates_seeded: true,
  custom_keybindings: { compose: 'n' },
  trusted_image_senders: ['news@shop.example'],
};

function backEnd(settings: AppSettings = stored) {
  let file = structuredClone(settings);
  const bridge = new FakeBridge()
    .on('load_settings', () => file)
    .on('save_settings', (args) => {
      file = args.settings as AppSettings;
      return null;
    })
    .on('list_accounts', () => [
      { id: '0e8e8e87-068d-5e5d-95f0-10dbd8f81b13', name: 'Ada', email: 'ada@example.org', is_default: true },
    ]);
  return { bridge, saved: () => file };
}

async function open(bridge: FakeBridge) {
  render(<SettingsScreen bridge={bridge} />);
  await screen.findByRole('tablist');
}

function showGroup(title: string) {
  fireEvent.click(screen.getByRole('tab', { name: new RegExp(`^${title}`) }));
}

describe('settings table', () => {
  it('covers every field of the record exactly once, in a known group, with an explanation', () => {
    const keys = FIELDS.map((f) => f.key);
    expect(keys).toHaveLength(54);
    expect(new Set(keys).size).toBe(54);
    expect(keys).toEqual(Object.keys(DEFAULT_SETTINGS)); // the record's own order
    const groups = new Set(GROUPS.map((g) => g.id));
    for (const f of FIELDS) {
      expect(groups.has(f.group)).toBe(true);
      expect(f.help.length).toBeGreaterThan(10);
    }
  });

  it('reads numbers and ids the way the back end will accept them', () => {
    expect(parseU32('0')).toEqual({ value: 0 });
    expect(parseU32(' 4294967295 ')).toEqual({ value: 4294967295 });
    for (const bad of ['4294967296', '-1', '14.0', '1e3', '', 'ten']) expect(parseU32(bad)).toHaveProperty('error');
    expect(parseAccountId('')).toEqual({ value: null });
    for (const ok of [
      '0e8e8e87-068d-5e5d-95f0-10dbd8f81b13',
      '0E8E8E87068D5E5D95F010DBD8F81B13',
      '{0e8e8e87-068d-5e5d-95f0-10dbd8f81b13}',
      'urn:uuid:0e8e8e87-068d-5e5d-95f0-10dbd8f81b13',
    ])
      expect(parseAccountId(ok)).toEqual({ value: ok });
    for (const bad of ['abc', '{0e8e8e87-068d-5e5d-95f0-10dbd8f81b13', '0e8e8e87-068d-5e5d-95f0-10dbd8f81b1'])
      expect(parseAccountId(bad)).toHaveProperty('error');
  });
});

describe('SettingsScreen', () => {
  it('shows every field, each control labelled', async () => {
    const { bridge } = backEnd();
    await open(bridge);
    for (const f of FIELDS) {
      const row = document.querySelector(`[data-key="${f.key}"]`);
      // What Wrenfold keeps for itself is no setting of the user's.
      if (f.edit.kind === 'internal') {
        expect(row, f.key).toBeNull();
        continue;
      }
      expect(row, f.key).not.toBeNull();
      const label = row!.querySelector('label')!;
      expect(document.getElementById(label.htmlFor), f.key).not.toBeNull();
    }
    expect(screen.getByLabelText('Sync every')).toHaveProperty('value', '15');
    expect(screen.queryByText('Built-in templates stored')).toBeNull();
  });

  it('says why updates are off in a build without an update server, and offers the sounds by name', async () => {
    for (const builtIn of [false, true]) {
      const { bridge, saved } = backEnd({ ...stored, auto_check_updates: true, notification_sound: 'Classic' });
      bridge.on('update_server_configured', () => builtIn);
      const { unmount } = render(<SettingsScreen bridge={bridge} />);
      await screen.findByRole('tablist');
      showGroup('Application');
      const updates = screen.getByLabelText('Check for updates') as HTMLInputElement;
      if (builtIn) {
        expect(updates.checked).toBe(true);
        expect(updates.disabled).toBe(false);
      } else {
        await waitFor(() => expect(updates.disabled).toBe(true));
        expect(updates.checked).toBe(false);
        expect(screen.getByText(/has no update server built in/)).toBeTruthy();
      }
      showGroup('Notifications');
      const sound = screen.getByLabelText('Sound') as HTMLSelectElement;
      expect(sound.tagName).toBe('SELECT');
      expect([...sound.options].map((o) => o.value)).toEqual(['', 'Classic', 'Message', 'Bell', 'Complete']);
      fireEvent.change(sound, { target: { value: 'Bell' } });
      fireEvent.click(screen.getByRole('button', { name: 'Save' }));
      await screen.findByText('Settings saved.');
      // The stored choice is kept as it was where the build decides instead.
      expect(saved().auto_check_updates).toBe(true);
      expect(saved().notification_sound).toBe('Bell');
      unmount();
    }
  });

  it('saves the complete record as loaded, with only the change made', async () => {
    const { bridge, saved } = backEnd();
    await open(bridge);
    showGroup('Application');
    fireEvent.click(screen.getByLabelText('Close to tray'));
    showGroup('Sync');
    fireEvent.input(screen.getByLabelText('Sync every'), { target: { value: '30' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await screen.findByText('Settings saved.');
    const calls = bridge.callsOf('save_settings');
    expect(calls).toHaveLength(1);
    expect(calls[0].args).toEqual({
      settings: { ...stored, close_to_tray: true, sync_interval_minutes: 30 },
    });
    expect(Object.keys((calls[0].args as { settings: object }).settings)).toHaveLength(54);
    expect(saved().templates_seeded).toBe(true); // kept, though no control changes it
    expect(screen.getByRole('button', { name: 'Save' })).toHaveProperty('disabled', true);
  });

  it('keeps nulls, lists and shortcuts in their forms', async () => {
    const { bridge } = backEnd({ ...stored, notification_sound: null, ai_provider: 'ollama' });
    await open(bridge);
    showGroup('Privacy');
    fireEvent.input(screen.getByLabelText('Trusted image senders'), {
      target: { value: ' a@x.example \n\n b@y.example' },
    });
    showGroup('AI');
    fireEvent.change(screen.getByLabelText('Provider'), { target: { value: '' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await screen.findByText('Settings saved.');
    const sent = (bridge.callsOf('save_settings')[0].args as { settings: AppSettings }).settings;
    expect(sent.trusted_image_senders).toEqual(['a@x.example', 'b@y.example']);
    expect(sent.ai_provider).toBeNull();
    expect(sent.notification_sound).toBeNull();
    expect(sent.custom_keybindings).toEqual({ compose: 'n' });
  });

  it('refuses a bad number before saving, says why, and saves nothing', async () => {
    const { bridge } = backEnd();
    await open(bridge);
    showGroup('Appearance');
    const size = screen.getByLabelText('Font size');
    fireEvent.input(size, { target: { value: '14.5' } });
    showGroup('Accounts');
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(await screen.findByRole('alert')).toHaveProperty('textContent', '1 setting(s) need attention before saving.');
    // The screen turns to the group of the field and points at it.
    expect(screen.getByRole('tab', { name: /^Appearance/ }).getAttribute('aria-selected')).toBe('true');
    expect(size.getAttribute('aria-invalid')).toBe('true');
    expect(screen.getByText('Enter a whole number (0 or more), without a fraction.')).toBeTruthy();
    expect(bridge.callsOf('save_settings')).toHaveLength(0);
  });

  it('shows the back end refusal in its own words', async () => {
    const { bridge } = backEnd();
    bridge.on('save_settings', () => {
      throw new CommandError('save_settings', 'Failed to write settings: No space left on device (os error 28)');
    });
    await open(bridge);
    showGroup('Application');
    fireEvent.click(screen.getByLabelText('Start at login'));
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect((await screen.findByRole('alert')).textContent).toBe(
      'Failed to write settings: No space left on device (os error 28)',
    );
    // Still changed, so it can be tried again.
    expect(screen.getByRole('button', { name: 'Save' })).toHaveProperty('disabled', false);
  });

  it('offers the accounts for the default account', async () => {
    const { bridge } = backEnd();
    await open(bridge);
    const select = await waitFor(() => {
      const el = screen.getByLabelText('Default account');
      if (el.tagName !== 'SELECT') throw new Error('not yet');
      return el as HTMLSelectElement;
    });
    expect(within(select).getByText('Ada <ada@example.org>')).toBeTruthy();
    fireEvent.change(select, { target: { value: '0e8e8e87-068d-5e5d-95f0-10dbd8f81b13' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await screen.findByText('Settings saved.');
    expect((bridge.callsOf('save_settings')[0].args as { settings: AppSettings }).settings.default_account_id).toBe(
      '0e8e8e87-068d-5e5d-95f0-10dbd8f81b13',
    );
  });

  it.each([
    ['one account: it is the default, and no "none" is offered', 1, ['Ada <ada@example.org>']],
    ['two accounts: either, or none', 2, ['No default account', 'Ada <ada@example.org>', 'bo@example.org']],
  ])('offers the default account with %s', async (_name, n, options) => {
    const { bridge } = backEnd();
    const all = [
      { id: '0e8e8e87-068d-5e5d-95f0-10dbd8f81b13', name: 'Ada', email: 'ada@example.org', is_default: true },
      { id: '1e8e8e87-068d-5e5d-95f0-10dbd8f81b13', name: '', email: 'bo@example.org', is_default: false },
    ];
    bridge.on('list_accounts', () => all.slice(0, n));
    await open(bridge);
    const select = await waitFor(() => {
      const el = screen.getByLabelText('Default account');
      if (el.tagName !== 'SELECT') throw new Error('not yet');
      return el as HTMLSelectElement;
    });
    expect([...select.options].map((o) => o.textContent)).toEqual(options);
    // Nothing was changed by showing it.
    expect(screen.getByRole('button', { name: 'Save' })).toHaveProperty('disabled', true);
  });

  it('offers the language and the avatar style as choices, keeping a stored one it does not know', async () => {
    const { bridge, saved } = backEnd({ ...stored, language: 'de' });
    await open(bridge);
    showGroup('Appearance');
    const language = screen.getByLabelText('Language') as HTMLSelectElement;
    expect(language.tagName).toBe('SELECT');
    expect([...language.options].map((o) => [o.value, o.textContent])).toEqual([['de', 'de'], ['en', 'English']]);
    expect(language.value).toBe('de');
    fireEvent.change(language, { target: { value: 'en' } });
    showGroup('Privacy');
    const style = screen.getByLabelText('Avatar style') as HTMLSelectElement;
    expect(style.tagName).toBe('SELECT');
    expect(style.value).toBe('pixel-art');
    expect([...style.options].map((o) => o.textContent)).toContain('Identicon');
    fireEvent.change(style, { target: { value: 'identicon' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await screen.findByText('Settings saved.');
    expect(saved()).toMatchObject({ language: 'en', dicebear_style: 'identicon' });
  });

  it('says so when the back end has no settings commands yet', async () => {
    render(<SettingsScreen bridge={new FakeBridge()} />);
    expect(await screen.findByText('Settings is not available yet')).toBeTruthy();
    expect(screen.getByText(/no “load_settings” command/)).toBeTruthy();
  });

  it('says so when saving is missing though loading works', async () => {
    const bridge = new FakeBridge().on('load_settings', () => stored);
    await open(bridge);
    showGroup('Sync');
    fireEvent.click(screen.getByLabelText('Sync at start'));
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect((await screen.findByRole('alert')).textContent).toBe(
      'Saving is not available yet: this build has no “save_settings” command.',
    );
  });

  it('moves between groups with the arrow keys', async () => {
    const { bridge } = backEnd();
    await open(bridge);
    const first = screen.getByRole('tab', { name: /^Accounts/ });
    first.focus();
    fireEvent.keyDown(first, { key: 'ArrowDown' });
    expect(screen.getByRole('tab', { name: /^Sync/ }).getAttribute('aria-selected')).toBe('true');
    expect(document.activeElement).toBe(screen.getByRole('tab', { name: /^Sync/ }));
  });
});
