/*
 * Wraps librnp: a context with the passphrase it may use, memory inputs and outputs, and functions
 * over key handles. Key data goes through Input into the context with import_keys, which looks the
 * imported keys up again by fingerprint and returns the primaries; other functions query those or
 * export them through Output. to_cert prefers the secret form, and armor turns raw packets into
 * text. Constructors leave a null handle on failure, which the functions here test before use.
 */
#include "crypto/detail/rnp.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "util/base64.h"

namespace wf::crypto::detail {

std::string rnp_text(rnp_result_t rc) {
    const char* s = rnp_result_to_string(rc);
    return s ? s : "unknown error";
}

namespace {

// librnp calls this when it needs a passphrase; app_ctx is the address of the context's
// passphrase_, so it reads whatever set_passphrase stored last. Returning false means none is
// given.
bool password_provider(rnp_ffi_t, void* app_ctx, rnp_key_handle_t key, const char*, char buf[],
                       size_t buf_len) {
    auto* pass = static_cast<std::optional<std::string>*>(app_ctx);
    if (!key || !pass || !pass->has_value()) return false;  // symmetric passphrases: never
    const std::string& p = **pass;
    // A passphrase that does not fit with its terminator is refused, not cut, since a cut one
    // would be wrong: a 256-byte buffer takes 255 bytes.
    if (p.size() + 1 > buf_len) return false;
    std::memcpy(buf, p.data(), p.size());
    buf[p.size()] = '\0';
    return true;
}

}  // namespace

Ffi::Ffi() {
    if (rnp_ffi_create(&ffi_, "GPG", "GPG") != RNP_SUCCESS) ffi_ = nullptr;
    if (!ffi_) return;
    // The address of passphrase_ is handed over, so this object must stay where it is as long as
    // ffi_ lives.
    rnp_ffi_set_pass_provider(ffi_, &password_provider, &passphrase_);
    // librnp's own diagnostics go nowhere: our failures carry its result codes instead. The
    // context takes the descriptor over and closes it when it is destroyed.
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0 && rnp_ffi_set_log_fd(ffi_, null_fd) != RNP_SUCCESS) ::close(null_fd);
}

Ffi::~Ffi() {
    if (ffi_) rnp_ffi_destroy(ffi_);
}

void Ffi::set_passphrase(std::optional<std::string> passphrase) {
    passphrase_ = std::move(passphrase);
}

Input::Input(std::string_view bytes) {
    // An empty view may have a null data pointer; a static byte gives librnp a valid address with
    // length zero.
    static const std::uint8_t empty = 0;
    const auto* p = bytes.empty() ? &empty : reinterpret_cast<const std::uint8_t*>(bytes.data());
    // The false asks for no copy: the bytes must outlive this Input.
    if (rnp_input_from_memory(&in_, p, bytes.size(), false) != RNP_SUCCESS) in_ = nullptr;
}

Input::~Input() {
    if (in_) rnp_input_destroy(in_);
}

Output::Output() {
    if (rnp_output_to_memory(&out_, 0) != RNP_SUCCESS) out_ = nullptr;
}

Output::~Output() {
    if (out_) rnp_output_destroy(out_);
}

std::string Output::bytes() const {
    std::uint8_t* buf = nullptr;
    size_t len = 0;
    // Here false means that buf stays the property of the output, so it is copied and not freed.
    if (!out_ || rnp_output_memory_get_buf(out_, &buf, &len, false) != RNP_SUCCESS || !buf)
        return {};
    return std::string(reinterpret_cast<const char*>(buf), len);
}

