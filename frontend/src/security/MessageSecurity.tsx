// The reading pane's security line: encryption and signature state, and "decrypt".
import { useEffect, useState } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import { errorText } from '../bridge/bridge';
import type { Email } from '../api/types';
import { call } from '../api/commands';
import type { DecryptedBody } from '../api/security-commands';
import { SafeMailFrame } from '../mail/SafeMailFrame';
import { t } from '../strings';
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

function signatureText(validity: Validity | null | undefined, signer: string | null | undefined): { text: string; bad: boolean } {
  const who = signer ?? t('security.reader.unknownSigner');
  if (validity === 'Valid') return { text: t('security.reader.valid', { who }), bad: false };
  if (validity === 'Invalid') return { text: t('security.reader.invalid', { who }), bad: true };
  return { text: t('security.reader.unchecked', { who }), bad: false };
}

export interface MessageSecurityProps {
  bridge: Bridge;
  email: Email;
}

export function MessageSecurity(props: MessageSecurityProps) {
  const summary = summarize((props.email as unknown as { encryption?: unknown }).encryption);
  const [result, setResult] = useState<DecryptedBody | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  // Another message: forget the last one's decrypted text.
  useEffect(() => {
    setResult(null);
    setError(null);
  }, [props.email.id]);

  if (!summary.signed && !summary.encrypted) return null;

  const decrypt = async () => {
    setBusy(true);
    setError(null);
    try {
      setResult(await call(props.bridge, 'crypto_decrypt_email', { emailId: props.email.id }));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const sig = summary.signed ? signatureText(summary.validity, summary.signer) : null;
  const innerSig = result && result.signature_valid !== null
    ? signatureText(result.signature_valid ? 'Valid' : 'Invalid', result.signer_email)
    : null;

  return (
    <div class="message-security">
      <p class="security-line" role="note" aria-label={t('security.reader.label')}>
        {summary.encrypted && <span class="badge">{t('security.reader.encrypted', { protocol: protocolName(summary.protocol) })}</span>}
        {sig && <span class={sig.bad ? 'badge bad' : 'badge'}>{summary.encrypted ? sig.text : `${t('security.reader.signed', { protocol: protocolName(summary.protocol) })} — ${sig.text}`}</span>}
        {summary.encrypted && !result && (
          <button type="button" class="primary" disabled={busy} onClick={decrypt}>
            {busy ? t('security.reader.decrypting') : t('security.reader.decrypt')}
          </button>
        )}
      </p>
      {error && <p class="error" role="alert">{error}</p>}
      {result && (
        <div class="decrypted" aria-label={t('security.reader.decryptedLabel')} role="region">
          {innerSig && <p class={innerSig.bad ? 'security-line bad' : 'security-line'} role="status">{innerSig.text}</p>}
          {result.body_html ? (
            <SafeMailFrame html={result.body_html} title={t('security.reader.decryptedLabel')} />
          ) : result.body_text ? (
            <pre class="mail-text">{result.body_text}</pre>
          ) : (
            <p class="muted">{t('security.reader.emptyBody')}</p>
          )}
        </div>
      )}
    </div>
  );
}
