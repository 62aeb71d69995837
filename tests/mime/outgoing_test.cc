/*
 * Builds mail from OutgoingMessage values and checks the resulting bytes through two independent
 * readers, a Python script run as a child process and the project's own raw message parser, as
 * well as by direct searches of the text. The rich_message fixture supplies names, bodies and
 * files that need encoding; tests either use it whole or change one field to provoke a refusal.
 * Attachment contents come from a repeatable byte pattern and are compared as hex, since the
 * Python reader answers in JSON. The signed and S/MIME wrappers are checked for carrying their
 * payload unchanged.
 */
#include "mime/outgoing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "mime/detail/base64_lines.h"
#include "mime/message.h"
#include "support/temp_dir.h"
#include "util/uuid.h"

namespace wf::mime {
namespace {

// Gives n bytes that depend only on n and seed, so a failure repeats exactly. The i >> 7 term adds
// one more every 128 bytes, which keeps the pattern from repeating every 256: with seed 1, byte 0
// is 7 but byte 256 is 9. A chunk dropped or swapped by an encoder therefore shows up.
std::string binary(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 7)) & 0xff);
    return s;
}

std::string hex(std::string_view s) {
    static constexpr char k[] = "0123456789abcdef";
    std::string out;
    // The loop variable must be unsigned: where char is signed, a byte such as 0xe9 would be
    // negative and c >> 4 would index before the table. Here it gives 14 and 9, hence "e9".
    for (unsigned char c : s) {
        out += k[c >> 4];
        out += k[c & 15];
    }
    return out;
}

// Each field is chosen to exercise an encoding path: a name with quotes and a non-ASCII letter, a
// recipient without a name, a subject too long for one line. Several tests compare against these
// literals, so a change here has to be carried into them.
OutgoingMessage rich_message() {
    OutgoingMessage m;
    m.from = {"Zoë \"the\" Writer", "zoe@example.org"};
    m.to = {{"Bob Smith", "bob@example.com"}, {std::nullopt, "carol@example.com"}};
    m.cc = {{"Ærlig Ødegård", "aerlig@example.no"}};
    m.bcc = {{"Hidden", "hidden@example.net"}};
    m.subject =
        "Grüße aus Köln — the quarterly figures, with a rather long subject line that folds";
    // The second paragraph starts with "From ", one line ends in a space and one is a lone dot.
    // The checks for escaped lines in the seven-bit test depend on these being present.
    m.body_text = "Hello Bob,\n\nFrom the start: café ☕ costs 3 €.\nA trailing space \n.\nBye";
    m.body_html = "<html><body><p>Hello <b>Bob</b></p><img src=\"cid:logo@wf\"></body></html>";
    // The second file has a type that is not type/subtype, to force the octet-stream fallback. The
    // third has a content id that matches the cid: link in the HTML body.
    m.attachments = {
        {"Résumé 2026.pdf", "application/pdf", binary(5000, 1), ""},
        {"данные.bin", "not a type", binary(777, 2), ""},
        {"logo.png", "image/png", binary(300, 3), "logo@wf"},
    };
    m.references = {"<a@x>", "<b@x>"};
    m.in_reply_to = "<b@x>";
    m.message_id = "<id-1@wrenfold.local>";
    m.date = 1'796'000'000;
    return m;
}

// Writes the message to a temporary file, runs the reader script on it and parses what it prints
// to standard output. Failure is reported through the returned value, not by an exception, so
// callers assert is_object() before looking up results.
nlohmann::json read_with_python(const std::string& bytes) {
    testing::TempDir dir;
    const auto path = dir.path() / "m.eml";
    // The stream is a temporary that is destroyed at the end of this statement, so the file is
    // flushed and closed before the script opens it. Binary mode keeps the CRLF pairs as built.
    std::ofstream(path, std::ios::binary) << bytes;
    const std::string cmd = std::string(WF_PYTHON) + " " + WF_OUTGOING_READ + " " + path.string();
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return {};
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    // With exceptions turned off, output that is not JSON, including empty output from a script
    // that failed, yields a discarded value, for which is_object() is false.
    return nlohmann::json::parse(out, nullptr, false);
}

