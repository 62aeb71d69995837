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
