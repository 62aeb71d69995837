// The SMS screen's state as values, and the functions that change them: the tab shown, the
// templates and how many sends there were (the history reads itself again after each); the send
// form with its senders; the history's filter, page and the rows shown; the template being
// edited; the gateway's settings and key. Pure: the calls to the gateway are the components'.
import type { SmsAccountInfo, SmsHistoryEntry, SmsSender, SmsSettings, SmsTemplate } from '../api/sms-commands';

export type Tab = 'send' | 'history' | 'templates' | 'settings';
export type Status = { text: string; error: boolean } | null;

// ----- the screen

export interface SmsScreenState {
  tab: Tab;
  templates: SmsTemplate[];
  // Raised by each send, so the history asks again.
  sent: number;
}

export const initialSmsScreen = (): SmsScreenState => ({ tab: 'send', templates: [], sent: 0 });

export type SmsScreenAction = { type: 'tab'; tab: Tab } | { type: 'templates'; list: SmsTemplate[] } | { type: 'sent' };

export function smsScreenReducer(s: SmsScreenState, a: SmsScreenAction): SmsScreenState {
  switch (a.type) {
    case 'tab':
      return { ...s, tab: a.tab };
    case 'templates':
      return { ...s, templates: a.list };
    case 'sent':
      return { ...s, sent: s.sent + 1 };
  }
}

// ----- sending

export interface SendForm {
  to: string;
  // "type:name" of the sender chosen; '' for the gateway's default.
  sender: string;
  message: string;
  flash: boolean;
  fast: boolean;
  // A datetime-local value; '' to send at once.
  at: string;
}

export interface SendState {
  senders: SmsSender[];
  sendersError: string | null;
  // Whether the gateway has a key (null: not known).
  hasKey: boolean | null;
  form: SendForm;
  busy: boolean;
  status: Status;
}

export const initialSend = (): SendState => ({
  senders: [],
  sendersError: null,
  hasKey: null,
  form: { to: '', sender: '', message: '', flash: false, fast: false, at: '' },
  busy: false,
  status: null,
});

export type SendAction =
  | { type: 'has-key'; value: boolean | null }
  | { type: 'senders'; list: SmsSender[] }
  | { type: 'senders-failed'; text: string }
  | { type: 'form'; form: SendForm }
  | { type: 'sending' }
  // `accepted`: the gateway took it, and the form is emptied for the next one.
  | { type: 'send-ended'; status: Status; accepted: boolean };

export const senderValue = (s: SmsSender) => `${s.message_type}:${s.sender}`;

export function sendReducer(s: SendState, a: SendAction): SendState {
  switch (a.type) {
    case 'has-key':
      return { ...s, hasKey: a.value };
    case 'senders': {
      const d = a.list.find((x) => x.is_default);
      return { ...s, senders: a.list, form: d ? { ...s.form, sender: senderValue(d) } : s.form };
    }
    case 'senders-failed':
      return { ...s, sendersError: a.text };
    case 'form':
      return { ...s, form: a.form };
    case 'sending':
      return { ...s, busy: true, status: null };
    case 'send-ended':
      return { ...s, busy: false, status: a.status, form: a.accepted ? { ...s.form, to: '', message: '', at: '' } : s.form };
  }
}

// The chosen sender as the send command takes it: its message type and name (null: default).
export function chosenSender(form: Pick<SendForm, 'sender'>): { messageType: string | null; sender: string | null } {
  if (!form.sender) return { messageType: null, sender: null };
  const [type, ...name] = form.sender.split(':');
  return { messageType: type ?? null, sender: name.join(':') || null };
}

// ----- the history

export interface HistoryView {
  rows: SmsHistoryEntry[];
  total: number;
  // The page the rows belong to.
  index: number;
}

export interface HistoryState {
  search: string;
  recipient: string;
  sortAsc: boolean;
  // The page asked for.
  index: number;
  // What is on screen: rows, the count and their page, always set together.
  view: HistoryView;
  error: string | null;
}

export const initialHistory = (): HistoryState => ({ search: '', recipient: '', sortAsc: false, index: 0, view: { rows: [], total: 0, index: 0 }, error: null });

export type HistoryAction =
  | { type: 'search'; text: string }
  | { type: 'recipient'; text: string }
  | { type: 'order'; asc: boolean }
  | { type: 'page'; index: number }
  // The rows of page `view.index`, asked for as page `asked` (beyond the last page: the last).
  | { type: 'shown'; view: HistoryView; asked: number }
  | { type: 'failed'; text: string };

export function historyReducer(s: HistoryState, a: HistoryAction): HistoryState {
  switch (a.type) {
    // A new filter starts again at the first page.
    case 'search':
      return { ...s, search: a.text, index: 0 };
    case 'recipient':
      return { ...s, recipient: a.text, index: 0 };
    case 'order':
      return { ...s, sortAsc: a.asc, index: 0 };
    case 'page':
      return { ...s, index: a.index };
    case 'shown':
      return { ...s, view: a.view, error: null, index: a.view.index !== a.asked ? a.view.index : s.index };
    case 'failed':
      return { ...s, error: a.text };
  }
}

// What the history is filtered by, as the commands take it.
export function historyFilter(s: Pick<HistoryState, 'search' | 'recipient'>): { search: string | null; recipientFilter: string | null } {
  return { search: s.search.trim() || null, recipientFilter: s.recipient.trim() || null };
}

// ----- the templates

export interface TemplateEdit {
  id: string | null;
  name: string;
  body: string;
}

export interface TemplatesState {
  editing: TemplateEdit | null;
  status: Status;
}

export type TemplatesAction = { type: 'edit'; editing: TemplateEdit | null } | { type: 'status'; status: Status } | { type: 'saved'; status: Status };

export function templatesReducer(s: TemplatesState, a: TemplatesAction): TemplatesState {
  switch (a.type) {
    case 'edit':
      return { ...s, editing: a.editing };
    case 'status':
      return { ...s, status: a.status };
    case 'saved':
      return { editing: null, status: a.status };
  }
}

// ----- the gateway

export interface GatewayDraft {
  enabled: boolean;
  sender: string;
  prefix: string;
}

export interface GatewayState {
  config: SmsSettings | null;
  // The settings as edited, until saved.
  draft: GatewayDraft;
  account: SmsAccountInfo | null;
  status: Status;
  busy: boolean;
}

export const initialGateway = (): GatewayState => ({ config: null, draft: { enabled: false, sender: '', prefix: '' }, account: null, status: null, busy: false });

export type GatewayAction =
  // The settings as stored: the form shows them again.
  | { type: 'config'; config: SmsSettings }
  | { type: 'draft'; draft: GatewayDraft }
  | { type: 'account'; info: SmsAccountInfo | null }
  | { type: 'status'; status: Status }
  | { type: 'busy'; on: boolean };

export function gatewayReducer(s: GatewayState, a: GatewayAction): GatewayState {
  switch (a.type) {
    case 'config':
      return { ...s, config: a.config, draft: { enabled: a.config.enabled, sender: a.config.default_sender ?? '', prefix: a.config.default_phone_prefix ?? '' } };
    case 'draft':
      return { ...s, draft: a.draft };
    case 'account':
      return { ...s, account: a.info };
    case 'status':
      return { ...s, status: a.status };
    case 'busy':
      return { ...s, busy: a.on };
  }
}