TEST(OutgoingMessage, ReadsBackTheSameInPythonAndInOurParser) {
    const OutgoingMessage m = rich_message();
    auto built = build_message(m);
    ASSERT_TRUE(built) << built.error();

    EXPECT_EQ(built->envelope_from, "zoe@example.org");
    // Envelope recipients follow the order To, Cc, Bcc, and the hidden one appears here although
    // the header text must not contain it.
    EXPECT_EQ(built->envelope_to,
              (std::vector<std::string>{"bob@example.com", "carol@example.com", "aerlig@example.no",
                                        "hidden@example.net"}));
    EXPECT_EQ(built->bytes.find("hidden@example.net"), std::string::npos) << "Bcc must stay out";

    const auto py = read_with_python(built->bytes);
    ASSERT_TRUE(py.is_object());
    EXPECT_EQ(py["defects"], 0);
    EXPECT_EQ(py["subject"], m.subject);
    EXPECT_EQ(py["from"][0]["name"], *m.from.name);
    EXPECT_EQ(py["from"][0]["email"], m.from.email);
    ASSERT_EQ(py["to"].size(), 2u);
    EXPECT_EQ(py["to"][0]["name"], "Bob Smith");
    EXPECT_EQ(py["to"][1]["email"], "carol@example.com");
    EXPECT_EQ(py["cc"][0]["name"], "Ærlig Ødegård");
    EXPECT_FALSE(py["has_bcc"]);
    EXPECT_EQ(py["text"],
              "Hello Bob,\n\nFrom the start: café ☕ costs 3 €.\nA trailing space \n.\nBye");
    EXPECT_EQ(py["html"], *m.body_html);
    ASSERT_EQ(py["attachments"].size(), 3u);
    // Looking attachments up by name keeps these checks independent of the order in which the
    // reader lists them, which may differ for the inline image.
    std::map<std::string, nlohmann::json> by_name;
    for (const auto& a : py["attachments"]) by_name[a["name"].get<std::string>()] = a;
    EXPECT_EQ(by_name["Résumé 2026.pdf"]["type"], "application/pdf");
    EXPECT_EQ(by_name["Résumé 2026.pdf"]["hex"], hex(m.attachments[0].data));
    EXPECT_EQ(by_name["данные.bin"]["type"], "application/octet-stream");
    EXPECT_EQ(by_name["данные.bin"]["hex"], hex(m.attachments[1].data));
    EXPECT_EQ(by_name["logo.png"]["cid"], "<logo@wf>");

    // The two random ids are only arguments the parser requires; nothing below compares them.
    auto ours = parse_raw_message_undated(built->bytes, Uuid::random_v4(), Uuid::random_v4());
    ASSERT_TRUE(ours);
    EXPECT_EQ(ours->subject, m.subject);
    EXPECT_EQ(ours->from, m.from);
    EXPECT_EQ(ours->to, m.to);
    EXPECT_EQ(ours->cc, m.cc);
    EXPECT_TRUE(ours->bcc.empty());
    EXPECT_EQ(ours->message_id, "<id-1@wrenfold.local>");
    EXPECT_EQ(ours->in_reply_to, "b@x");  // the store keeps ids without brackets
    EXPECT_EQ(ours->references, (std::vector<std::string>{"a@x", "b@x"}));
    ASSERT_TRUE(ours->body_text);
    EXPECT_NE(ours->body_text->find("café ☕ costs 3 €"), std::string::npos);
    std::set<std::string> names;
    for (const auto& a : ours->attachments) names.insert(a.filename);
    EXPECT_TRUE(names.count("Résumé 2026.pdf") && names.count("данные.bin"))
        << built->bytes.substr(0, 3000);
}