std::string lf_lines(std::string text) {
    std::string out;
    out.reserve(text.size());
    // A CR goes only when LF follows: "a\r\nb\rc" becomes "a\nb\rc".
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

CryptoResult<std::vector<Key>> import_keys(const Ffi& ffi, std::string_view data) {
    if (!ffi) return Err{CryptoError::key_parse("could not set up the OpenPGP context")};
    if (data.empty()) return Err{CryptoError::key_parse("no key data")};
    Input in(data);
    if (!in.get()) return Err{CryptoError::key_parse("could not read the key data")};
    char* results = nullptr;
    rnp_result_t rc = rnp_import_keys(
        ffi.get(), in.get(), RNP_LOAD_SAVE_PUBLIC_KEYS | RNP_LOAD_SAVE_SECRET_KEYS, &results);
    if (rc != RNP_SUCCESS) return Err{CryptoError::key_parse(rnp_text(rc))};
    std::string report = results ? results : "";
    if (results) rnp_buffer_destroy(results);
    // The report names every key this import touched: {"keys":[{..."fingerprint":"..."}]}.
    std::vector<Key> primaries;
    std::vector<std::string> seen;
    constexpr std::string_view kField = "\"fingerprint\":\"";
    for (auto pos = report.find(kField); pos != std::string::npos;
         pos = report.find(kField, pos + 1)) {
        auto start = pos + kField.size();
        auto end = report.find('"', start);
        if (end == std::string::npos) break;
        std::string fp = report.substr(start, end - start);
        bool dup = false;
        // Without this, a fingerprint named twice would give two handles to one key, and
        // import_one would report a keyring.
        for (const auto& s : seen) dup = dup || s == fp;
        if (dup) continue;
        seen.push_back(fp);
        rnp_key_handle_t h = nullptr;
        if (rnp_locate_key(ffi.get(), "fingerprint", fp.c_str(), &h) != RNP_SUCCESS || !h) continue;
        Key k(h);
        // Subkeys are named in the report too and are passed over here; subkeys() reaches them
        // from their primary. A failed query leaves primary false, so that key is skipped as well.
        bool primary = false;
        rnp_key_is_primary(k.get(), &primary);
        if (primary) primaries.push_back(std::move(k));
    }
    return primaries;
}

CryptoResult<void> import_public_keys(const Ffi& ffi, std::string_view data) {
    if (!ffi) return Err{CryptoError::key_parse("could not set up the OpenPGP context")};
    if (data.empty()) return Err{CryptoError::key_parse("no key data")};
    Input in(data);
    if (!in.get()) return Err{CryptoError::key_parse("could not read the key data")};
    rnp_result_t rc = rnp_import_keys(ffi.get(), in.get(), RNP_LOAD_SAVE_PUBLIC_KEYS, nullptr);
    if (rc != RNP_SUCCESS) return Err{CryptoError::key_parse(rnp_text(rc))};
    return {};
}

CryptoResult<Key> import_one(const Ffi& ffi, std::string_view data) {
    WF_TRY(auto keys, import_keys(ffi, data));
    if (keys.empty()) return Err{CryptoError::key_parse("no certificate found")};
    if (keys.size() > 1)
        return Err{CryptoError::key_parse("expected one certificate, found a keyring")};
    return std::move(keys.front());
}

std::string key_fingerprint(const Key& key) {
    char* fp = nullptr;
    if (rnp_key_get_fprint(key.get(), &fp) != RNP_SUCCESS || !fp) return {};
    std::string s(fp);
    rnp_buffer_destroy(fp);
    return s;
}

bool key_flag(rnp_result_t (*fn)(rnp_key_handle_t, bool*), const Key& key) {
    bool v = false;
    if (fn(key.get(), &v) != RNP_SUCCESS) return false;
    return v;
}

std::vector<Key> subkeys(const Key& primary) {
    std::vector<Key> out;
    size_t n = 0;
    // If the count fails, n stays 0 and the key is treated as having no subkeys.
    rnp_key_get_subkey_count(primary.get(), &n);
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        rnp_key_handle_t h = nullptr;
        if (rnp_key_get_subkey_at(primary.get(), i, &h) == RNP_SUCCESS && h) out.emplace_back(h);
    }
    return out;
}

