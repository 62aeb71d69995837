// What the key stores say about a message's sender and recipients, and the crypto options of a
// message built from the composer's switches.
import type { PgpKeyInfo, SmimeCertInfo } from '../api/security-commands';

export type CryptoProtocolName = 'pgp' | 'smime';

export interface KeyState {
  address: string;
  has: boolean;
}

const norm = (s: string | null | undefined) => (s ?? '').trim().toLowerCase();

// The bare address of "Name <addr>" or of a plain address.
export function bareAddress(text: string): string {
  const m = /<([^<>]+)>\s*$/.exec(text);
  return norm(m ? m[1] : text);
}

export function recipientKeys(recipients: string[], protocol: CryptoProtocolName, pgp: PgpKeyInfo[], smime: SmimeCertInfo[]): KeyState[] {
  const known = new Set((protocol === 'pgp' ? pgp.map((k) => k.email) : smime.map((c) => c.email)).map(norm));
  const seen = new Set<string>();
  const out: KeyState[] = [];
  for (const r of recipients) {
    const address = bareAddress(r);
    if (!address || seen.has(address)) continue;
    seen.add(address);
    out.push({ address, has: known.has(address) });
  }
  return out;
}

// The sender's own key for signing: a PGP key with its secret part (unlocked ones first), or an
// S/MIME certificate with its private key.
export function signingKey(from: string, protocol: CryptoProtocolName, pgp: PgpKeyInfo[], smime: SmimeCertInfo[]):
  | { fingerprint: string; locked: boolean }
  | null {
  const address = bareAddress(from);
  if (protocol === 'pgp') {
    const own = pgp.filter((k) => k.has_secret && norm(k.email) === address);
    const best = own.find((k) => k.unlocked) ?? own[0];
    return best ? { fingerprint: best.fingerprint, locked: !best.unlocked } : null;
  }
  const cert = smime.find((c) => c.has_private_key && norm(c.email) === address);
  return cert ? { fingerprint: cert.fingerprint, locked: false } : null;
}

export interface CryptoOptions {
  protocol: CryptoProtocolName;
  sign: boolean;
  encrypt: boolean;
  signingFingerprint?: string | null;
}

// The `cryptoOptions` of a message to send; null when neither switch is on.
export function cryptoOptionsOf(p: { sign: boolean; encrypt: boolean; protocol?: CryptoProtocolName; signingFingerprint?: string | null }): CryptoOptions | null {
  if (!p.sign && !p.encrypt) return null;
  return {
    protocol: p.protocol ?? 'pgp',
    sign: p.sign,
    encrypt: p.encrypt,
    signingFingerprint: p.sign ? p.signingFingerprint ?? null : null,
  };
}

// Fingerprints read in groups of four.
export function groupFingerprint(fp: string): string {
  return fp.replace(/\s+/g, '').replace(/(.{4})(?=.)/g, '$1 ');
}

// The attributes of a certificate name as the back end lists it: `[commonName = "Alice Example",
// emailAddress = "alice@example.org"]`, each value a quoted string with \" \\ \t \r \n and \u{…}
// escapes (or the bare word error). The long names as OpenSSL gives them, in their order.
export function nameAttributes(list: string): [string, string][] {
  const out: [string, string][] = [];
  const attribute = /([A-Za-z0-9.]+) = (?:"((?:[^"\\]|\\.)*)"|error)/g;
  for (let m = attribute.exec(list); m; m = attribute.exec(list)) {
    if (m[2] === undefined) continue;
    const value = m[2].replace(/\\(u\{([0-9a-fA-F]+)\}|.)/g, (_, e: string, hex?: string) =>
      hex ? String.fromCodePoint(parseInt(hex, 16)) : e === 't' ? '\t' : e === 'r' ? '\r' : e === 'n' ? '\n' : e,
    );
    out.push([m[1]!, value]);
  }
  return out;
}

// The name a person reads for a certificate name: its common name, else its organisation, else
// its address; null when it has none of them.
export function certificateName(list: string): string | null {
  const attrs = nameAttributes(list);
  const first = (key: string) => attrs.find(([k]) => k === key)?.[1] || null;
  return first('commonName') ?? first('organizationName') ?? first('emailAddress');
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

// A certificate time as OpenSSL prints it ("Dec 28 00:09:39 2026 GMT", "Mar  5 14:07:09.5 2024
// GMT"); null for anything else (the word error).
export function certificateTime(text: string): Date | null {
  const m = /^([A-Z][a-z]{2}) +(\d{1,2}) (\d{2}):(\d{2}):(\d{2})(?:\.\d+)? (\d{4}) GMT$/.exec(text.trim());
  if (!m) return null;
  const month = MONTHS.indexOf(m[1]!);
  if (month < 0) return null;
  return new Date(Date.UTC(Number(m[6]), month, Number(m[2]), Number(m[3]), Number(m[4]), Number(m[5])));
}