// Attachments of sizes around a base64 line (57 bytes), the encoders' steps of six, twelve and
// 24 bytes and 64 lines, read back byte for byte; every base64 line but a
// part's last is 76 characters.
void expect_attachments_of_every_size_read_back() {
    // Returns early on a failed ASSERT, but only from this helper, so the calling loop still goes
    // on to the next encoder.
    OutgoingMessage m;
    m.from = {std::nullopt, "zoe@example.org"};
    m.to = {{std::nullopt, "bob@example.com"}};
    m.subject = "sizes";
    m.body_text = "see the files";
    // 3648 is 64 lines of 57 bytes, tested with one byte less and one more; 10945 is three such
    // blocks plus one byte. The sizes 0 to 3 cover the empty file and each base64 padding case.
    const std::size_t sizes[] = {0,  1,  2,   3,   5,    6,    7,    56,
                                 57, 58, 113, 114, 3647, 3648, 3649, 10945};
    for (std::size_t n : sizes)
        m.attachments.push_back(
            {"f" + std::to_string(n) + ".bin", "application/octet-stream", binary(n, 5), ""});
    auto built = build_message(m);
    ASSERT_TRUE(built) << built.error();
    const auto py = read_with_python(built->bytes);
    ASSERT_TRUE(py.is_object());
    EXPECT_EQ(py["defects"], 0);
    ASSERT_EQ(py["attachments"].size(), std::size(sizes));
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        EXPECT_EQ(py["attachments"][i]["name"], m.attachments[i].filename);
        EXPECT_EQ(py["attachments"][i]["hex"], hex(m.attachments[i].data))
            << m.attachments[i].filename;
    }
    // Each attachment's body: the lines after its part header up to the next delimiter.
    const std::string& bytes = built->bytes;
    std::size_t at = 0;
    for (std::size_t n : sizes) {
        at = bytes.find("Content-Transfer-Encoding: base64\r\n\r\n", at);
        ASSERT_NE(at, std::string::npos);
        // 37 is the length of the header text searched for, blank line included, so the position
        // now stands on the first base64 character.
        at += 37;
        // The base64 alphabet has no hyphen, so this match can't fall inside the encoded data. The
        // CRLF it finds belongs to the delimiter, and for an empty file it lies at the start
        // position, leaving no lines to collect.
        const std::size_t end = bytes.find("\r\n--", at);
        std::vector<std::size_t> lengths;
        for (std::size_t line = at; line < end;) {
            const std::size_t eol = std::min(bytes.find("\r\n", line), end);
            lengths.push_back(eol - line);
            line = eol + 2;
        }
        // Every three bytes, or a remainder of them, become four characters. For 58 bytes that is
        // 80 characters, so (80 + 75) / 76 gives two lines, the last of 80 - 76 = 4. For 0 bytes
        // both counts are zero.
        const std::size_t chars = (n + 2) / 3 * 4;
        ASSERT_EQ(lengths.size(), (chars + 75) / 76) << n;
        // Written as k + 1 < size because size() - 1 would wrap around to a huge number when the
        // file is empty.
        for (std::size_t k = 0; k + 1 < lengths.size(); ++k) EXPECT_EQ(lengths[k], 76u) << n;
        if (!lengths.empty()) {
            EXPECT_EQ(lengths.back(), chars - 76 * (lengths.size() - 1)) << n;
        }
        // Continuing from the delimiter makes the next search find the following attachment's
        // header, so the sizes and the parts stay in step.
        at = end;
    }
}

// With each base64 encoder this processor runs, the fastest last (as the program runs).
TEST(OutgoingMessage, AttachmentsOfEverySizeAroundTheEncodersStepsReadBack) {
    using detail::Base64Encoder;
    for (Base64Encoder e : {Base64Encoder::Portable, Base64Encoder::Ssse3, Base64Encoder::Avx2}) {
        // The check comes before the limit is set, so an encoder the processor lacks is never
        // selected.
        if (!detail::base64_encoder_runs_here(e)) continue;
        SCOPED_TRACE("encoder " + std::to_string(static_cast<int>(e)));
        // The choice outlives the loop and is not restored, which is why the order of the list
        // matters to whatever runs afterwards in the same process.
        detail::limit_base64_encoder(e);
        expect_attachments_of_every_size_read_back();
    }
}

