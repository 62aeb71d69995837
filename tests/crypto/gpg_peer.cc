/*
 * Runs the gpg program in a private home directory and builds mail text around encrypted data.
 * Keys made or imported through one object stay in its home, so later calls on that object can use
 * them. Each gpg call goes through run, which puts the same options before the caller's arguments;
 * generate and import throw when gpg fails, while run hands the result back for the caller to
 * judge. The two message builders share their leading headers and differ in how the encrypted part
 * is wrapped.
 */
#include "crypto/gpg_peer.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "util/base64.h"

namespace wf::testing {

// Takes all access from group and others, since gpg warns about a home directory that others can
// reach.
GpgPeer::GpgPeer() {
    std::filesystem::permissions(home_.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
}

// gpg starts an agent in the background for each home directory, and it would outlive the test.
// The body runs before home_ is destroyed, so the path is still valid here.
GpgPeer::~GpgPeer() {
    run_process({"gpgconf", "--homedir", home_.path().string(), "--kill", "gpg-agent"});
}

// Loopback mode takes the passphrase from the argument and opens no dialog, and the trust model
// lets gpg encrypt to keys nobody has certified. The caller's arguments come last because they may
// hold a command with its operands, and gpg expects options before those.
ProcessResult GpgPeer::run(const std::vector<std::string>& args, const std::string& input,
                           const std::string& passphrase) {
    std::vector<std::string> argv = {"gpg",          "--homedir", home_.path().string(), "--batch",
                                     "--yes",        "--no-tty",  "--pinentry-mode",     "loopback",
                                     "--passphrase", passphrase,  "--trust-model",       "always"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, input);
}

// Makes a key with gpg's default algorithms and returns its fingerprint. An empty faked_time
// leaves the real clock in use; otherwise the option has to stand before the command.
std::string GpgPeer::generate(const std::string& user_id, const std::string& passphrase,
                              const std::string& faked_time, const std::string& expire) {
    std::vector<std::string> args;
    if (!faked_time.empty()) args = {"--faked-system-time", faked_time};
    args.insert(args.end(), {"--quick-gen-key", user_id, "default", "default", expire});
    ProcessResult r = run(args, {}, passphrase);
    if (r.status != 0) throw std::runtime_error("gpg key generation failed: " + r.err);
    ProcessResult list = run({"--with-colons", "--list-keys", user_id});
    std::istringstream lines(list.out);
    std::string line;
    std::string fpr;
    // The last primary key with that user id: its "fpr" line follows its "pub" line.
    bool after_pub = false;
    // Subkeys have "fpr" lines too. The flag is cleared after the first one behind a "pub" line,
    // so a subkey's fingerprint never replaces the primary key's.
    while (std::getline(lines, line)) {
        if (line.rfind("pub:", 0) == 0)
            after_pub = true;
        else if (after_pub && line.rfind("fpr:", 0) == 0) {
            // The fingerprint is the tenth field and the ones between are empty, so it starts
            // after "fpr" and nine colons, at offset 12, and runs to the next colon.
            fpr = line.substr(12, line.find(':', 12) - 12);
            after_pub = false;
        }
    }
    if (fpr.empty()) throw std::runtime_error("no fingerprint listed: " + list.out);
    return fpr;
}

std::string GpgPeer::export_public(const std::string& fingerprint) {
    return run({"--armor", "--export", fingerprint}).out;
}

void GpgPeer::import(const std::string& key_text) {
    ProcessResult r = run({"--import"}, key_text);
    if (r.status != 0) throw std::runtime_error("gpg import failed: " + r.err);
}

// The stream is a temporary that closes at the end of the statement, so the bytes are written out
// before the path is returned. Binary mode keeps line ends as given.
std::string GpgPeer::file(const std::string& name, const std::string& bytes) {
    auto path = home_.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

// Adds a carriage return only where one is missing, so "a\nb\r\n" becomes "a\r\nb\r\n" and a
// second pass changes nothing.
std::string crlf_lines(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n' && (out.empty() || out.back() != '\r')) out += '\r';
        out += c;
    }
    return out;
}

// Lines hold 76 characters of base64, the limit MIME sets, with the indent on top. Empty input
// gives no line at all.
std::string base64_lines(const std::string& bytes, const std::string& indent) {
    const std::string b64 = base64_encode(bytes);
    std::string out;
    for (std::size_t i = 0; i < b64.size(); i += 76) out += indent + b64.substr(i, 76) + "\r\n";
    return out;
}

namespace {

// The trace, address and Autocrypt headers real mail starts with.
std::string leading_headers(const PgpMimeMessage& m) {
    std::string out;
    for (int hop = 0; hop < 4; ++hop) {
        const std::string n = std::to_string(hop);
        out += "Received: from relay" + n + ".example.org (relay" + n + ".example.org [192.0.2.1" +
               n + "])\r\n\tby mx.example.com (Postfix) with ESMTPS id 4Tq" + n + "Xy2\r\n\tfor <" +
               m.to + ">; " + m.date + "\r\n";
    }
    out += "From: " + m.from + "\r\nTo: " + m.to + "\r\nSubject: ...\r\nMessage-ID: <" +
           m.message_id + ">\r\nDate: " + m.date + "\r\n";
    // Without a sender key the header is left out. The one-blank indent makes each line of key
    // data a continuation of the header.
    if (!m.sender_key.empty())
        out += "Autocrypt: addr=bob@example.org; prefer-encrypt=mutual; keydata=\r\n" +
               base64_lines(m.sender_key, " ");
    return out;
}

}  // namespace

std::string rfc3156_message(const PgpMimeMessage& m) {
    std::string boundary = "------------enc";
    // Characters of the message id other than letters and digits become "_", so "a.b@c" adds
    // "a_b_c". The cast is needed because isalnum is undefined for negative values.
    for (char c : m.message_id) boundary += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    std::string out = leading_headers(m);
    // The encrypted part follows its boundary line directly, so m.encrypted_part has to bring its
    // own part headers and the blank line after them.
    out +=
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\";\r\n"
        " boundary=\"" +
        boundary +
        "\"\r\n\r\n"
        "This is an OpenPGP/MIME encrypted message (RFC 4880 and 3156)\r\n"
        "--" +
        boundary +
        "\r\nContent-Type: application/pgp-encrypted\r\n"
        "Content-Description: PGP/MIME version identification\r\n\r\nVersion: 1\r\n\r\n"
        "--" +
        boundary + "\r\n" + m.encrypted_part + "\r\n--" + boundary + "--\r\n";
    return out;
}

// No blank line is added here, so m.encrypted_part must begin with any remaining headers and the
// blank line that ends them.
std::string inline_pgp_message(const PgpMimeMessage& m) {
    return leading_headers(m) + "MIME-Version: 1.0\r\n" + m.encrypted_part;
}

}  // namespace wf::testing
