// The sign and encrypt switches of the composer, with the recipients' key state.
import { useEffect, useState } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import { errorText, isCommandMissing } from '../bridge/bridge';
import { call } from '../api/commands';
import type { PgpKeyInfo, SmimeCertInfo } from '../api/security-commands';
import { t } from '../strings';
import { recipientKeys, signingKey, type CryptoProtocolName } from './keys';
import './security.css';

export interface Protection {
  sign: boolean;
  encrypt: boolean;
  // Which standard; OpenPGP when not given.
  protocol?: CryptoProtocolName;
  // The sender's key that signs, when one was found.
  signingFingerprint?: string | null;
}

export { cryptoOptionsOf } from './keys';

export interface ComposeProtectionProps {
  bridge: Bridge;
  accountId: string;
  from: string;
  recipients: string[];
  value: Protection;
  onChange(next: Protection): void;
}

export function ComposeProtection(props: ComposeProtectionProps) {
  const [pgp, setPgp] = useState<PgpKeyInfo[]>([]);
  const [smime, setSmime] = useState<SmimeCertInfo[]>([]);
  const [error, setError] = useState<string | null>(null);
  // What looking a recipient's key up on the web found: 'looking', 'found', 'none' or the error.
  const [lookups, setLookups] = useState<Record<string, string>>({});
  const protocol = props.value.protocol ?? 'pgp';

  useEffect(() => {
    let live = true;
    Promise.all([call(props.bridge, 'crypto_list_pgp_keys', {}), call(props.bridge, 'crypto_list_smime_certs', {})]).then(
      ([k, c]) => {
        if (!live) return;
        setPgp(k);
        setSmime(c);
      },
      // A build without the key stores has nothing to offer here; say nothing.
      (e) => live && !isCommandMissing(e) && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [props.bridge]);

  const own = signingKey(props.from, protocol, pgp, smime);
  const keys = recipientKeys(props.recipients, protocol, pgp, smime);
  const missing = keys.filter((k) => !k.has);
  // The lines about keys are for whoever protects the message or writes to someone with a key:
  // an ordinary message (a reply to anyone) shows the two switches alone.
  const details = props.value.sign || props.value.encrypt || keys.some((k) => k.has);

  // Keep the signing key in the value in step with the key stores and the sender.
  useEffect(() => {
    const fp = own?.fingerprint ?? null;
    if (props.value.sign && (props.value.signingFingerprint ?? null) !== fp) props.onChange({ ...props.value, signingFingerprint: fp });
  }, [own?.fingerprint, props.value.sign]);

  const lookUp = async (address: string) => {
    setLookups((l) => ({ ...l, [address]: 'looking' }));
    let outcome: string;
    try {
      const key = await call(props.bridge, 'crypto_lookup_pgp_wkd', { email: address });
      outcome = key ? 'found' : 'none';
    } catch (e) {
      outcome = errorText(e);
    }
    setLookups((l) => ({ ...l, [address]: outcome }));
  };
  const lookupText = (state: string) =>
    state === 'looking' ? t('security.compose.looking') : state === 'found' ? t('security.compose.published') : state === 'none' ? t('security.compose.unpublished') : state;

  const set = (patch: Partial<Protection>) => {
    const next = { ...props.value, protocol, ...patch };
    const nextOwn = signingKey(props.from, next.protocol ?? 'pgp', pgp, smime);
    props.onChange({ ...next, signingFingerprint: next.sign ? nextOwn?.fingerprint ?? null : null });
  };

  return (
    <fieldset class="protection" aria-label={t('security.compose.label')}>
      <label>
        <input type="checkbox" checked={props.value.sign} disabled={!props.value.sign && !own} onChange={(e) => set({ sign: (e.target as HTMLInputElement).checked })} />{' '}
        {t('security.compose.sign')}
      </label>
      <label>
        <input type="checkbox" checked={props.value.encrypt} disabled={!props.value.encrypt && (keys.length === 0 || missing.length > 0)}
          onChange={(e) => set({ encrypt: (e.target as HTMLInputElement).checked })} />{' '}
        {t('security.compose.encrypt')}
      </label>
      <label>
        {t('security.compose.protocol')}{' '}
        <select value={protocol} onChange={(e) => set({ protocol: (e.target as HTMLSelectElement).value as CryptoProtocolName })}>
          <option value="pgp">OpenPGP</option>
          <option value="smime">S/MIME</option>
        </select>
      </label>
      {/* A hint, not news: the composer's own status line stays the only live one. */}
      <span class="muted">
        {error
          ? error
          : !details
            ? ''
            : !own
            ? t(protocol === 'pgp' ? 'security.compose.noOwnKey' : 'security.compose.noOwnCert', { from: props.from })
            : own.locked && props.value.sign
              ? t('security.compose.locked')
              : ''}
      </span>
      {details && keys.length > 0 && (
        <ul class="keys" aria-label={t('security.compose.recipientKeys')}>
          {keys.map((k) => (
            <li key={k.address} class={k.has || !props.value.encrypt ? 'muted' : 'missing'}>
              {k.has ? t('security.compose.hasKey', { address: k.address }) : t('security.compose.noKey', { address: k.address })}
              {!k.has && protocol === 'pgp' && (
                lookups[k.address] ? (
                  <span class="muted"> — {lookupText(lookups[k.address])}</span>
                ) : (
                  <>
                    {' '}
                    <button type="button" class="link" aria-label={t('security.compose.lookUpOf', { address: k.address })} onClick={() => void lookUp(k.address)}>
                      {t('security.compose.lookUp')}
                    </button>
                  </>
                )
              )}
            </li>
          ))}
        </ul>
      )}
      {props.value.encrypt && missing.length > 0 && (
        <p role="alert" class="error">{t('security.compose.cannotEncrypt', { n: missing.length })}</p>
      )}
    </fieldset>
  );
}