TEST(OutgoingMessage, IsSevenBitWithShortLinesAndFreshBoundaries) {
    const OutgoingMessage m = rich_message();
    // The same message is built twice so that the boundaries of two builds can be compared below.
    auto a = build_message(m), b = build_message(m);
    ASSERT_TRUE(a && b);
    std::size_t start = 0;
    const std::string& bytes = a->bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        ASSERT_LT(static_cast<unsigned char>(bytes[i]), 0x80) << "8-bit byte at " << i;
        if (bytes[i] == '\n') {
            ASSERT_GT(i, 0u);
            ASSERT_EQ(bytes[i - 1], '\r') << "bare LF at " << i;
            // The length leaves out the CRLF: i is at the LF and i - 1 at the CR, so "ab\r\n"
            // starting at 0 counts as 3 - 1 - 0 = 2.
            EXPECT_LE(i - 1 - start, 78u) << bytes.substr(start, i - start);
            start = i + 1;
        }
    }
    // A line starting "From " or a lone "." would be altered by some relays: they are escaped.
    EXPECT_EQ(bytes.find("\r\nFrom "), std::string::npos);
    EXPECT_EQ(bytes.find("\r\n.\r\n"), std::string::npos);
    // Takes the first quoted boundary parameter, which is the outermost one; 10 is the length of
    // the text searched for, including the opening quote.
    const auto boundary = [](const std::string& s) {
        const auto p = s.find("boundary=\"");
        return s.substr(p + 10, s.find('"', p + 10) - p - 10);
    };
    EXPECT_NE(boundary(a->bytes), boundary(b->bytes));
    // The fixture's date, 1796000000 seconds after the epoch, written in UTC.
    EXPECT_NE(a->bytes.find("Date: Mon, 30 Nov 2026 00:53:20 +0000\r\n"), std::string::npos);
}

// Each case spoils one aspect of an otherwise valid message and expects the build to fail with an
// exact error text. Rewording an error therefore means updating this table.
TEST(OutgoingMessage, RefusesWhatWouldBreakTheHeaderOrTheEnvelope) {
    struct Case {
        const char* what;
        // Lambdas without captures convert to a plain function pointer, so the table needs no
        // std::function.
        void (*change)(OutgoingMessage&);
        const char* error;
    };
    const Case cases[] = {
        {"CRLF in the subject", [](OutgoingMessage& m) { m.subject = "Hi\r\nBcc: victim@x.org"; },
         "line break in the Subject header"},
        {"LF in In-Reply-To", [](OutgoingMessage& m) { m.in_reply_to = "<a@x>\nX: y"; },
         "line break in the In-Reply-To header"},
        {"CR in a reference", [](OutgoingMessage& m) { m.references = {"<a@x>\r"}; },
         "line break in the References header"},
        {"line break in a name", [](OutgoingMessage& m) { m.to[0].name = "Bob\r\nBcc: v@x.org"; },
         "Invalid input"},
        {"no domain", [](OutgoingMessage& m) { m.to[0].email = "bob@"; }, "Missing domain or user"},
        {"no at sign", [](OutgoingMessage& m) { m.cc[0].email = "bob"; }, "Missing domain or user"},
        {"angle bracket", [](OutgoingMessage& m) { m.to[0].email = "<bob@x.org"; },
         "Unbalanced angle bracket"},
        {"space in the address", [](OutgoingMessage& m) { m.from.email = "a b@x.org"; },
         "Invalid input"},
        {"bad user", [](OutgoingMessage& m) { m.bcc[0].email = "a..b@x.org"; },
         "Invalid email user"},
        {"bad domain", [](OutgoingMessage& m) { m.to[0].email = "a@x_y.org"; },
         "Invalid email domain"},
        {"no recipient", [](OutgoingMessage& m) { m.to.clear(), m.cc.clear(), m.bcc.clear(); },
         "missing destination address, invalid envelope"},
    };
    for (const auto& c : cases) {
        // A fresh message for every case keeps one change from hiding or causing the error of the
        // next.
        OutgoingMessage m = rich_message();
        c.change(m);
        auto built = build_message(m);
        // This has to be an ASSERT, since error() is read next and there is none when the build
        // succeeds.
        ASSERT_FALSE(built) << c.what;
        EXPECT_EQ(built.error().kind(), MimeError::Kind::Build) << c.what;
        EXPECT_EQ(built.error().text(), c.error) << c.what;
    }
}

