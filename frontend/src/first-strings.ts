// The texts the window's first screen shows (first-screen.ts writes it before the app has
// loaded), in a table of their own: the page's first script takes this one and not the whole
// interface's, which comes with the app. src/strings.ts joins it into the one table.
import { formatText } from './text-format';

export const firstScreenStrings: Record<string, string> = {
  'app.title': 'Wrenfold',
  'window.minimize': 'Minimize',
  'window.maximize': 'Maximize',
  'window.close': 'Close',
  'nav.settings': 'Settings',
  'nav.compose': 'Compose',
  'nav.search': 'Search mail',
  'sidebar.label': 'Accounts and folders',
  'sidebar.unified': 'All inboxes',
  'list.label': 'Messages',
  'list.empty': 'No messages here.',
  'list.count': '{n} {n|message|messages}',
  'list.countStored': '{n} here · {older} older on the server',
  'list.countShielded': '{n} {n|message|messages} · newsletters in Triage',
  'list.countStoredShielded': '{n} here · {older} older on the server · newsletters in Triage',
  'list.older': '{n} older {n|message|messages} of this folder {n|stays|stay} on the server.',
  'list.olderWhy': 'The first sync of a folder keeps its newest {limit}; all mail that arrives after it comes here.',
  'reader.label': 'Reading pane',
  'reader.pick': 'Select a message to read it.',
  'status.waiting': 'Waiting for the first sync',
  'status.firstSyncAt': 'The first sync starts at {time}',
  'status.lastSyncedAt': 'Last synced at {time}',
  'status.lastSynced': 'Last synced {when}',
  'mail.noSubject': '(no subject)',
  'mail.starred': 'Starred',
  'mail.attachment': 'Has attachments',
  'mail.answered': 'Answered',
  'text.bidiControl': 'A hidden character that turns the direction of the text around it: shown here, without effect',
  'mail.newestFirst': 'Newest first',
  'search.advanced': 'Filters',
  'status.syncNow': 'Sync now',
  'status.queueShow': 'Server queue',
};

// As strings.ts's t, for these texts.
export function firstText(key: string, vars: Record<string, string | number> = {}): string {
  return formatText(firstScreenStrings[key] ?? key, vars);
}
