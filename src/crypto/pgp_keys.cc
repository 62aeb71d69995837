// The OpenPGP key store and the certificate helpers.
#include <ctime>

#include "crypto/address.h"
#include "crypto/detail/files.h"
#include "crypto/detail/rnp.h"
#include "crypto/pgp.h"
#include "util/debug_text.h"
#include "util/file_io.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/text_case.h"
#include "util/utf8.h"

namespace wf::crypto {
namespace fs = std::filesystem;
using detail::Ffi;
using detail::Key;

namespace {

constexpr std::string_view kTarget = "wrenfold_crypto::keystore";

fs::path key_path(const PgpKeyStore& store, std::string_view fingerprint) {
    return store.dir / (std::string(fingerprint) + ".pgp");
}

struct UserId {
    std::string text;  // invalid UTF-8 replaced
    bool valid = false;
    bool revoked = false;
    bool utf8 = false;
};

std::vector<UserId> user_ids(const Key& primary) {
    std::vector<UserId> out;
    size_t n = 0;
    rnp_key_get_uid_count(primary.get(), &n);
    for (size_t i = 0; i < n; ++i) {
        rnp_uid_handle_t uid = nullptr;
        if (rnp_key_get_uid_handle_at(primary.get(), i, &uid) != RNP_SUCCESS || !uid) continue;
        std::uint32_t type = 0;
        rnp_uid_get_type(uid, &type);
        if (type != RNP_USER_ID) {
            rnp_uid_handle_destroy(uid);
            continue;
        }
        void* data = nullptr;
        size_t size = 0;
        UserId u;
        if (rnp_uid_get_data(uid, &data, &size) == RNP_SUCCESS && data) {
            std::string raw(static_cast<const char*>(data), size);
            rnp_buffer_destroy(data);
            u.utf8 = is_valid_utf8(raw);
            u.text = u.utf8 ? std::move(raw) : repair_utf8(raw);
        }
        rnp_uid_is_valid(uid, &u.valid);
        rnp_uid_is_revoked(uid, &u.revoked);
        rnp_uid_handle_destroy(uid);
        out.push_back(std::move(u));
    }
    return out;
}

// The first `n` code points of valid UTF-8.
std::string first_chars(std::string_view s, std::size_t n) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < n && pos < s.size(); ++i) {
        std::size_t len = utf8_sequence_length(s.substr(pos));
        pos += len ? len : 1;
    }
    return std::string(s.substr(0, pos));
}

bool has_control(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

std::string spaced_fingerprint(std::string_view fp) {
    std::string out;
    for (std::size_t i = 0; i < fp.size(); i += 4) {
        if (i) out += (i == fp.size() / 2) ? "  " : " ";
        out += fp.substr(i, 4);
    }
    return out;
}

Instant creation_of(const Key& key) {
    std::uint32_t t = 0;
    rnp_key_get_creation(key.get(), &t);
    return Instant{static_cast<std::int64_t>(t), 0};
}

// The address a user id carries: between angle brackets, or the whole text when it is a bare
// address.
std::optional<std::string> address_of_user_id(std::string_view uid) {
    auto parts = parse_user_id(uid);
    if (parts.email) return parts.email->empty() ? std::nullopt : parts.email;
    std::string_view t = trim_unicode_whitespace(uid);
    if (t.find('@') != std::string_view::npos && t.find(' ') == std::string_view::npos)
        return std::string(t);
    return std::nullopt;
}

bool carries_valid_address(const Key& primary, const std::string& wanted) {
    if (!detail::key_usable_now(primary)) return false;
    for (const auto& u : user_ids(primary)) {
        if (!u.valid || u.revoked) continue;
        auto addr = address_of_user_id(u.text);
        if (addr && normalize_crypto_email(*addr) == wanted) return true;
    }
    return false;
}

CryptoResult<std::string> read_key_file(const fs::path& path) {
    auto bytes = read_whole_file(path);
    if (!bytes) return Err{CryptoError::io(std::move(bytes).error().text)};
    return std::move(bytes).value();
}

}  // namespace

CryptoResult<PgpKeyStore> open_pgp_key_store(const fs::path& dir) {
    WF_TRY_VOID(detail::ensure_dir(dir));
    return PgpKeyStore{dir};
}