bool key_usable_now(const Key& key) {
    if (!key_flag(&rnp_key_is_valid, key)) return false;
    if (key_flag(&rnp_key_is_revoked, key)) return false;
    if (key_flag(&rnp_key_is_expired, key)) return false;
    std::uint32_t created = 0;
    rnp_key_get_creation(key.get(), &created);
    // A key dated in the future is not usable yet. Both sides are widened to signed 64 bits: a
    // creation time of 4000000000 fits the unsigned 32-bit field but not a signed one.
    return static_cast<std::int64_t>(created) <= static_cast<std::int64_t>(std::time(nullptr));
}

bool any_secret(const Key& primary) {
    if (key_flag(&rnp_key_have_secret, primary)) return true;
    for (const auto& sub : subkeys(primary))
        if (key_flag(&rnp_key_have_secret, sub)) return true;
    return false;
}

bool secret_unprotected(const Key& primary) {
    // Tells unprotected secrets from no secrets at all: a public key passes each check yet gives
    // false. A primary without its secret and an unprotected subkey give true; one protected
    // subkey gives false.
    bool any = false;
    // False for a key with protected secret material; a key without any passes.
    auto open = [&](const Key& k) {
        if (!key_flag(&rnp_key_have_secret, k)) return true;
        any = true;
        return !key_flag(&rnp_key_is_protected, k);
    };
    if (!open(primary)) return false;
    for (const auto& sub : subkeys(primary))
        if (!open(sub)) return false;
    return any;
}

CryptoResult<std::string> export_packets(const Key& primary, bool secret) {
    Output out;
    if (!out.get()) return Err{CryptoError::key_export("could not set up the output")};
    std::uint32_t flags =
        RNP_KEY_EXPORT_SUBKEYS | (secret ? RNP_KEY_EXPORT_SECRET : RNP_KEY_EXPORT_PUBLIC);
    rnp_result_t rc = rnp_key_export(primary.get(), out.get(), flags);
    if (rc != RNP_SUCCESS) return Err{CryptoError::key_export(rnp_text(rc))};
    return out.bytes();
}

PgpCert to_cert(const Key& primary) {
    if (any_secret(primary)) {
        auto s = export_packets(primary, true);
        // If the secret export fails, the public form is tried, and if that fails too the
        // certificate is empty.
        if (s) return PgpCert{std::move(s).value()};
    }
    auto p = export_packets(primary, false);
    return PgpCert{p ? std::move(p).value() : std::string()};
}

namespace {

// CRC-24 as OpenPGP armor uses it, a bit at a time. Each byte enters at bits 16 to 23; when a
// shift carries a one into bit 24, the XOR clears it again, as the constant has that bit set.
std::uint32_t crc24(std::string_view bytes) {
    std::uint32_t crc = 0xB704CEu;
    for (unsigned char c : bytes) {
        crc ^= static_cast<std::uint32_t>(c) << 16;
        for (int i = 0; i < 8; ++i) {
            crc <<= 1;
            if (crc & 0x1000000u) crc ^= 0x1864CFBu;
        }
    }
    return crc & 0xFFFFFFu;
}

}  // namespace

std::string armor(std::string_view label, std::string_view bytes,
                  const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string out = "-----BEGIN PGP " + std::string(label) + "-----\n";
    for (const auto& [k, v] : headers) out += k + ": " + v + "\n";
    // The blank line ends the headers and is needed even when there are none.
    out += "\n";
    std::string b64 = base64_encode(bytes);
    // 64 characters hold 48 bytes: 100 bytes encode to 136 characters, in lines of 64, 64 and 8.
    for (std::size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
    std::uint32_t crc = crc24(bytes);
    // The checksum goes out high byte first. Three bytes give four characters without padding:
    // empty data leaves 0xB704CE, written as =twTO.
    char c[3] = {static_cast<char>((crc >> 16) & 0xFF), static_cast<char>((crc >> 8) & 0xFF),
                 static_cast<char>(crc & 0xFF)};
    out += "=" + base64_encode(std::string_view(c, 3)) + "\n";
    out += "-----END PGP " + std::string(label) + "-----\n";
    return out;
}

}  // namespace wf::crypto::detail
