// Every field of the settings record: its group, label, one line on its effect, how it is
// edited and its default. The Settings screen is built from this table, so no field is missed.
import type { AppSettings } from '../api/types';

export type FieldKind =
  | { kind: 'u32'; unit?: string }
  | { kind: 'bool' }
  | { kind: 'text' }
  | { kind: 'optional-text'; placeholder?: string }
  | { kind: 'account' }
  | { kind: 'choice'; options: readonly string[] }
  | { kind: 'optional-choice'; options: readonly string[] }
  | { kind: 'list' }
  | { kind: 'map' }
  | { kind: 'readonly' }
  // Kept by Wrenfold for itself: saved as loaded, never shown.
  | { kind: 'internal' };

export interface FieldSpec {
  key: keyof AppSettings;
  group: GroupId;
  label: string;
  help: string;
  edit: FieldKind;
}

export type GroupId =
  | 'accounts'
  | 'sync'
  | 'appearance'
  | 'notifications'
  | 'privacy'
  | 'shield'
  | 'sending'
  | 'ai'
  | 'sms'
  | 'application';

export const GROUPS: { id: GroupId; title: string }[] = [
  { id: 'accounts', title: 'Accounts' },
  { id: 'sync', title: 'Sync' },
  { id: 'appearance', title: 'Appearance' },
  { id: 'notifications', title: 'Notifications' },
  { id: 'privacy', title: 'Privacy' },
  { id: 'shield', title: 'Inbox shield' },
  { id: 'sending', title: 'Sending' },
  { id: 'ai', title: 'AI writing help' },
  { id: 'sms', title: 'SMS' },
  { id: 'application', title: 'Application' },
];

export const COLOR_THEMES = ['ocean', 'forest', 'sunset', 'graphite', 'rose'] as const;
// The languages the interface has texts for (the strings table); more as translations come.
export const LANGUAGES = ['en'] as const;
// The notification sounds offered: names the desktop's sound theme plays ("Classic" is the
// theme's new-mail sound).
export const NOTIFICATION_SOUNDS = ['Classic', 'Message', 'Bell', 'Complete'] as const;
// Styles of the generated avatars.
export const AVATAR_STYLES = ['pixel-art', 'initials', 'identicon', 'shapes', 'bottts', 'thumbs'] as const;

const u32 = (unit?: string): FieldKind => ({ kind: 'u32', unit });
const bool: FieldKind = { kind: 'bool' };
const text: FieldKind = { kind: 'text' };
const optText = (placeholder?: string): FieldKind => ({ kind: 'optional-text', placeholder });
const list: FieldKind = { kind: 'list' };

