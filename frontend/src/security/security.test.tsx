import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor, within, configure } from '@testing-library/preact';
import { FakeBridge } from '../bridge/fake';
import { KeyDiscovery, PgpKeys, SmimeCerts } from './SecurityScreen';
import { ComposeProtection, cryptoOptionsOf, type Protection } from './ComposeProtection';
import { MessageSecurity, summarize, useDecryption } from './MessageSecurity';
import { recipientKeys, signingKey } from './keys';
import type { PgpKeyInfo, SmimeCertInfo } from '../api/security-commands';
import type { Email } from '../api/types';

// The machines that run these share their cores; give each case room.
vi.setConfig({ testTimeout: 30_000 });
configure({ asyncUtilTimeout: 5_000 });

const FP_A = 'AAAA1111BBBB2222CCCC3333DDDD4444EEEE5555';
const FP_B = '0123456789ABCDEF0123456789ABCDEF01234567';
const key = (fingerprint: string, email: string, has_secret: boolean, unlocked = false): PgpKeyInfo => ({
  fingerprint, email, name: email.split('@')[0], creation_date: '2025-02-01T10:00:00+00:00', has_secret, unlocked,
});
const cert = (email: string, has_private_key: boolean): SmimeCertInfo => ({
  fingerprint: email.toUpperCase().padEnd(64, 'F'), subject: `CN=${email}`, email, issuer: `CN=${email}`,
  not_before: '2025-01-01', not_after: '2026-01-01', has_private_key,
});

// A key store that the commands change, as the back end's does.
function keyBackEnd(initial: PgpKeyInfo[]) {
  let keys = [...initial];
  const bridge = new FakeBridge()
    .on('crypto_list_pgp_keys', () => keys)
    .on('crypto_generate_pgp_key', (a) => {
      // A key stored without a passphrase is ready as it is, as the back end lists it.
      const k = key(FP_B, String(a.email), true, !a.passphrase);
      keys = [...keys, k];
      return k;
    })
    .on('crypto_unlock_pgp_key', (a) => {
      if (a.passphrase !== 'right horse') throw new Error('Invalid passphrase');
      keys = keys.map((k) => (k.fingerprint === a.fingerprint ? { ...k, unlocked: true } : k));
      return null;
    })
    .on('crypto_delete_pgp_key', (a) => {
      keys = keys.filter((k) => k.fingerprint !== a.fingerprint);
      return null;
    })
    .on('crypto_export_pgp_public_key', () => '-----BEGIN PGP PUBLIC KEY BLOCK-----\n...\n-----END PGP PUBLIC KEY BLOCK-----\n')
    .on('crypto_import_pgp_key', (a) => {
      if (!String(a.armored).includes('BEGIN PGP')) throw new Error('OpenPGP error: not an OpenPGP key');
      const k = key(FP_A, 'bob@example.org', false);
      keys = [...keys, k];
      return k;
    });
  return { bridge, keys: () => keys };
}

const passwordFields = () => [...document.querySelectorAll<HTMLInputElement>('input[type=password]')];

