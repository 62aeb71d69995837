// The reading pane's security: the line that says how the message is protected (and, once it is
// decrypted, what its signature gave), "Decrypt", and what stands in the body's place until the
// message is decrypted (the reader then shows the decrypted body there).
// An encrypted message opens decrypted when a key that can open it is ready (an OpenPGP key of
// one's own that is unlocked or needs no passphrase, an S/MIME certificate with its private key);
// until then the body says it is encrypted and the line offers Decrypt.
import { useEffect, useRef } from 'preact/hooks';
import { useStateFor } from '../use-state-for';
import type { Bridge } from '../bridge/bridge';
import { errorText } from '../bridge/bridge';
import type { Email } from '../api/types';
import { call } from '../api/commands';
import type { DecryptedBody } from '../api/security-commands';
import { visibleBidi } from '../bidi';
import { t } from '../strings';
import { groupFingerprint } from './keys';
import './security.css';

// The stored encryption status as the back end writes it: "None" or one variant in an object.
type Protocol = 'Pgp' | 'SMime';
type Validity = 'Valid' | 'Unknown' | 'Invalid';
export type EncryptionStatus =
  | 'None'
  | { Signed: { protocol: Protocol; validity: Validity; signer_email?: string | null } }
  | { Encrypted: { protocol: Protocol; decrypted: boolean } }
  | { SignedAndEncrypted: { protocol: Protocol; decrypted: boolean; validity?: Validity | null; signer_email?: string | null } };

export interface SecuritySummary {
  protocol: Protocol | null;
  encrypted: boolean;
  signed: boolean;
  validity: Validity | null;
  signer: string | null;
}

export function summarize(status: unknown): SecuritySummary {
  const none: SecuritySummary = { protocol: null, encrypted: false, signed: false, validity: null, signer: null };
  if (!status || typeof status !== 'object') return none;
  const s = status as Record<string, Record<string, unknown>>;
  const pick = (v: Record<string, unknown>, encrypted: boolean, signed: boolean): SecuritySummary => ({
    protocol: (v.protocol as Protocol) ?? null,
    encrypted,
    signed,
    validity: (v.validity as Validity | undefined) ?? null,
    signer: (v.signer_email as string | undefined) ?? null,
  });
  if (s.Signed) return pick(s.Signed, false, true);
  if (s.Encrypted) return pick(s.Encrypted, true, false);
  if (s.SignedAndEncrypted) return pick(s.SignedAndEncrypted, true, true);
  return none;
}

const protocolName = (p: Protocol | null) => (p === 'SMime' ? 'S/MIME' : 'OpenPGP');
const summaryOf = (email: Email) => summarize((email as unknown as { encryption?: unknown }).encryption);

function signatureText(validity: Validity | null | undefined, signer: string | null | undefined): { text: string; bad: boolean } {
  const who = signer ? visibleBidi(signer) : t('security.reader.unknownSigner');
  if (validity === 'Valid') return { text: t('security.reader.valid', { who }), bad: false };
  if (validity === 'Invalid') return { text: t('security.reader.invalid', { who }), bad: true };
  return { text: t('security.reader.unchecked', { who }), bad: false };
}

// What the signature inside decrypted content gave; null when it was not signed.
function innerSignature(body: DecryptedBody): { text: string; bad: boolean } | null {
  if (body.signature_valid !== null && body.signature_valid !== undefined)
    return signatureText(body.signature_valid ? 'Valid' : 'Invalid', body.signer_email ?? body.signer_key);
  if (body.signer_key) return { text: t('security.reader.unknownKey', { key: groupFingerprint(body.signer_key) }), bad: false };
  return null;
}

export type Decryption =
  | { state: 'none' } // not encrypted
  | { state: 'waiting' } // encrypted; no key known to open it yet
  | { state: 'busy' }
  | { state: 'done'; body: DecryptedBody }
  | { state: 'failed'; text: string };