TEST(OutgoingMessage, KeepsMediaTypesOnlyWhenTheyAreTypeSlashSubtype) {
    // Case is lowered, parameters and surrounding spaces are dropped, and whatever is still not
    // one type and one subtype becomes application/octet-stream. The line break case shows that
    // such a value can't add a header line.
    const std::pair<const char*, const char*> cases[] = {
        {"image/PNG", "image/png"},
        {"text/plain; charset=koi8-r", "text/plain"},
        {" application/pdf ", "application/pdf"},
        {"text", "application/octet-stream"},
        {"text/", "application/octet-stream"},
        {"a/b/c", "application/octet-stream"},
        {"text/html\r\nX-Evil: 1", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(usable_media_type(in), out) << in;
}

// A text part without a charset is US-ASCII to its reader (RFC 2046 4.1.2): a UTF-8 file must
// say so, a charset given with the type is kept, and nothing is claimed for other bytes.
TEST(OutgoingMessage, TextAttachmentsSayTheirCharset) {
    struct Case {
        const char* what;
        OutgoingAttachment file;
        nlohmann::json charset;  // as Python reads it; null for none
        const char* content;     // the file as a reader shows it; null: not compared
    };
    // The third file holds Latin-2 bytes, so its expected content is the same word in UTF-8, while
    // its own bytes must arrive unconverted. In the fifth, 0xe9 followed by a newline is not valid
    // UTF-8, so no charset may be stated. The JSON file is valid UTF-8 but not a text type, and
    // gets none either.
    const Case cases[] = {
        {"UTF-8 text",
         {"notes.txt", "text/plain", "Za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87 \xe2\x82\xac\n", ""},
         "utf-8",
         "Za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87 \xe2\x82\xac\n"},
        {"UTF-8 CSV",
         {"dane.csv", "TEXT/CSV", "miasto\nK\xc3\xb3rnik\n", ""},
         "utf-8",
         "miasto\nK\xc3\xb3rnik\n"},
        {"a charset given with the type",
         {"latin2.txt", "text/plain; charset=ISO-8859-2", "\xbf\xf3\xb3w\n", ""},
         "ISO-8859-2",
         "\xc5\xbc\xc3\xb3\xc5\x82w\n"},
        {"plain ASCII", {"readme.txt", "text/plain", "just ascii\n", ""}, nullptr, "just ascii\n"},
        {"bytes in an unknown charset",
         {"old.txt", "text/plain", "caf\xe9\n", ""},
         nullptr,
         nullptr},
        {"not text",
         {"data.json", "application/json", "{\"a\":\"\xc3\xa9\"}", ""},
         nullptr,
         nullptr},
    };
    OutgoingMessage m;
    m.from = {std::nullopt, "a@x.org"};
    m.to = {{std::nullopt, "b@x.org"}};
    m.body_text = "files";
    // All cases travel in one message, and the loop below relies on the reader returning the
    // attachments in this same order.
    for (const auto& c : cases) m.attachments.push_back(c.file);
    auto built = build_message(m);
    ASSERT_TRUE(built) << built.error();
    const auto py = read_with_python(built->bytes);
    ASSERT_TRUE(py.is_object());
    EXPECT_EQ(py["defects"], 0);
    ASSERT_EQ(py["attachments"].size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& got = py["attachments"][i];
        EXPECT_EQ(got["charset"], cases[i].charset) << cases[i].what;
        EXPECT_EQ(got["hex"], hex(cases[i].file.data)) << cases[i].what;
        if (cases[i].content) EXPECT_EQ(got["content"], cases[i].content) << cases[i].what;
    }
}

TEST(OutgoingMessage, WithoutBodiesOrAttachmentsIsOneEmptyTextInAnAlternative) {
    OutgoingMessage m;
    m.from = {std::nullopt, "a@x.org"};
    m.to = {{std::nullopt, "b@x.org"}};
    auto built = build_message(m);
    ASSERT_TRUE(built) << built.error();
    EXPECT_NE(built->bytes.find("Content-Type: multipart/alternative"), std::string::npos);
    EXPECT_NE(built->bytes.find("Content-Type: text/plain; charset=utf-8"), std::string::npos);
    EXPECT_EQ(built->bytes.find("References:"), std::string::npos);
    // The entity used for signing has no multipart wrapper here, unlike the full message: a single
    // empty text part is written directly, with its headers and the closing blank line.
    EXPECT_EQ(write_protected_entity(m),
              "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 7bit\r\n\r\n");
}

TEST(OutgoingMessage, SignedBodyCarriesTheEntityByteForByte) {
    OutgoingMessage m = rich_message();
    const std::string entity = write_protected_entity(m);
    // Were the first line to end in a bare LF, that LF would be found earlier than the first CRLF
    // and the positions would not match. Only the first line ending is examined.
    EXPECT_EQ(entity.find('\n'), entity.find("\r\n") + 1) << "entity lines end in CRLF";
    for (unsigned char c : entity) ASSERT_LT(c, 0x80);
    // The signature is dummy text, as this test looks at how the parts are framed and verifies no
    // signature.
    auto built = wrap_pgp_signed(
        m, entity, "-----BEGIN PGP SIGNATURE-----\nabc\n-----END PGP SIGNATURE-----\n");
    ASSERT_TRUE(built) << built.error();
    const std::string& bytes = built->bytes;
    const auto p = bytes.find("boundary=\"") + 10;
    const std::string delimiter = "--" + bytes.substr(p, bytes.find('"', p) - p);
    // The search begins after the message headers, then steps over the delimiter and its CRLF to
    // reach the first byte of the signed part.
    const auto first =
        bytes.find(delimiter + "\r\n", bytes.find("\r\n\r\n")) + delimiter.size() + 2;
    // In MIME the CRLF before a delimiter belongs to the delimiter, so it is left out of the
    // compared range. A signature covers exact bytes, and one extra line ending would make it
    // fail.
    const auto second = bytes.find("\r\n" + delimiter, first);
    EXPECT_EQ(bytes.substr(first, second - first), entity);
    EXPECT_NE(bytes.find("protocol=\"application/pgp-signature\"; micalg=pgp-sha256"),
              std::string::npos);
}

TEST(OutgoingMessage, SmimeBodyDecodesToTheDer) {
    OutgoingMessage m = rich_message();
    // The bytes are a pattern, not real DER, so the wrapper has to carry them without parsing
    // them.
    const std::string der = binary(3000, 9);
    auto built = wrap_smime(m, SmimeKind::EnvelopedData, der);
    ASSERT_TRUE(built);
    const auto py = read_with_python(built->bytes);
    ASSERT_EQ(py["attachments"].size(), 1u);
    EXPECT_EQ(py["attachments"][0]["type"], "application/pkcs7-mime");
    EXPECT_EQ(py["attachments"][0]["hex"], hex(der));
    EXPECT_NE(built->bytes.find("smime-type=enveloped-data"), std::string::npos);
    // The signed form is made from the DER alone, without a message, and must name its own
    // smime-type so that a reader can tell it from encrypted data.
    EXPECT_NE(smime_signed_entity(der).find("smime-type=signed-data"), std::string::npos);
}

}  // namespace
}  // namespace wf::mime
