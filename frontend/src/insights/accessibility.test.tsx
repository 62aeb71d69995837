// Every screen of the window through axe-core's structure rules, in both themes: names of
// controls, labels of fields, roles and their required parts, unique ids, list and table markup.
// jsdom lays nothing out, so colour contrast is left to the theme's own choice of colours.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, configure } from '@testing-library/preact';
import axe from 'axe-core';
import { FakeBridge } from '../bridge/fake';
import { App } from '../app/App';
import { APP_VIEWS } from '../app/all-views';
import type { ViewContext } from '../app/views';
import { SettingsScreen } from '../settings/SettingsScreen';
import { DEFAULT_SETTINGS } from '../settings/schema';
import { ComposeProtection } from '../security/ComposeProtection';
import { EncryptedNotice, MessageSecurity, useDecryption } from '../security/MessageSecurity';
import { ComposeAssist } from '../ai/ComposeAssist';
import type { Email } from '../api/types';

// The machines that run these share their cores; give each case room.
vi.setConfig({ testTimeout: 30_000 });
configure({ asyncUtilTimeout: 5_000 });

// jsdom has no canvas; axe measures icon fonts with one and copes with none.
HTMLCanvasElement.prototype.getContext = (() => null) as never;

async function seriousViolations(root: Element): Promise<string[]> {
  const result = await axe.run(root, {
    rules: { 'color-contrast': { enabled: false } },
    resultTypes: ['violations'],
  });
  return result.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id}: ${v.help} — ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

const key = { fingerprint: 'AAAA1111BBBB2222CCCC3333DDDD4444EEEE5555', email: 'ada@example.org', name: 'Ada', creation_date: '2025-02-01T10:00:00+00:00', has_secret: true, unlocked: false };

// A back end with data on the screens of this area; the others answer as a build without them.
function backEnd() {
  return new FakeBridge()
    .on('load_settings', () => DEFAULT_SETTINGS)
    .on('list_accounts', () => [{ id: 'a1', name: 'Ada', email: 'ada@example.org', is_default: true }])
    .on('list_all_folders', () => [])
    .on('list_signatures', () => [{ id: 's1', account_id: 'a1', name: 'Work', content_html: '<div>Ada</div>', is_default: true, created_at: '2025-01-01T00:00:00+00:00' }])
    .on('list_templates', () => [{ id: 'tp1', account_id: null, name: 'Thanks', subject: 'Thank you', body_text: 'Hi', body_html: null, language: 'en', created_at: '2025-01-01T00:00:00+00:00', updated_at: '2025-01-01T00:00:00+00:00' }])
    .on('list_tracked_emails', () => [{ id: 'r1', message_id: '<m@x>', tracking_id: 'k', account_id: 'a1', subject: 'Hello', recipients: 'bob@example.org', sent_at: '2025-01-01T00:00:00+00:00', opened_at: '2025-01-02T00:00:00+00:00', open_count: 2, last_clicked_at: null, click_count: 0 }])
    .on('crypto_list_pgp_keys', () => [key])
    .on('crypto_list_smime_certs', () => [])
    .on('check_ai_availability', () => ({ available: true, reason: 'ok' }))
    .on('ai_list_models', () => ['m1'])
    .on('ai_get_key_info', () => ({ stored: true, key_len: 40, key_hint: 'sk-12345...abcd' }))
    .on('smsapi_list_sms_templates', () => [{ id: 't1', name: 'Late', body: 'Running late', created_at: '2025-01-01T00:00:00+00:00' }])
    .on('smsapi_get_senders', () => [{ sender: 'Ada', message_type: 'pro', is_default: true }])
    .on('smsapi_get_history_count', () => 1)
    .on('smsapi_get_history', () => [{ id: 'h1', recipients: ['+48600100200'], message: 'hi', sender: null, message_type: null, flash: false, fast: false, scheduled_at: null, sent_at: '2025-03-01T10:00:00+00:00', success: true, message_id: 'x', error_code: null, error_message: null }])
    .on('smsapi_get_config', () => ({ enabled: true, default_sender: null, default_phone_prefix: null, has_api_key: true }))
    .on('smsapi_get_account_info', () => ({ username: 'ada', points: 3, account_type: 'pro' }))
    .on('stats_overview', () => ({ totalMessages: 5, totalBytes: 5000, totalAttachments: 1, totalAttachmentBytes: 100, averageSizeBytes: 1000, accountsCount: 1, foldersCount: 2 }))
    .on('stats_volume', () => [{ period: '2025-01', inboxCount: 3, sentCount: 1, otherCount: 1, inboxBytes: 1, sentBytes: 1, otherBytes: 1 }])
    .on('stats_top_senders', () => [{ email: 'b@example.org', displayName: 'B', messageCount: 3, totalBytes: 3000 }])
    .on('stats_top_domains', () => [{ domain: 'example.org', messageCount: 3, totalBytes: 3000 }])
    .on('stats_folder_sizes', () => [{ folderId: 'f1', folderName: 'Inbox', folderPath: 'INBOX', special: '"Inbox"', accountId: 'a1', messageCount: 5, totalBytes: 5000 }])
    .on('stats_size_distribution', () => [{ label: '< 10 KB', minBytes: 0, maxBytes: 10240, count: 5, totalBytes: 5000 }])
    .on('stats_largest_messages', () => [{ emailId: 'e1', subject: 'Big', fromEmail: 'b@example.org', date: '2025-01-01', sizeBytes: 2000, folderPath: 'INBOX' }])
    .on('stats_attachments', () => [[{ category: 'PDF', count: 1, totalBytes: 100 }], [{ emailId: 'e1', filename: 'a.pdf', mimeType: 'application/pdf', sizeBytes: 100, fromEmail: 'b@example.org', date: '2025-01-01' }]])
    .on('get_log_path', () => '/data/logs')
    .on('list_log_files', () => ['wrenfold.log.2025-03-01'])
    .on('read_log_lines', () => ({ lines: [{ timestamp: '2025-03-01T09:15:02.123456Z', level: 'INFO', target: 'wrenfold_app::commands', message: 'hello' }], total_lines: 1, has_more: false, filename: 'wrenfold.log.2025-03-01' }))
    .on('check_for_update', () => ({ version: '0.3.0', body: 'Notes', date: null, force: false }));
}