UserIdParts parse_user_id(std::string_view text) {
    auto lt = text.find('<');
    if (lt != std::string_view::npos) {
        auto gt = text.find('>', lt + 1);
        if (gt != std::string_view::npos) {
            UserIdParts p;
            std::string_view name = trim_unicode_whitespace(text.substr(0, lt));
            if (!name.empty()) p.name = std::string(name);
            p.email = std::string(text.substr(lt + 1, gt - lt - 1));
            return p;
        }
    }
    return UserIdParts{std::string(text), std::nullopt};
}

CryptoResult<PgpCert> parse_cert(std::string_view data) {
    Ffi ffi;
    WF_TRY(detail::Key key, detail::import_one(ffi, data));
    return detail::to_cert(key);
}

PgpCertSummary pgp_cert_summary(const PgpCert& cert) {
    PgpCertSummary s;
    Ffi ffi;
    auto key = detail::import_one(ffi, cert.packets);
    if (!key) return s;
    s.fingerprint = detail::key_fingerprint(*key);
    s.created = creation_of(*key);
    s.has_secret = detail::any_secret(*key);
    s.secret_unprotected = detail::secret_unprotected(*key);
    auto uids = user_ids(*key);
    if (!uids.empty()) {
        auto parts = parse_user_id(uids.front().text);
        s.name = std::move(parts.name);
        s.email = std::move(parts.email);
    }
    return s;
}

bool pgp_cert_has_valid_address(const PgpCert& cert, std::string_view address) {
    Ffi ffi;
    auto key = detail::import_one(ffi, cert.packets);
    return key && carries_valid_address(*key, normalize_crypto_email(address));
}

CryptoResult<PgpCert> generate_pgp_key(std::string_view name, std::string_view email,
                                       const std::optional<std::string>& passphrase) {
    Ffi ffi;
    if (!ffi) return Err{CryptoError::key_generation("could not set up the OpenPGP context")};
    std::string uid = std::string(name) + " <" + std::string(email) + ">";
    auto run = [&](rnp_op_generate_t gen) -> CryptoResult<Key> {
        rnp_result_t rc = rnp_op_generate_execute(gen);
        rnp_key_handle_t h = nullptr;
        if (rc == RNP_SUCCESS) rc = rnp_op_generate_get_key(gen, &h);
        rnp_op_generate_destroy(gen);
        if (rc != RNP_SUCCESS || !h) return Err{CryptoError::key_generation(detail::rnp_text(rc))};
        return Key(h);
    };
    rnp_op_generate_t gen = nullptr;
    rnp_result_t rc = rnp_op_generate_create(&gen, ffi.get(), "EDDSA");
    if (rc != RNP_SUCCESS) return Err{CryptoError::key_generation(detail::rnp_text(rc))};
    rnp_op_generate_clear_usage(gen);
    rnp_op_generate_add_usage(gen, "certify");
    // librnp binds subkeys only with a primary key that may also sign.
    rnp_op_generate_add_usage(gen, "sign");
    rnp_op_generate_set_userid(gen, uid.c_str());
    rnp_op_generate_set_expiration(gen, 0);
    WF_TRY(Key primary, run(gen));

    struct Sub {
        const char* alg;
        const char* curve;
        const char* usage;
    };
    for (const Sub& s : {Sub{"EDDSA", nullptr, "sign"}, Sub{"ECDH", "Curve25519", "encrypt"}}) {
        rc = rnp_op_generate_subkey_create(&gen, ffi.get(), primary.get(), s.alg);
        if (rc != RNP_SUCCESS) return Err{CryptoError::key_generation(detail::rnp_text(rc))};
        if (s.curve) rnp_op_generate_set_curve(gen, s.curve);
        rnp_op_generate_clear_usage(gen);
        rnp_op_generate_add_usage(gen, s.usage);
        rnp_op_generate_set_expiration(gen, 0);
        if (auto sub = run(gen); !sub) return Err{std::move(sub).error()};
    }
    if (passphrase && !passphrase->empty()) {
        rc = rnp_key_protect(primary.get(), passphrase->c_str(), nullptr, nullptr, nullptr, 0);
        for (const auto& sub : detail::subkeys(primary))
            if (rc == RNP_SUCCESS)
                rc = rnp_key_protect(sub.get(), passphrase->c_str(), nullptr, nullptr, nullptr, 0);
        if (rc != RNP_SUCCESS) return Err{CryptoError::key_generation(detail::rnp_text(rc))};
    }
    auto packets = detail::export_packets(primary, true);
    if (!packets) return Err{CryptoError::key_generation(packets.error().detail())};
    log::info(kTarget, "generated key " + detail::key_fingerprint(primary));
    return PgpCert{std::move(packets).value()};
}

