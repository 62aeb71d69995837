// The command table of OpenPGP keys, S/MIME certificates, decryption and key discovery: arguments and results as the back end encodes them.

export interface PgpKeyInfo {
  fingerprint: string;
  email: string | null;
  name: string | null;
  creation_date: string;
  has_secret: boolean;
  // Signs and decrypts without asking for a passphrase: unlocked in this run, or stored without one.
  unlocked: boolean;
}

export interface SmimeCertInfo {
  fingerprint: string;
  subject: string;
  email: string | null;
  issuer: string;
  not_before: string;
  not_after: string;
  has_private_key: boolean;
}

export interface DecryptedBody {
  body_text: string | null;
  body_html: string | null;
  // True: a good signature; false: the content or the signature was changed; null: not signed,
  // or signed by a key the user does not have (signer_key then names it).
  signature_valid: boolean | null;
  signer_email: string | null;
  signer_key: string | null;
  // The HTML body was rebuilt within the bounds of what the page shows at once.
  simplified: boolean;
}

type None = Record<string, never>;

export interface SecurityCommands extends FileCommands {
  crypto_list_pgp_keys: { args: None; result: PgpKeyInfo[] };
  crypto_decrypt_email: { args: { emailId: string }; result: DecryptedBody };
  crypto_import_pgp_key: { args: { armored: string }; result: PgpKeyInfo };
  crypto_delete_pgp_key: { args: { fingerprint: string }; result: null };
  crypto_unlock_pgp_key: { args: { fingerprint: string; passphrase: string }; result: null };
  crypto_lookup_pgp_wkd: { args: { email: string }; result: PgpKeyInfo | null };
  crypto_lookup_pgp_hkp: { args: { email: string; server?: string | null }; result: PgpKeyInfo | null };
  crypto_generate_pgp_key: {
    args: { name: string; email: string; passphrase?: string | null };
    result: PgpKeyInfo;
  };
  crypto_list_smime_certs: { args: None; result: SmimeCertInfo[] };
  crypto_delete_smime_cert: { args: { fingerprint: string }; result: null };
  crypto_import_smime_pkcs12: { args: { dataBase64: string; password: string }; result: SmimeCertInfo };
  crypto_export_pgp_public_key: { args: { fingerprint: string }; result: string };
  crypto_import_smime_cert_pem: { args: { pem: string }; result: SmimeCertInfo };
  crypto_generate_self_signed_smime: { args: { cn: string; email: string }; result: SmimeCertInfo };
}

// The file commands the key screens use to read and write key files the user picked in the
// system's file dialog (the back end refuses any other path).
export interface FilePayload {
  filename: string;
  mimeType: string;
  data: string;
  size: number;
}

export interface FileCommands {
  read_file_text: { args: { path: string }; result: string };
  write_file_text: { args: { path: string; content: string }; result: null };
  read_file_base64: { args: { path: string }; result: FilePayload };
}
