// The account form's values, the server settings a provider name suggests, and the record the
// back end takes.
import type { Account, MailProviderName, Security, ServerConfig } from '../api/types';
import { t } from '../strings';

export interface ServerFields {
  host: string;
  port: string; // as typed, read when the form is sent
  security: Security;
}

export interface AccountFields {
  name: string;
  email: string;
  username: string;
  imap: ServerFields;
  smtp: ServerFields;
}

export const SECURITY_CHOICES: Security[] = ['Tls', 'StartTls', 'None'];

// The standard port of each kind of security: a port left at one follows the security chosen.
const STANDARD_PORTS: Record<'imap' | 'smtp', Record<Security, string>> = {
  imap: { Tls: '993', StartTls: '143', None: '143' },
  smtp: { Tls: '465', StartTls: '587', None: '25' },
};

export function withSecurity(which: 'imap' | 'smtp', server: ServerFields, security: Security): ServerFields {
  const standard = STANDARD_PORTS[which];
  const port = server.port.trim() === standard[server.security] ? standard[security] : server.port;
  return { ...server, security, port };
}

export function emptyFields(): AccountFields {
  return {
    name: '',
    email: '',
    username: '',
    imap: { host: '', port: '993', security: 'Tls' },
    smtp: { host: '', port: '587', security: 'StartTls' },
  };
}

export function domainOf(email: string): string {
  const at = email.lastIndexOf('@');
  return at < 0 ? '' : email.slice(at + 1).trim().toLowerCase();
}

// The servers of the big services are known; for any other domain the usual names are a guess
// the user can correct.
export function serversFor(provider: MailProviderName, email: string): { imap: ServerFields; smtp: ServerFields } | null {
  switch (provider) {
    case 'google':
      return { imap: { host: 'imap.gmail.com', port: '993', security: 'Tls' }, smtp: { host: 'smtp.gmail.com', port: '465', security: 'Tls' } };
    case 'microsoft':
      return {
        imap: { host: 'outlook.office365.com', port: '993', security: 'Tls' },
        smtp: { host: 'smtp.office365.com', port: '587', security: 'StartTls' },
      };
    case 'apple':
      return { imap: { host: 'imap.mail.me.com', port: '993', security: 'Tls' }, smtp: { host: 'smtp.mail.me.com', port: '587', security: 'StartTls' } };
    default: {
      const domain = domainOf(email);
      if (!domain || !domain.includes('.')) return null;
      return { imap: { host: `imap.${domain}`, port: '993', security: 'Tls' }, smtp: { host: `smtp.${domain}`, port: '587', security: 'StartTls' } };
    }
  }
}

export function fieldsFromAccount(a: Account): AccountFields {
  const f = emptyFields();
  f.name = a.name;
  f.email = a.email;
  const imap = a.incoming && 'Imap' in a.incoming ? a.incoming.Imap : null;
  if (imap) {
    f.imap = { host: imap.host, port: String(imap.port), security: imap.security };
    f.username = imap.username;
  }
  if (a.outgoing) {
    f.smtp = { host: a.outgoing.host, port: String(a.outgoing.port), security: a.outgoing.security };
    if (!f.username) f.username = a.outgoing.username;
  }
  return f;
}

export type FieldKey = 'name' | 'email' | 'username' | 'imapHost' | 'imapPort' | 'smtpHost' | 'smtpPort';
export type FieldErrors = Partial<Record<FieldKey, string>>;

function readPort(text: string): number | null {
  const s = text.trim();
  if (!/^\d{1,5}$/.test(s)) return null;
  const n = Number(s);
  return n >= 1 && n <= 65535 ? n : null;
}

// The record as add_account, update_account and test_connection read it, or what to fix first.
// `base` keeps what the form does not show (signature, sign-in method, calendar) when editing.
export function buildAccount(
  fields: AccountFields,
  id: string,
  base?: Account,
): { account: Account; errors: FieldErrors } | { errors: FieldErrors; account?: undefined } {
  const errors: FieldErrors = {};
  const email = fields.email.trim();
  if (!/^[^\s@]+@[^\s@]+$/.test(email)) errors.email = t('account.error.email');
  const username = fields.username.trim() || email;
  const imapHost = fields.imap.host.trim();
  const smtpHost = fields.smtp.host.trim();
  if (!imapHost) errors.imapHost = t('account.error.host');
  if (!smtpHost) errors.smtpHost = t('account.error.host');
  const imapPort = readPort(fields.imap.port);
  const smtpPort = readPort(fields.smtp.port);
  if (imapPort === null) errors.imapPort = t('account.error.port');
  if (smtpPort === null) errors.smtpPort = t('account.error.port');
  if (Object.keys(errors).length > 0) return { errors };
  const keepImap = base?.incoming && 'Imap' in base.incoming ? base.incoming.Imap : null;
  const imap: ServerConfig = {
    host: imapHost,
    port: imapPort!,
    security: fields.imap.security,
    username,
    accept_invalid_certs: keepImap?.accept_invalid_certs ?? false,
  };
  const smtp: ServerConfig = {
    host: smtpHost,
    port: smtpPort!,
    security: fields.smtp.security,
    username,
    accept_invalid_certs: base?.outgoing?.accept_invalid_certs ?? false,
  };
  const account: Account = {
    id,
    name: fields.name.trim() || email,
    email,
    incoming: { Imap: imap },
    outgoing: smtp,
    signature: base?.signature ?? null,
    is_default: base?.is_default ?? false,
    auth_method: base?.auth_method ?? 'Password',
    calendar_config: base?.calendar_config ?? null,
    calendar_enabled: base?.calendar_enabled ?? false,
  };
  return { account, errors };
}

// A random (version 4) identifier for a new account, in the hyphenated form the back end reads.
export function newAccountId(random: (bytes: Uint8Array) => Uint8Array = (b) => crypto.getRandomValues(b)): string {
  const b = random(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}