CryptoResult<std::string> export_public_armored(const PgpCert& cert) {
    Ffi ffi;
    auto key = detail::import_one(ffi, cert.packets);
    if (!key) return Err{CryptoError::key_parse("failed to export key: " + key.error().detail())};
    auto bytes = detail::export_packets(*key, false);
    if (!bytes)
        return Err{CryptoError::key_parse("failed to export key: " + bytes.error().detail())};
    std::vector<std::pair<std::string, std::string>> headers;
    headers.emplace_back("Comment", spaced_fingerprint(detail::key_fingerprint(*key)));
    for (const auto& u : user_ids(*key)) {
        if (!u.valid || u.revoked || !u.utf8) continue;
        std::string cut = first_chars(u.text, 55);
        if (has_control(cut)) continue;
        headers.emplace_back("Comment", std::move(cut));
    }
    return detail::armor("PUBLIC KEY BLOCK", *bytes, headers);
}

CryptoResult<std::string> export_secret_armored(const PgpCert& cert) {
    Ffi ffi;
    auto key = detail::import_one(ffi, cert.packets);
    if (!key)
        return Err{CryptoError::key_parse("failed to export secret key: " + key.error().detail())};
    auto bytes = detail::export_packets(*key, detail::any_secret(*key));
    if (!bytes)
        return Err{
            CryptoError::key_parse("failed to export secret key: " + bytes.error().detail())};
    return detail::armor("PRIVATE KEY BLOCK", *bytes, {});
}

CryptoResult<std::string> cert_to_bytes(const PgpCert& cert) {
    Ffi ffi;
    auto key = detail::import_one(ffi, cert.packets);
    if (!key) return Err{CryptoError::key_export(key.error().detail())};
    return detail::export_packets(*key, false);
}

namespace {

CryptoResult<void> write_cert_file(const PgpKeyStore& store, const Key& primary,
                                   std::string_view verb) {
    PgpCert cert = detail::to_cert(primary);
    bool secret = detail::any_secret(primary);
    WF_TRY(std::string text, secret ? export_secret_armored(cert) : export_public_armored(cert));
    fs::path path = key_path(store, detail::key_fingerprint(primary));
    WF_TRY_VOID(detail::write_private_file(path, text));
    log::info(kTarget, std::string(verb) + " key " + detail::key_fingerprint(primary) + " to " +
                           path.string());
    return {};
}

}  // namespace

CryptoResult<void> store_pgp_key(const PgpKeyStore& store, const PgpCert& cert) {
    Ffi ffi;
    WF_TRY(detail::Key key, detail::import_one(ffi, cert.packets));
    return write_cert_file(store, key, "stored");
}

CryptoResult<PgpCert> import_pgp_key(const PgpKeyStore& store, std::string_view data) {
    WF_TRY(PgpCert parsed, parse_cert(data));
    std::string fp = pgp_cert_summary(parsed).fingerprint;
    // What arrives is merged with what the file already holds, so neither side's secret keys
    // are lost: a secret-key backup is kept as given (its protection untouched), and a public
    // key imported over the user's own keeps the stored secret.
    Ffi ffi;
    fs::path path = key_path(store, fp);
    std::error_code ec;
    if (fs::exists(path, ec)) {
        auto old = read_whole_file(path);
        if (old) {
            // An unreadable stored file is replaced by the import.
            if (auto keys = detail::import_keys(ffi, *old); !keys)
                log::warn(kTarget, "stored key " + fp + " unreadable, replaced by the import: " +
                                       keys.error().detail());
        }
    }
    if (auto merged = detail::import_keys(ffi, parsed.packets); !merged)
        return Err{std::move(merged).error()};
    rnp_key_handle_t h = nullptr;
    if (rnp_locate_key(ffi.get(), "fingerprint", fp.c_str(), &h) != RNP_SUCCESS || !h)
        return Err{CryptoError::key_parse("imported key vanished")};
    Key key(h);
    WF_TRY_VOID(write_cert_file(store, key, "imported"));
    return parsed;
}