export const FIELDS: FieldSpec[] = [
  { key: 'sync_interval_minutes', group: 'sync', label: 'Sync every', help: 'Minutes between two background synchronisations of all accounts.', edit: u32('minutes') },
  { key: 'sync_on_startup', group: 'sync', label: 'Sync at start', help: 'Synchronise all accounts when Wrenfold starts.', edit: bool },
  { key: 'notifications_enabled', group: 'notifications', label: 'Desktop notifications', help: 'Show a notification when new mail arrives.', edit: bool },
  { key: 'notifications_vip_only', group: 'notifications', label: 'Only for VIP senders', help: 'Notify only for mail from senders marked as VIP.', edit: bool },
  { key: 'default_account_id', group: 'accounts', label: 'Default account', help: 'The account new messages are sent from unless you pick another.', edit: { kind: 'account' } },
  { key: 'font_size', group: 'appearance', label: 'Font size', help: 'Base text size of the whole window.', edit: u32('px') },
  { key: 'theme', group: 'appearance', label: 'Theme', help: 'Light or dark, or follow the system.', edit: { kind: 'choice', options: ['System', 'Light', 'Dark'] } },
  { key: 'compose_in_new_window', group: 'appearance', label: 'Compose in a new window', help: 'Open the composer in a window of its own instead of a pane.', edit: bool },
  { key: 'color_theme', group: 'appearance', label: 'Colour scheme', help: 'Accent colours of the interface.', edit: { kind: 'choice', options: COLOR_THEMES } },
  { key: 'language', group: 'appearance', label: 'Language', help: 'Language of the interface (English is complete; others follow).', edit: { kind: 'choice', options: LANGUAGES } },
  { key: 'max_connections_per_account', group: 'sync', label: 'Connections per account', help: 'Folders of one account synchronised at the same time.', edit: u32() },
  { key: 'sync_batch_size', group: 'sync', label: 'Batch size', help: 'Messages fetched per step of a folder synchronisation.', edit: u32() },
  { key: 'prefetch_body_count', group: 'sync', label: 'Prefetch bodies', help: 'Newest messages per folder whose bodies are downloaded ahead, for offline reading.', edit: u32('messages') },
  { key: 'close_to_tray', group: 'application', label: 'Close to tray', help: 'Closing the window keeps Wrenfold running in the tray.', edit: bool },
  { key: 'start_on_login', group: 'application', label: 'Start at login', help: 'Start Wrenfold when you log in to your desktop.', edit: bool },
  { key: 'load_external_images', group: 'privacy', label: 'Load remote images', help: 'Load images from the web in every message without asking (senders can see that you read).', edit: bool },
  { key: 'compact_preview_header', group: 'appearance', label: 'Compact message header', help: 'A smaller header block above the message in the reading pane.', edit: bool },
  { key: 'trusted_image_senders', group: 'privacy', label: 'Trusted image senders', help: 'Addresses whose remote images always load. One per line.', edit: list },
  { key: 'ui_scale', group: 'appearance', label: 'Interface scale', help: 'Size of the whole interface.', edit: u32('%') },
  { key: 'contrast', group: 'appearance', label: 'Contrast', help: 'Display contrast.', edit: u32('%') },
  { key: 'brightness', group: 'appearance', label: 'Brightness', help: 'Display brightness.', edit: u32('%') },
  { key: 'saturation', group: 'appearance', label: 'Saturation', help: 'Colour saturation.', edit: u32('%') },
  { key: 'sidebar_opacity', group: 'appearance', label: 'Sidebar opacity', help: 'Opacity of the sidebar background.', edit: u32('%') },
  { key: 'enable_thread_view', group: 'appearance', label: 'Group into threads', help: 'Show conversations as one collapsible entry.', edit: bool },
  { key: 'normal_folder_sync_frequency', group: 'sync', label: 'Normal folders every', help: 'Ordinary folders are synchronised every this many cycles.', edit: u32('cycles') },
  { key: 'low_folder_sync_frequency', group: 'sync', label: 'Quiet folders every', help: 'Low-priority folders (archives, trash) are synchronised every this many cycles.', edit: u32('cycles') },
  { key: 'max_host_connections', group: 'sync', label: 'Connections per server', help: 'Connections open to one server at the same time, across accounts.', edit: u32() },
  { key: 'maintenance_interval_secs', group: 'sync', label: 'Maintenance every', help: 'Seconds between clean-ups: snoozed mail returning, cache trimming.', edit: u32('seconds') },
  { key: 'log_retention_days', group: 'application', label: 'Keep logs for', help: 'Older log files and cached images are deleted at start; 0 keeps logs.', edit: u32('days') },
  { key: 'auto_check_updates', group: 'application', label: 'Check for updates', help: 'Look for a new version of Wrenfold when the Updates screen opens.', edit: bool },
  { key: 'templates_seeded', group: 'application', label: 'Built-in templates stored', help: 'Set by Wrenfold once its quick-reply templates are stored; kept as it is.', edit: { kind: 'internal' } },
  { key: 'enable_calendar', group: 'application', label: 'Calendar', help: 'Show the calendar and synchronise calendars of your accounts.', edit: bool },
  { key: 'smsapi_enabled', group: 'sms', label: 'SMS gateway', help: 'Send text messages through the SMS gateway.', edit: bool },
  { key: 'smsapi_default_sender', group: 'sms', label: 'Default sender name', help: 'Sender name of text messages, when none is picked.', edit: optText('none') },
  { key: 'smsapi_default_phone_prefix', group: 'sms', label: 'Default phone prefix', help: 'Country prefix added to numbers written without one.', edit: optText('none, e.g. +48') },
  { key: 'undo_send_delay_seconds', group: 'sending', label: 'Undo send for', help: 'Seconds during which a sent message can still be recalled; 0 sends at once.', edit: u32('seconds') },
  { key: 'tracking_enabled', group: 'privacy', label: 'Open and click tracking', help: 'Add tracking to outgoing mail so you see when it is opened.', edit: bool },
  { key: 'tracking_base_url', group: 'privacy', label: 'Tracking server', help: 'Base address of the tracking server.', edit: optText('none') },
  { key: 'custom_keybindings', group: 'application', label: 'Keyboard shortcuts', help: 'Your own keys for actions; they replace the built-in ones.', edit: { kind: 'map' } },
  { key: 'ai_enabled', group: 'ai', label: 'AI writing help', help: 'Compose, improve and translate drafts with an AI provider.', edit: bool },
  { key: 'ai_provider', group: 'ai', label: 'Provider', help: 'Which AI service writes with you.', edit: { kind: 'optional-choice', options: ['openai', 'anthropic', 'ollama'] } },
  { key: 'ai_model', group: 'ai', label: 'Model', help: 'The model to ask; none uses the provider\u2019s default.', edit: optText('provider default') },
  { key: 'ai_ollama_url', group: 'ai', label: 'Ollama address', help: 'Where your local Ollama server listens.', edit: text },
  { key: 'speed_reader_wpm', group: 'appearance', label: 'Speed reader pace', help: 'Words per minute of the speed reader.', edit: u32('words/min') },
  { key: 'speed_reader_scale', group: 'appearance', label: 'Speed reader text', help: 'Text size of the speed reader.', edit: u32('%') },
  { key: 'notification_sound', group: 'notifications', label: 'Sound', help: 'The sound of a new-mail notification, from your desktop\u2019s sound theme; None is silent.', edit: { kind: 'optional-choice', options: NOTIFICATION_SOUNDS } },
  { key: 'inbox_shield_enabled', group: 'shield', label: 'Inbox shield', help: 'Sort newsletters and marketing mail out of the inbox.', edit: bool },
  { key: 'shield_marketing_keywords', group: 'shield', label: 'Marketing keywords', help: 'Words that mark a message as marketing. One per line.', edit: list },
  { key: 'shield_newsletter_snippets', group: 'shield', label: 'Newsletter snippets', help: 'Text that marks a message as a newsletter. One per line.', edit: list },
  { key: 'gravatar_enabled', group: 'privacy', label: 'Gravatar avatars', help: 'Look up sender pictures on Gravatar.', edit: bool },
  { key: 'bimi_enabled', group: 'privacy', label: 'BIMI logos', help: 'Look up brand logos that senders publish.', edit: bool },
  { key: 'favicon_enabled', group: 'privacy', label: 'Website icons', help: 'Use the sender domain\u2019s website icon as avatar.', edit: bool },
  { key: 'dicebear_enabled', group: 'privacy', label: 'Generated avatars', help: 'Draw an avatar for senders without one.', edit: bool },
  { key: 'dicebear_style', group: 'privacy', label: 'Avatar style', help: 'Style of the generated avatars.', edit: { kind: 'choice', options: AVATAR_STYLES } },
];