function context(bridge: FakeBridge): ViewContext {
  return { bridge, settings: { ...DEFAULT_SETTINGS, ai_enabled: true, auto_check_updates: true }, saveSettings: async () => {}, openEmail: () => {}, compose: () => {}, announce: () => {} };
}

// The reader's security line and what stands in the body's place, as the reader holds them.
function SecurityLine(props: { bridge: FakeBridge; email: Email }) {
  const view = useDecryption(props.bridge, props.email);
  return (
    <>
      <MessageSecurity email={props.email} view={view} />
      <EncryptedNotice email={props.email} view={view} />
    </>
  );
}

const THEMES = ['light', 'dark'] as const;

afterEach(() => {
  cleanup();
  delete document.documentElement.dataset.theme;
});

describe.each(THEMES)('accessibility in the %s theme', (theme) => {
  const themed = () => (document.documentElement.dataset.theme = theme);

  it.each(APP_VIEWS.map((v) => [v.id, v] as const))('the %s screen has no serious violations', async (_id, view) => {
    themed();
    const bridge = backEnd();
    const { container } = render(<main>{view.render(context(bridge))}</main>);
    // Let the first round of calls answer.
    await new Promise((r) => setTimeout(r, 30));
    expect(await seriousViolations(container)).toEqual([]);
  });

  it('the mail window and the settings have no serious violations', async () => {
    themed();
    const { container } = render(<App bridge={backEnd()} />);
    await screen.findByText('Choose a folder to see its messages.');
    await new Promise((r) => setTimeout(r, 30));
    expect(await seriousViolations(container)).toEqual([]);
    cleanup();
    const settings = render(<SettingsScreen bridge={backEnd()} onSaved={() => {}} onClose={() => {}} />);
    await new Promise((r) => setTimeout(r, 30));
    expect(await seriousViolations(settings.container)).toEqual([]);
  });

  it('the slots of the reader and composer and the key dialogs have no serious violations', async () => {
    themed();
    const bridge = backEnd().on('crypto_decrypt_email', () => ({ body_text: 'plain', body_html: null, signature_valid: false, signer_email: 'bob@example.org', signer_key: 'AAAA1111BBBB2222CCCC3333DDDD4444EEEE5555', simplified: false }));
    const email = { id: 'e1', encryption: { SignedAndEncrypted: { protocol: 'Pgp', decrypted: false } } } as unknown as Email;
    const { container } = render(
      <main>
        <ComposeProtection bridge={bridge} accountId="a1" from="ada@example.org" recipients={['bob@example.org']} value={{ sign: true, encrypt: false }} onChange={() => {}} />
        <ComposeAssist bridge={bridge} settings={{ ...DEFAULT_SETTINGS, ai_enabled: true }} subject="s" text="t" onReplace={() => {}} />
        <SecurityLine bridge={bridge} email={email} />
      </main>,
    );
    fireEvent.click(await screen.findByRole('button', { name: 'Decrypt' }));
    await screen.findByText(/the signature of bob@example.org does not match/);
    expect(await seriousViolations(container)).toEqual([]);
    cleanup();
    const view = APP_VIEWS.find((v) => v.id === 'security')!;
    const keys = render(<main>{view.render(context(backEnd()))}</main>);
    fireEvent.click(await screen.findByRole('button', { name: 'Make a key' }));
    await waitFor(() => expect(screen.getByRole('dialog')).toBeTruthy());
    expect(await seriousViolations(keys.container)).toEqual([]);
  });
});