CryptoResult<PgpCert> load_pgp_key(const PgpKeyStore& store, std::string_view fingerprint) {
    if (!detail::is_hex_fingerprint(fingerprint)) return Err{CryptoError::key_not_found()};
    fs::path path = key_path(store, fingerprint);
    auto text = read_whole_text_file(path);
    if (!text)
        return Err{CryptoError::key_parse("could not read key file " + path.string() + ": " +
                                          text.error().text)};
    return parse_cert(*text);
}

CryptoResult<void> delete_pgp_key(const PgpKeyStore& store, std::string_view fingerprint) {
    if (!detail::is_hex_fingerprint(fingerprint)) return {};
    fs::path path = key_path(store, fingerprint);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return {};
    if (!fs::remove(path, ec) && ec) return Err{CryptoError::io_code(ec)};
    return {};
}

CryptoResult<std::vector<PgpKeyEntry>> list_pgp_keys(const PgpKeyStore& store) {
    WF_TRY(auto files, detail::files_with_extension(store.dir, ".pgp"));
    std::vector<PgpKeyEntry> out;
    for (const auto& path : files) {
        auto bytes = read_whole_file(path);
        if (!bytes) {
            log::warn(kTarget, "skipping " + path.string() + ": " + bytes.error().text);
            continue;
        }
        Ffi ffi;
        auto key = detail::import_one(ffi, *bytes);
        if (!key) {
            log::warn(kTarget,
                      "skipping " + path.string() + ": failed to parse: " + key.error().detail());
            continue;
        }
        PgpKeyEntry e;
        e.fingerprint = detail::key_fingerprint(*key);
        e.created = creation_of(*key);
        e.has_secret = detail::any_secret(*key);
        e.secret_unprotected = detail::secret_unprotected(*key);
        if (detail::key_usable_now(*key)) {
            char* primary_uid = nullptr;
            if (rnp_key_get_primary_uid(key->get(), &primary_uid) == RNP_SUCCESS && primary_uid) {
                auto parts = parse_user_id(repair_utf8(primary_uid));
                rnp_buffer_destroy(primary_uid);
                e.name = std::move(parts.name);
                e.email = std::move(parts.email);
            }
        }
        out.push_back(std::move(e));
    }
    return out;
}

CryptoResult<std::optional<PgpCert>> find_cert_by_email(const PgpKeyStore& store,
                                                        std::string_view address) {
    std::string wanted = normalize_crypto_email(address);
    WF_TRY(auto files, detail::files_with_extension(store.dir, ".pgp"));
    for (const auto& path : files) {
        WF_TRY(std::string bytes, read_key_file(path));
        Ffi ffi;
        auto key = detail::import_one(ffi, bytes);
        if (!key) {
            log::warn(kTarget, "Skipping corrupt key " + debug_quoted(path.string()) + ": " +
                                   key.error().detail());
            continue;
        }
        if (carries_valid_address(*key, wanted))
            return std::optional<PgpCert>(detail::to_cert(*key));
    }
    return std::optional<PgpCert>();
}

PassphraseCheck check_pgp_passphrase(const PgpCert& cert, std::string_view passphrase) {
    Ffi ffi;
    auto primary = detail::import_one(ffi, cert.packets);
    if (!primary) return PassphraseCheck::Refused;
    std::vector<Key> keys;
    keys.push_back(std::move(primary).value());
    for (auto& k : detail::subkeys(keys.front())) keys.push_back(std::move(k));
    std::string pass(passphrase);
    for (const auto& k : keys) {
        if (!detail::key_flag(&rnp_key_have_secret, k)) continue;
        if (!detail::key_flag(&rnp_key_is_protected, k)) continue;
        if (rnp_key_unlock(k.get(), pass.c_str()) == RNP_SUCCESS) {
            rnp_key_lock(k.get());
            return PassphraseCheck::Decrypted;
        }
    }
    for (const auto& k : keys)
        if (detail::key_flag(&rnp_key_have_secret, k) &&
            !detail::key_flag(&rnp_key_is_protected, k))
            return PassphraseCheck::Unprotected;
    return PassphraseCheck::Refused;
}

}  // namespace wf::crypto