// The defaults are a module of their own: the window's first script needs them, not this table.
export { DEFAULT_SETTINGS } from './defaults';

export const U32_MAX = 4294967295;

const UUID =
  /^(urn:uuid:)?(\{)?[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}(\})?$|^[0-9a-fA-F]{32}$/;

// Turns what the user typed into the field's value, or says in plain words what is wrong.
export function parseU32(raw: string): { value: number } | { error: string } {
  const t = raw.trim();
  if (!/^\d+$/.test(t)) return { error: 'Enter a whole number (0 or more), without a fraction.' };
  const n = Number(t);
  if (!Number.isSafeInteger(n) || n > U32_MAX) return { error: `Enter a number no larger than ${U32_MAX}.` };
  return { value: n };
}

export function parseAccountId(raw: string): { value: string | null } | { error: string } {
  const t = raw.trim();
  if (t === '') return { value: null };
  const braced = t.startsWith('{') || t.endsWith('}');
  if (!UUID.test(t) || (braced && !(t.startsWith('{') && t.endsWith('}')))) {
    return { error: 'An account id looks like 0e8e8e87-068d-5e5d-95f0-10dbd8f81b13.' };
  }
  return { value: t };
}

export function parseList(raw: string): string[] {
  return raw
    .split('\n')
    .map((s) => s.trim())
    .filter((s) => s !== '');
}