export interface DecryptionView {
  decryption: Decryption;
  decrypt(): void;
}

// Whether a key that may open a message of this protocol is ready without a passphrase.
async function keyIsReady(bridge: Bridge, protocol: Protocol | null): Promise<boolean> {
  try {
    if (protocol === 'SMime') return (await call(bridge, 'crypto_list_smime_certs', {})).some((c) => c.has_private_key);
    return (await call(bridge, 'crypto_list_pgp_keys', {})).some((k) => k.has_secret && k.unlocked);
  } catch {
    return false; // the line still offers Decrypt, which says what is wrong
  }
}

const WAITING: Decryption = { state: 'waiting' };
const NONE: Decryption = { state: 'none' };

export function useDecryption(bridge: Bridge, email: Email): DecryptionView {
  const summary = summaryOf(email);
  // Held for this message: the reader keeps its article from one message to the next, and a
  // body decrypted for one must not show, even for a frame, under the next one's header.
  const [decryption, setDecryption] = useStateFor<Decryption>(email.id, summary.encrypted ? WAITING : NONE);
  // The message the answers belong to: one that comes after another message opened is dropped.
  const current = useRef(email.id);

  const decrypt = async () => {
    const id = email.id;
    setDecryption({ state: 'busy' });
    try {
      const body = await call(bridge, 'crypto_decrypt_email', { emailId: id });
      if (current.current === id) setDecryption({ state: 'done', body });
    } catch (e) {
      if (current.current === id) setDecryption({ state: 'failed', text: errorText(e) });
    }
  };

  useEffect(() => {
    current.current = email.id;
    if (!summary.encrypted) {
      setDecryption({ state: 'none' });
      return;
    }
    setDecryption({ state: 'waiting' });
    let live = true;
    keyIsReady(bridge, summary.protocol).then((ready) => {
      if (live && ready) void decrypt();
    });
    return () => {
      live = false;
    };
  }, [email.id, summary.encrypted]);

  return { decryption, decrypt: () => void decrypt() };
}

export interface MessageSecurityProps {
  email: Email;
  view: DecryptionView;
}

// The security line of the reader's header.
export function MessageSecurity(props: MessageSecurityProps) {
  const summary = summaryOf(props.email);
  const { decryption, decrypt } = props.view;
  if (!summary.signed && !summary.encrypted) return null;

  // Once decrypted, what the signature inside gave (or that there is none) is what counts.
  const sig =
    decryption.state === 'done' ? innerSignature(decryption.body) : summary.signed ? signatureText(summary.validity, summary.signer) : null;
  const offered = summary.encrypted && decryption.state !== 'done';

  return (
    <div class="message-security">
      <p class="security-line" role="note" aria-label={t('security.reader.label')}>
        {summary.encrypted && <span class="badge">{t('security.reader.encrypted', { protocol: protocolName(summary.protocol) })}</span>}
        {sig && <span class={sig.bad ? 'badge bad' : 'badge'}>{summary.encrypted ? sig.text : `${t('security.reader.signed', { protocol: protocolName(summary.protocol) })} — ${sig.text}`}</span>}
        {offered && (
          <button type="button" class="primary" disabled={decryption.state === 'busy'} onClick={decrypt}>
            {decryption.state === 'busy' ? t('security.reader.decrypting') : t('security.reader.decrypt')}
          </button>
        )}
      </p>
      {decryption.state === 'failed' && <p class="error" role="alert">{decryption.text}</p>}
    </div>
  );
}

// In the body's place until an encrypted message is decrypted: that it is encrypted.
export function EncryptedNotice(props: { email: Email; view: DecryptionView }) {
  const busy = props.view.decryption.state === 'busy';
  const protocol = protocolName(summaryOf(props.email).protocol);
  return (
    <p class="muted encrypted-body" aria-busy={busy ? 'true' : undefined}>
      {busy ? t('security.reader.decryptingBody') : t('security.reader.encryptedBody', { protocol })}
    </p>
  );
}