describe('the OpenPGP key list', () => {
  it('makes a key with a passphrase that is sent once and kept nowhere', async () => {
    const { bridge } = keyBackEnd([]);
    render(<PgpKeys bridge={bridge} />);
    await screen.findByText(/No OpenPGP keys yet/);
    fireEvent.click(screen.getByRole('button', { name: 'Make a key' }));
    const dialog = screen.getByRole('dialog', { name: 'Make an OpenPGP key' });
    fireEvent.input(within(dialog).getByLabelText('Name'), { target: { value: 'Ada' } });
    fireEvent.input(within(dialog).getByLabelText('E-mail address'), { target: { value: ' ada@example.org ' } });
    const [p1, p2] = passwordFields();
    p1.value = 'right horse';
    p2.value = 'right horse';
    fireEvent.submit(within(dialog).getByRole('button', { name: 'Make a key' }).closest('form')!);
    await screen.findByText(`The key ${FP_B.replace(/(.{4})(?=.)/g, '$1 ')} was made.`);
    expect(bridge.callsOf('crypto_generate_pgp_key')[0].args).toEqual({ name: 'Ada', email: 'ada@example.org', passphrase: 'right horse' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.body.innerHTML).not.toContain('right horse');
    expect(screen.getByRole('list', { name: 'OpenPGP keys' }).textContent).toContain('your key, locked');
  });

  it('starts a new key with the default account\u2019s name and address', async () => {
    const { bridge } = keyBackEnd([]);
    bridge.on('list_accounts', () => [
      { id: 'a1', name: 'Work', email: 'ada@work.example', is_default: false },
      { id: 'a2', name: 'Ada Lovelace', email: 'ada@example.org', is_default: true },
    ]);
    render(<PgpKeys bridge={bridge} />);
    await screen.findByText(/No OpenPGP keys yet/);
    await waitFor(() => expect(bridge.callsOf('list_accounts')).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 0));
    fireEvent.click(screen.getByRole('button', { name: 'Make a key' }));
    const dialog = screen.getByRole('dialog', { name: 'Make an OpenPGP key' });
    expect((within(dialog).getByLabelText('Name') as HTMLInputElement).value).toBe('Ada Lovelace');
    expect((within(dialog).getByLabelText('E-mail address') as HTMLInputElement).value).toBe('ada@example.org');
  });

  it('refuses two different passphrases without calling, and sends none for an empty one', async () => {
    const { bridge } = keyBackEnd([]);
    render(<PgpKeys bridge={bridge} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Make a key' }));
    const dialog = screen.getByRole('dialog');
    fireEvent.input(within(dialog).getByLabelText('Name'), { target: { value: 'Ada' } });
    fireEvent.input(within(dialog).getByLabelText('E-mail address'), { target: { value: 'ada@example.org' } });
    passwordFields()[0].value = 'one';
    passwordFields()[1].value = 'two';
    fireEvent.submit(dialog.querySelector('form')!);
    expect(within(dialog).getByRole('alert').textContent).toBe('The two passphrases differ.');
    expect(passwordFields().map((f) => f.value)).toEqual(['', '']);
    expect(bridge.callsOf('crypto_generate_pgp_key')).toHaveLength(0);
    fireEvent.submit(dialog.querySelector('form')!);
    await waitFor(() => expect(bridge.callsOf('crypto_generate_pgp_key')[0]?.args.passphrase).toBeNull());
    // Nothing to unlock: listed as ready, without an Unlock button.
    await waitFor(() => expect(screen.getByRole('list', { name: 'OpenPGP keys' }).textContent).toContain('your key, unlocked'));
    expect(screen.queryByRole('button', { name: /Unlock the key/ })).toBeNull();
  });

  it('unlocks with the passphrase, showing a refusal in the back end\u2019s words and emptying the field either way', async () => {
    const { bridge } = keyBackEnd([key(FP_A, 'ada@example.org', true)]);
    render(<PgpKeys bridge={bridge} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Unlock the key of ada@example.org' }));
    const dialog = screen.getByRole('dialog', { name: 'Unlock the key of ada@example.org' });
    passwordFields()[0].value = 'wrong';
    fireEvent.submit(dialog.querySelector('form')!);
    expect((await within(dialog).findByRole('alert')).textContent).toBe('Invalid passphrase');
    expect(passwordFields()[0].value).toBe('');
    passwordFields()[0].value = 'right horse';
    fireEvent.submit(dialog.querySelector('form')!);
    await screen.findByText('The key of ada@example.org is unlocked.');
    expect(screen.getByRole('list', { name: 'OpenPGP keys' }).textContent).toContain('your key, unlocked');
    expect(screen.queryByRole('button', { name: /Unlock the key/ })).toBeNull();
  });

  it('deletes only after the question, exports as text and imports pasted keys', async () => {
    const { bridge, keys } = keyBackEnd([key(FP_A, 'ada@example.org', true)]);
    render(<PgpKeys bridge={bridge} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Export the public key of ada@example.org' }));
    const exported = await screen.findByRole('dialog', { name: 'The public key of ada@example.org' });
    expect((within(exported).getByRole('textbox') as HTMLTextAreaElement).value).toMatch(/^-----BEGIN PGP PUBLIC KEY BLOCK-----/);
    fireEvent.click(within(exported).getByRole('button', { name: 'Close' }));

    fireEvent.click(screen.getByRole('button', { name: 'Delete the key of ada@example.org' }));
    const ask = screen.getByRole('dialog', { name: 'Delete the key of ada@example.org?' });
    expect(ask.textContent).toContain('your own key');
    expect(bridge.callsOf('crypto_delete_pgp_key')).toHaveLength(0);
    fireEvent.click(within(ask).getByRole('button', { name: 'Delete' }));
    await screen.findByText(/No OpenPGP keys yet/);
    expect(keys()).toEqual([]);

    fireEvent.click(screen.getByRole('button', { name: 'Import' }));
    const imp = screen.getByRole('dialog', { name: 'Import an OpenPGP key' });
    fireEvent.input(within(imp).getByRole('textbox'), { target: { value: 'garbage' } });
    fireEvent.submit(imp.querySelector('form')!);
    expect((await within(imp).findByRole('alert')).textContent).toBe('OpenPGP error: not an OpenPGP key');
    fireEvent.input(within(imp).getByRole('textbox'), { target: { value: '-----BEGIN PGP PUBLIC KEY BLOCK-----' } });
    fireEvent.submit(imp.querySelector('form')!);
    await screen.findByText('The key of bob@example.org was imported.');
  });
});

describe('S/MIME certificates', () => {
  it('imports a PKCS#12 bundle chosen in the file dialog with its password, which is not kept', async () => {
    let certs: SmimeCertInfo[] = [];
    const bridge = new FakeBridge()
      .on('crypto_list_smime_certs', () => certs)
      .on('plugin:dialog|open', () => '/home/ada/ada.p12')
      .on('read_file_base64', () => ({ filename: 'ada.p12', mimeType: 'application/x-pkcs12', data: 'MIIB', size: 3 }))
      .on('crypto_import_smime_pkcs12', () => {
        certs = [cert('ada@example.org', true)];
        return certs[0];
      });
    render(<SmimeCerts bridge={bridge} />);
    await screen.findByText('No S/MIME certificates yet.');
    fireEvent.click(screen.getByRole('button', { name: 'Import with private key (PKCS#12)' }));
    const dialog = await screen.findByRole('dialog', { name: 'The password of ada.p12' });
    passwordFields()[0].value = 'bundle pw';
    fireEvent.submit(dialog.querySelector('form')!);
    await screen.findByText('The certificate of ada@example.org was imported.');
    expect(bridge.callsOf('read_file_base64')[0].args).toEqual({ path: '/home/ada/ada.p12' });
    expect(bridge.callsOf('crypto_import_smime_pkcs12')[0].args).toEqual({ dataBase64: 'MIIB', password: 'bundle pw' });
    expect(screen.getByRole('list', { name: 'S/MIME certificates' }).textContent).toContain('with private key');
  });

  it('names a certificate by its holder and its dates in the app\u2019s format, never in OpenSSL\u2019s words', async () => {
    const subject = '[commonName = "Alice \\"Al\\" Example", emailAddress = "alice@example.org"]';
    const listed: SmimeCertInfo[] = [
      { ...cert('alice@example.org', true), subject, issuer: subject, not_before: 'Dec 28 12:09:39 2025 GMT', not_after: 'Mar  5 12:07:09 2027 GMT' },
      { ...cert('bob@example.org', false), subject: '[commonName = "Bob B\\u{e9}b\\u{e9}"]', issuer: '[countryName = "PL", organizationName = "Certum CA"]', not_before: 'Jan  1 12:00:00 2020 GMT', not_after: 'Jan  1 12:00:00 2021 GMT' },
    ];
    render(<SmimeCerts bridge={new FakeBridge().on('crypto_list_smime_certs', () => listed)} />);
    const list = await screen.findByRole('list', { name: 'S/MIME certificates' });
    const [alice, bob] = within(list).getAllByRole('listitem');
    expect(alice!.textContent).toContain('Alice "Al" Example <alice@example.org>');
    expect(alice!.textContent).toContain('Self-signed · valid Dec 28, 2025 to Mar 5, 2027');
    expect(bob!.textContent).toContain('Bob Bébé');
    expect(bob!.textContent).toContain('Issued by Certum CA · valid Jan 1, 2020 to Jan 1, 2021 · expired');
    expect(list.textContent).not.toMatch(/commonName|GMT|\[/);
  });

  it('does nothing when the file dialog is cancelled', async () => {
    const bridge = new FakeBridge().on('crypto_list_smime_certs', () => []).on('plugin:dialog|open', () => null);
    render(<SmimeCerts bridge={bridge} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Import with private key (PKCS#12)' }));
    await waitFor(() => expect(bridge.callsOf('plugin:dialog|open')).toHaveLength(1));
    expect(bridge.callsOf('read_file_base64')).toHaveLength(0);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('key discovery', () => {
  it('tells a found key from none, and asks the key server given or the default one', async () => {
    const bridge = new FakeBridge()
      .on('crypto_lookup_pgp_wkd', () => null)
      .on('crypto_lookup_pgp_hkp', () => key(FP_A, 'bob@example.org', false));
    render(<KeyDiscovery bridge={bridge} initialEmail="bob@example.org" />);
    fireEvent.click(screen.getByRole('button', { name: 'Look in the web key directory' }));
    await screen.findByText('No published key was found for bob@example.org.');
    fireEvent.click(screen.getByRole('button', { name: 'Ask the key server' }));
    await screen.findByText('The key server has this key:');
    expect(bridge.callsOf('crypto_lookup_pgp_hkp')[0].args).toEqual({ email: 'bob@example.org', server: null });
    fireEvent.input(screen.getByRole('textbox', { name: 'Key server' }), { target: { value: 'hkps://keys.example.org' } });
    fireEvent.click(screen.getByRole('button', { name: 'Ask the key server' }));
    await waitFor(() => expect(bridge.callsOf('crypto_lookup_pgp_hkp')[1]?.args.server).toBe('hkps://keys.example.org'));
  });
});

describe('the composer\u2019s switches', () => {
  const pgp = [key(FP_A, 'Ada@Example.org', true, true), key(FP_B, 'bob@example.org', false)];
  const smime = [cert('bob@example.org', false)];

  it.each([
    [['Bob <bob@example.org>', 'bob@example.org', 'carol@example.org'], 'pgp', [['bob@example.org', true], ['carol@example.org', false]]],
    [['ada@example.org'], 'pgp', [['ada@example.org', true]]],
    [['ada@example.org', ''], 'smime', [['ada@example.org', false]]],
  ] as const)('recipients %j with %s have keys %j', (recipients, protocol, expected) => {
    expect(recipientKeys([...recipients], protocol, pgp, smime).map((k) => [k.address, k.has])).toEqual(expected);
  });

  it('sign with the sender\u2019s own secret key only', () => {
    expect(signingKey('Ada <ada@example.org>', 'pgp', pgp, smime)).toEqual({ fingerprint: FP_A, locked: false });
    expect(signingKey('bob@example.org', 'pgp', pgp, smime)).toBeNull();
    expect(signingKey('bob@example.org', 'smime', pgp, smime)).toBeNull();
  });

  it.each([
    [{ sign: false, encrypt: false }, null],
    [{ sign: true, encrypt: false, signingFingerprint: FP_A }, { protocol: 'pgp', sign: true, encrypt: false, signingFingerprint: FP_A }],
    [{ sign: false, encrypt: true, protocol: 'smime', signingFingerprint: FP_A }, { protocol: 'smime', sign: false, encrypt: true, signingFingerprint: null }],
  ] as const)('%j is sent as %j', (p, options) => {
    expect(cryptoOptionsOf(p as Protection)).toEqual(options);
  });

  it('show each recipient\u2019s key and allow encrypting only when all have one', async () => {
    const bridge = new FakeBridge().on('crypto_list_pgp_keys', () => pgp).on('crypto_list_smime_certs', () => smime);
    let value: Protection = { sign: false, encrypt: false };
    const onChange = (v: Protection) => (value = v);
    const { rerender } = render(<ComposeProtection bridge={bridge} accountId="a" from="ada@example.org" recipients={['bob@example.org', 'carol@example.org']} value={value} onChange={onChange} />);
    await screen.findByText('carol@example.org: no key');
    expect((screen.getByRole('checkbox', { name: 'Encrypt' }) as HTMLInputElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole('checkbox', { name: 'Sign' }));
    expect(value).toEqual({ sign: true, encrypt: false, protocol: 'pgp', signingFingerprint: FP_A });
    rerender(<ComposeProtection bridge={bridge} accountId="a" from="ada@example.org" recipients={['bob@example.org']} value={value} onChange={onChange} />);
    expect((screen.getByRole('checkbox', { name: 'Encrypt' }) as HTMLInputElement).disabled).toBe(false);
    fireEvent.click(screen.getByRole('checkbox', { name: 'Encrypt' }));
    expect(cryptoOptionsOf(value)).toEqual({ protocol: 'pgp', sign: true, encrypt: true, signingFingerprint: FP_A });
  });

  it('say nothing of keys for an ordinary message to people without one, until signing or encryption is asked for', async () => {
    const bridge = new FakeBridge().on('crypto_list_pgp_keys', () => pgp).on('crypto_list_smime_certs', () => smime);
    const props = { bridge, accountId: 'a', from: 'ada@example.org', recipients: ['carol@example.org', 'dan@example.org'], onChange: () => {} };
    const { rerender } = render(<ComposeProtection {...props} value={{ sign: false, encrypt: false }} />);
    await waitFor(() => expect(bridge.callsOf('crypto_list_smime_certs')).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 10));
    expect(screen.getByRole('checkbox', { name: 'Sign' })).toBeTruthy();
    expect(screen.queryByText('carol@example.org: no key')).toBeNull();
    expect(screen.queryByRole('button', { name: /published key/ })).toBeNull();
    rerender(<ComposeProtection {...props} value={{ sign: true, encrypt: false, signingFingerprint: FP_A }} />);
    expect(await screen.findByText('carol@example.org: no key')).toBeTruthy();
  });

  it('look a recipient without a key up in their domain’s key directory', async () => {
    const bridge = new FakeBridge()
      .on('crypto_list_pgp_keys', () => pgp)
      .on('crypto_list_smime_certs', () => smime)
      .on('crypto_lookup_pgp_wkd', (a) => (a.email === 'carol@example.org' ? key(FP_B, 'carol@example.org', false) : null));
    render(<ComposeProtection bridge={bridge} accountId="a" from="ada@example.org" recipients={['carol@example.org', 'dan@example.org', 'bob@example.org']} value={{ sign: false, encrypt: false }} onChange={() => {}} />);
    expect(await screen.findByRole('button', { name: 'Look for a published key of carol@example.org' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: /published key of bob/ })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Look for a published key of carol@example.org' }));
    fireEvent.click(screen.getByRole('button', { name: 'Look for a published key of dan@example.org' }));
    await screen.findByText(/the domain publishes a key/);
    await screen.findByText(/no published key/);
    expect(bridge.callsOf('crypto_lookup_pgp_wkd').map((c) => c.args.email)).toEqual(['carol@example.org', 'dan@example.org']);
  });
});

describe('the reader\u2019s security line', () => {
  const email = (encryption: unknown) => ({ id: '6f1c1e2a-0000-4000-8000-000000000001', encryption } as unknown as Email);
  // The line as the reader holds it, with the decryption it offers.
  function Line(props: { bridge: FakeBridge; email: Email }) {
    return <MessageSecurity email={props.email} view={useDecryption(props.bridge, props.email)} />;
  }
  const noKeys = () => new FakeBridge().on('crypto_list_pgp_keys', () => []).on('crypto_list_smime_certs', () => []);

  it.each([
    ['None', null],
    [{ Signed: { protocol: 'Pgp', validity: 'Valid', signer_email: 'bob@example.org' } }, 'Signed (OpenPGP) — valid signature of bob@example.org'],
    [{ Signed: { protocol: 'SMime', validity: 'Invalid' } }, 'Signed (S/MIME) — the signature of an unknown signer does not match: the message may have been changed'],
    [{ Encrypted: { protocol: 'Pgp', decrypted: false } }, 'Encrypted (OpenPGP)Decrypt'],
  ])('%j reads %j', async (status, text) => {
    const { container } = render(<Line bridge={noKeys()} email={email(status)} />);
    if (text === null) expect(container.innerHTML).toBe('');
    else expect(screen.getByRole('note').textContent).toBe(text);
  });

  // What the signature inside the decrypted content gave, as the line says it.
  it.each([
    ['a good signature', { signature_valid: true, signer_email: 'bob@example.org', signer_key: FP_A }, 'Encrypted (OpenPGP)valid signature of bob@example.org', false],
    ['a changed message', { signature_valid: false, signer_email: 'bob@example.org', signer_key: FP_A }, 'Encrypted (OpenPGP)the signature of bob@example.org does not match: the message may have been changed', true],
    ['a key the user does not have', { signature_valid: null, signer_email: null, signer_key: '0123456789ABCDEF' }, 'Encrypted (OpenPGP)signed with a key you do not have (0123 4567 89AB CDEF): not checked', false],
    ['no signature', { signature_valid: null, signer_email: null, signer_key: null }, 'Encrypted (OpenPGP)', false],
  ])('after decrypting, %s', async (_name, signature, text, bad) => {
    const bridge = noKeys().on('crypto_decrypt_email', () => ({ body_text: 'secret', body_html: null, ...signature }));
    render(<Line bridge={bridge} email={email({ SignedAndEncrypted: { protocol: 'Pgp', decrypted: false } })} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Decrypt' }));
    await waitFor(() => expect(screen.getByRole('note').textContent).toBe(text));
    expect(screen.getByRole('note').querySelector('.bad') !== null).toBe(bad);
    expect(screen.queryByRole('button', { name: 'Decrypt' })).toBeNull();
    expect(bridge.callsOf('crypto_decrypt_email')[0].args).toEqual({ emailId: '6f1c1e2a-0000-4000-8000-000000000001' });
  });

  it('shows a failed decryption in the back end\u2019s words and keeps the button', async () => {
    const bridge = noKeys().on('crypto_decrypt_email', () => {
      throw new Error('No unlocked key can decrypt this message');
    });
    render(<Line bridge={bridge} email={email({ Encrypted: { protocol: 'Pgp', decrypted: false } })} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Decrypt' }));
    expect((await screen.findByRole('alert')).textContent).toBe('No unlocked key can decrypt this message');
    expect(screen.getByRole('button', { name: 'Decrypt' })).toBeTruthy();
    expect(summarize('None').signed).toBe(false);
  });

  // A key that opens the message without a passphrase: the message opens decrypted. Keys that
  // are locked, or only public, leave it to the user.
  it.each([
    ['an unlocked key of one\u2019s own', 'Pgp', [key(FP_A, 'ada@example.org', true, true)], [], true],
    ['a locked key of one\u2019s own', 'Pgp', [key(FP_A, 'ada@example.org', true, false)], [], false],
    ['a correspondent\u2019s key only', 'Pgp', [key(FP_B, 'bob@example.org', false, false)], [], false],
    ['an S/MIME certificate with its key', 'SMime', [], [cert('ada@example.org', true)], true],
    ['an S/MIME certificate alone', 'SMime', [], [cert('bob@example.org', false)], false],
  ])('with %s', async (_name, protocol, pgp, smime, opens) => {
    const bridge = new FakeBridge()
      .on('crypto_list_pgp_keys', () => pgp)
      .on('crypto_list_smime_certs', () => smime)
      .on('crypto_decrypt_email', () => ({ body_text: 'secret', body_html: null, signature_valid: null, signer_email: null, signer_key: null }));
    render(<Line bridge={bridge} email={email({ Encrypted: { protocol, decrypted: false } })} />);
    await waitFor(() => expect(bridge.callsOf(protocol === 'Pgp' ? 'crypto_list_pgp_keys' : 'crypto_list_smime_certs')).toHaveLength(1));
    if (opens) {
      await waitFor(() => expect(bridge.callsOf('crypto_decrypt_email')).toHaveLength(1));
      await waitFor(() => expect(screen.queryByRole('button', { name: 'Decrypt' })).toBeNull());
    } else {
      await new Promise((r) => setTimeout(r, 30));
      expect(bridge.callsOf('crypto_decrypt_email')).toHaveLength(0);
      expect(screen.getByRole('button', { name: 'Decrypt' })).toBeTruthy();
    }
  });
});
