/*
 * Checks how a raw mail becomes an Email: addresses, dates, body texts, attachments, and the
 * encryption status with the payload kept for it. A typical test builds a message in a string or
 * loads one with fixture(), passes it through parse() and compares fields; the cid replacement and
 * the splitting of signed mail are called directly on strings. The MessageFile tests put the raw
 * bytes into a temporary file through FileOfMessage, open a MessageFile on its descriptor, and
 * hold the attachments it lists and writes against those of parse_raw_message_with_contents.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "mime/html_text.h"
#include "mime/message.h"
#include "support/temp_dir.h"
#include "util/base64.h"

namespace wf::mime {
namespace {

// The two ids differ, so a parse that mixed up account and folder would fail the comparisons in
// HeaderBlockWithoutSender.
const Uuid kAccount = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid kFolder = *Uuid::parse("22222222-2222-4222-8222-222222222222");

// WF_MIME_FIXTURES must be defined by the build as a string literal naming the fixture directory,
// without a closing slash.
std::string fixture(const char* name) {
    return testing::read_file(std::string(WF_MIME_FIXTURES) + "/" + name);
}

// A failed parse is recorded here with its error text and an empty Email is returned, so the
// caller runs on and its own checks fail too. ASSERT_TRUE is no choice in a function that returns
// a value. Tests that expect an error call parse_raw_message themselves.
Email parse(const std::string& raw, std::optional<Instant> fallback = std::nullopt) {
    auto m = parse_raw_message(raw, kAccount, kFolder, fallback);
    EXPECT_TRUE(m.ok()) << (m.ok() ? "" : m.error().display());
    return m.ok() ? std::move(m).value() : Email{};
}

// Gives a literal the type of raw_encrypted_body, so the two can be compared directly.
std::vector<std::uint8_t> bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

using E = EncryptionStatus;

// The message parses as OpenPGP-encrypted and keeps `payload` (empty: the whole input).
void expect_pgp_payload(const std::string& raw, const std::string& payload, const char* what) {
    auto m = parse(raw);
    EXPECT_EQ(m.encryption, (E{E::Encrypted{CryptoProtocol::Pgp, false}})) << what;
    // Leaves only this helper, not the calling test, and guards the dereference below; the
    // remaining cases of the caller's table still run.
    ASSERT_TRUE(m.raw_encrypted_body) << what;
    // Compared as a string so that a mismatch prints as readable text rather than a list of
    // numbers.
    const std::string got(m.raw_encrypted_body->begin(), m.raw_encrypted_body->end());
    EXPECT_EQ(got, payload.empty() ? raw : payload) << what;
}

TEST(ParseRawMessage, HeaderBlockWithoutSender) {
    // A moment in November 2023. The date found below is in 1960, which shows that a readable Date
    // header wins over the fallback even when its Unix time is negative.
    Instant fallback{1700000000, 0};
    auto m = parse(fixture("no_from_header.eml"), fallback);
    // Without a From the sender is a fixed placeholder address with no name, so later code always
    // has an address to work with.
    EXPECT_EQ(m.from, (Address{std::nullopt, "unknown@unknown"}));
    EXPECT_EQ(
        m.to,
        (std::vector<Address>{{"Bob", "bob@example.com"}}));  // empty group and local name dropped
    EXPECT_TRUE(m.cc.empty());
    EXPECT_EQ(m.subject, "No sender");
    EXPECT_EQ(format_rfc3339(m.date, UtcSuffix::Z), "1960-01-01T00:00:00Z");  // before 1970
    EXPECT_EQ(m.account_id, kAccount);
    EXPECT_EQ(m.folder_id, kFolder);
    // The id is made anew for the message, so its value can't be predicted; version 4, the random
    // kind, is what can be checked.
    EXPECT_EQ(m.id.version(), 4);
    EXPECT_EQ(m.flags, EmailFlags{});
    EXPECT_TRUE(m.body_fetched);
    // The parse leaves the size at 0 although the input is not empty: a caller that needs the size
    // has to set it.
    EXPECT_EQ(m.size, 0u);
    EXPECT_FALSE(m.imap_uid);
    EXPECT_FALSE(m.message_id);
    EXPECT_EQ(m.encryption, E{E::None{}});
}

TEST(ParseRawMessage, GroupsAndIds) {
    auto m = parse(fixture("groups_and_ids.eml"));
    EXPECT_EQ(m.from,
              (Address{"Anna M\xc3\xbcller", "anna@example.com"}));  // first member of the group
    EXPECT_EQ(m.to, (std::vector<Address>{{"Dad", "dad@example.com"},
                                          {std::nullopt, "mum@example.com"},
                                          {std::nullopt, "eve@example.com"}}));
    EXPECT_EQ(m.bcc, (std::vector<Address>{{"Zoe", "zoe@example.com"}}));
    // Message-ID keeps its angle brackets while In-Reply-To and References lose theirs. Code that
    // matches a reply to its parent has to bring both to one form first.
    EXPECT_EQ(m.message_id, "<abc.123@example.com>");
    EXPECT_EQ(m.in_reply_to, "second@example.com");  // the last of two, without brackets
    EXPECT_EQ(m.references,
              (std::vector<std::string>{"r1@example.com", "r2@example.com", "second@example.com"}));
    EXPECT_EQ(format_rfc3339(m.date, UtcSuffix::Z), "2024-03-05T13:07:09Z");
    EXPECT_EQ(m.body_text, "Hi all\n");
    // The fixture's HTML is only searched for the words; the exact HTML made from plain text is
    // checked in TextBodiesBreakEachLineOnce.
    ASSERT_TRUE(m.body_html);
    EXPECT_NE(m.body_html->find("Hi all"), std::string::npos);
    EXPECT_TRUE(m.attachments.empty());
}

TEST(ParseRawMessage, DateFallbacks) {
    // The header is there but can't be read as a date, which has to count the same as having none.
    const std::string undated = "From: a@example.com\r\nDate: not a date\r\n\r\nx";
    Instant fallback{1000, 0};
    EXPECT_EQ(parse(undated, fallback).date, fallback);
    // Taken before the parse, so a date set during the parse can't be earlier. Whole seconds are
    // compared.
    Instant before = Instant::now();
    auto m = parse_raw_message_undated(undated, kAccount, kFolder);
    ASSERT_TRUE(m.ok());
    EXPECT_GE(m->date.unix_seconds, before.unix_seconds);
}

TEST(ParseRawMessage, DatesInManyForms) {
    struct Case {
        const char* date;
        const char* utc;
    };
    // Each offset is taken off to reach UTC: 14:07 at -0030 becomes 14:37, and midnight EST, five
    // hours behind, becomes 05:00. Missing seconds count as 0, the years 24 and 99 become 2024 and
    // 1999, a full month name is read like a short one, and a comment after the zone is ignored.
    const Case cases[] = {
        {"Tue, 5 Mar 2024 14:07:09 +0100", "2024-03-05T13:07:09Z"},
        {"5 Mar 2024 14:07 -0030", "2024-03-05T14:37:00Z"},
        {"Tue, 05 Mar 24 14:07:09 GMT", "2024-03-05T14:07:09Z"},
        {"Fri, 1 Jan 99 00:00:00 EST", "1999-01-01T05:00:00Z"},
        {"Thu, 1 Jan 1960 12:00:00 +0000 (UTC)", "1960-01-01T12:00:00Z"},
        {"1 June 2023 10:00:00 +0200", "2023-06-01T08:00:00Z"},
    };
    for (const auto& c : cases) {
        auto m = parse(std::string("From: a@example.com\r\nDate: ") + c.date + "\r\n\r\nx");
        EXPECT_EQ(format_rfc3339(m.date, UtcSuffix::Z), c.utc) << c.date;
    }
}

TEST(ParseRawMessage, EncryptionDetectionTable) {
    // No payload in a row means that raw_encrypted_body must be unset, which holds for signed and
    // for plain mail: only encrypted mail keeps bytes for decryption.
    struct Case {
        const char* fixture;
        EncryptionStatus encryption;
        std::optional<std::string> payload;
    };
    // PGP/MIME's payload is its encrypted part (PgpMimePayloadIsTheEncryptedPart), an inline
    // message's its armored block (InlineArmorPayloadIsTheArmoredBlock).
    const Case cases[] = {
        {"pgp_mime_signed.eml",
         {E::Signed{CryptoProtocol::Pgp, SignatureValidity::Unknown, std::nullopt}},
         std::nullopt},
        {"smime_signed.eml",
         {E::Signed{CryptoProtocol::SMime, SignatureValidity::Unknown, std::nullopt}},
         std::nullopt},
        {"inline_armor.eml",
         {E::Encrypted{CryptoProtocol::Pgp, false}},
         "-----BEGIN PGP MESSAGE-----\r\n\r\nhQEMAabc\r\n-----END PGP MESSAGE-----\r\n"},
        {"clearsigned.eml",
         {E::Signed{CryptoProtocol::Pgp, SignatureValidity::Unknown, std::nullopt}},
         std::nullopt},
        {"groups_and_ids.eml", {E::None{}}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string raw = fixture(c.fixture);
        auto m = parse(raw);
        EXPECT_EQ(m.encryption, c.encryption) << c.fixture;
        // The else branch matters as much as the comparison: a payload on signed mail would
        // contradict its status.
        if (c.payload) {
            EXPECT_EQ(m.raw_encrypted_body, bytes(*c.payload)) << c.fixture;
        } else {
            EXPECT_FALSE(m.raw_encrypted_body) << c.fixture;
        }
    }
}

// librnp reads armor only at the start of its input: the payload of a message that carries the
// armor inline is the block alone, wherever it stands in the text.
TEST(ParseRawMessage, InlineArmorPayloadIsTheArmoredBlock) {
    const std::string block =
        "-----BEGIN PGP MESSAGE-----\r\n\r\nhQEMA1234=\r\n=Ab12\r\n-----END PGP MESSAGE-----\r\n";
    // The 25 lines of 64 bytes put 1,600 bytes and the greeting before the armor, so a search
    // limited to the start of the body would miss it.
    std::string prose = "Hello Alice,\r\n\r\n";
    for (int line = 0; line < 25; ++line)
        prose += "a line of the long letter that comes before the encrypted part\r\n";
    prose += "\r\n";
    // `headers` brings a CRLF for each of its lines; the one added after it is the blank line.
    // With no extra headers it directly follows the Subject line.
    auto message = [](const std::string& headers, const std::string& body) {
        return "From: b@example.org\r\nSubject: inline\r\n" + headers + "\r\n" + body;
    };
    // Escapes '=' alone, which is enough because the text is ASCII in short lines: "=Ab12" becomes
    // "=3DAb12". The search goes on 3 bytes later, past the whole escape; starting again at the
    // same place would find the '=' just written and never end.
    auto quoted_printable = [](std::string text) {
        for (std::size_t at = text.find('='); at != std::string::npos; at = text.find('=', at + 3))
            text.replace(at, 1, "=3D");
        return text;
    };
    // The last case keeps 40 bytes of the block: 27 of the BEGIN line, 4 of two line breaks and 9
    // of data. With no END line there is no block to cut out, so the payload falls back to the
    // whole message and the status still says encrypted.
    struct Case {
        const char* what;
        std::string raw;
        std::string payload;  // empty: the whole input
    } cases[] = {
        {"after a long text, before a signature", message("", prose + block + "\r\n-- \r\nBob\r\n"),
         block},
        {"the block alone, its END line without a line break",
         message("", block.substr(0, block.size() - 2)), block.substr(0, block.size() - 2)},
        {"a quoted-printable body, as decoded",
         message("Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n",
                 quoted_printable(prose + block)),
         block},
        {"the marker within a line first, then a block",
         message("", "quoting -----BEGIN PGP MESSAGE----- here\r\n" + block), block},
        {"no END line: the whole input", message("", prose + block.substr(0, 40)), ""},
    };
    for (const auto& c : cases) expect_pgp_payload(c.raw, c.payload, c.what);
}

TEST(ParseRawMessage, PgpMimePayloadIsTheEncryptedPart) {
    const std::string armored =
        "-----BEGIN PGP MESSAGE-----\r\n\r\nhQEMA1234\r\n-----END PGP MESSAGE-----\r\n";
    // The length is given because the data holds a NUL, where a plain literal would end. The CR LF
    // pair inside shows up any change of line ends on the way, since the payload must be these 9
    // bytes exactly.
    const std::string binary("\x85\x01\x0c\x03\x00\xff\r\n\x01", 9);
    // The parts bring their own opening delimiters; only the closing one is added here.
    auto message = [](const std::string& parts) {
        return "From: a@example.com\r\nMIME-Version: 1.0\r\n"
               "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; "
               "boundary=\"b1\"\r\n\r\n" +
               parts + "--b1--\r\n";
    };
    const std::string control =
        "--b1\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n\r\n";
    // Where "\r\n" is added after `armored`, it belongs to the delimiter that follows, as MIME has
    // it. The payload therefore ends with the armor's own line break and no second one. With the
    // control part alone there is nothing to take, and the whole input is kept.
    struct Case {
        const char* what;
        std::string raw;
        std::string payload;  // empty: the whole input
    } cases[] = {
        {"the fixture: armored data in the octet-stream part", fixture("pgp_mime_encrypted.eml"),
         armored},
        {"armored, the part's header lines as mail programs write them",
         message(control +
                 "--b1\r\nContent-Type: application/octet-stream; name=\"encrypted.asc\"\r\n"
                 "Content-Description: OpenPGP encrypted message\r\n"
                 "Content-Disposition: inline; filename=\"encrypted.asc\"\r\n\r\n" +
                 armored + "\r\n"),
         armored},
        {"binary data, base64 on the wire",
         message(control + "--b1\r\nContent-Type: application/octet-stream\r\n"
                           "Content-Transfer-Encoding: base64\r\n\r\nhQEMAwD/DQoB\r\n"),
         binary},
        {"a layout of its own: the data as text after the control part",
         message(control + "--b1\r\nContent-Type: text/plain\r\n\r\n" + armored + "\r\n"), armored},
        {"the control part alone", message(control), ""},
    };
    for (const auto& c : cases) expect_pgp_payload(c.raw, c.payload, c.what);
}

TEST(ParseRawMessage, SmimeEnvelopeKeepsTheDecodedCms) {
    // Here the payload is the content after base64 decoding, not the text on the wire: six groups
    // of four characters, the last with two pads, give the 16 bytes below.
    auto m = parse(fixture("smime_enveloped.eml"));
    EXPECT_EQ(m.encryption, (E{E::Encrypted{CryptoProtocol::SMime, false}}));
    // "MIIBCgYJKoZIhvcNAQcDoA==" decoded
    const std::uint8_t der[] = {0x30, 0x82, 0x01, 0x0a, 0x06, 0x09, 0x2a, 0x86,
                                0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x03, 0xa0};
    EXPECT_EQ(m.raw_encrypted_body, std::vector<std::uint8_t>(std::begin(der), std::end(der)));
}

TEST(ParseRawMessage, HeaderBlockAloneStillShowsEncryption) {
    const std::string header =
        "From: a@example.com\r\nContent-Type: multipart/encrypted; "
        "protocol=\"application/pgp-encrypted\"; "
        "boundary=x\r\n\r\n";
    // No part follows, so the Content-Type alone has to give the status. The payload is then the
    // input itself, its blank line included.
    auto m = parse(header);
    EXPECT_EQ(m.encryption, (E{E::Encrypted{CryptoProtocol::Pgp, false}}));
    EXPECT_EQ(m.raw_encrypted_body, bytes(header));
}

TEST(ParseRawMessage, InvalidUtf8SwitchesOffTheArmourTests) {
    // The byte 0xff never occurs in valid UTF-8. One such byte is enough for the marker after it
    // to go unnoticed, and the message counts as not encrypted.
    auto m = parse("From: a@example.com\r\n\r\n\xff -----BEGIN PGP MESSAGE-----\r\n");
    EXPECT_EQ(m.encryption, E{E::None{}});
}

TEST(ParseRawMessage, InlineImagesReplaceWholeReferencesOnly) {
    auto m = parse(fixture("cid_images.eml"));
    ASSERT_TRUE(m.body_html);
    const std::string& html = *m.body_html;
    // The image's content replaces the reference as a data: address, in double quotes here and in
    // single quotes further down; the quotes stay as they were.
    EXPECT_NE(html.find("src=\"data:image/png;base64,AAEC\""), std::string::npos) << html;
    EXPECT_NE(html.find("src=\"data:image/gif;base64,AwQF\""), std::string::npos)
        << html;  // cid:img10 intact
    EXPECT_NE(html.find("src='data:image/png;base64,AAEC'"), std::string::npos) << html;
    // A reference to an image that the message does not hold is left as it stands.
    EXPECT_NE(html.find("cid:missing"), std::string::npos);
    ASSERT_EQ(m.attachments.size(), 2u);  // the images are still listed
    // The four base64 characters AAEC stand for 3 bytes, which is the size listed: sizes count
    // decoded bytes.
    EXPECT_EQ(m.attachments[0], (Attachment{"unnamed", "image/png", 3, "img1"}));
    EXPECT_EQ(m.attachments[1].content_id, "img10");
    EXPECT_TRUE(m.body_text.has_value());  // a text reading of the HTML (empty: images only)
}

TEST(ParseRawMessage, CidReplacement) {
    // "img1" is the beginning of "img10". Replacing the bare text would leave "D0" in the second
    // image.
    EXPECT_EQ(replace_cid_reference("<img src=\"cid:img1\"><img src=\"cid:img10\">", "img1", "D"),
              "<img src=\"D\"><img src=\"cid:img10\">");
    // A reference counts as whole when a character that can't belong to the id follows, here a
    // space or ')'. The '.' in "a.b" carries the id on, so that one stays.
    EXPECT_EQ(replace_cid_reference("cid:a cid:a.b cid:a)", "a", "D"), "D cid:a.b D)");
    // The end of the input ends a reference too, so the check must not need a following character.
    EXPECT_EQ(replace_cid_reference("cid:a", "a", "D"), "D");
}

TEST(ParseRawMessage, CharsetsAndAttachments) {
    auto m = parse(fixture("charsets_and_attachments.eml"));
    // Whatever charset a header or body came in, the Email holds UTF-8; the expected values are
    // spelled in its bytes, such as c3 a9 for é and e2 82 ac for the euro sign.
    EXPECT_EQ(m.from.name, "Andr\xc3\xa9");
    EXPECT_EQ(m.subject, "Z\xc3\xa0\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87 g\xc4\x99\xc5\x9bl\xc4\x85");
    EXPECT_EQ(m.body_text, "Caf\xc3\xa9 \xe2\x82\xac 10");
    ASSERT_EQ(m.attachments.size(), 3u);
    EXPECT_EQ(m.attachments[0], (Attachment{"r\xc3\xa9sum\xc3\xa9.pdf", "application/octet-stream",
                                            5, std::nullopt}));
    // A part that gives no name is still listed, under a fixed one, so each attachment has
    // something to show.
    EXPECT_EQ(m.attachments[1].filename, "unnamed");
    EXPECT_EQ(m.attachments[1].mime_type,
              "application/octet-stream");  // a part without Content-Type
    EXPECT_EQ(m.attachments[2].mime_type, "message/rfc822");
    EXPECT_GT(m.attachments[2].size_bytes, 30u);
}

TEST(ParseRawMessage, ListAndCampaignHeadersAndHtmlOnly) {
    auto m = parse(fixture("list_headers_html_only.eml"));
    EXPECT_EQ(m.read_receipt_to, std::nullopt);  // empty Disposition-Notification-To: no fallback
    // The value is kept with its line fold: a CRLF and a space stand between the two addresses.
    // Code that splits this field has to skip them.
    EXPECT_EQ(m.list_unsubscribe, "<https://example.com/u/1>,\r\n <mailto:u@example.com>");
    EXPECT_EQ(m.precedence, "list");  // the last one
    // The bytes ef bf bd are U+FFFD, the replacement character.
    EXPECT_EQ(m.x_mailer, "Mailer\xef\xbf\xbd 1.0");
    EXPECT_EQ(m.x_campaign, std::nullopt);  // X-Campaign present but empty: X-Campaign-Id not read
    // There is no plain part, so this text is read from the HTML: the reference for '&' is
    // decoded, blocks go on lines of their own and the script's content is left out.
    EXPECT_EQ(m.body_text, "Hello & welcome\nBye");
    // The HTML itself is kept as sent, script included. Parsing does not sanitise it; that is a
    // separate step before it is shown.
    EXPECT_NE(m.body_html->find("<script>"), std::string::npos);
    EXPECT_TRUE(m.attachments.empty());

    // The counterpart with these headers filled in.
    auto r = parse(fixture("receipt_and_campaign.eml"));
    EXPECT_EQ(r.read_receipt_to, "reader@example.com");
    EXPECT_EQ(r.x_campaign, "spring");
    EXPECT_EQ(r.body_text, "plain\nbody\n");
    EXPECT_NE(r.body_html->find("plain<br>"), std::string::npos);
}

// Servers send CRLF; a reader shows the text inside white-space: pre-wrap and an editor quotes
// it line by line, so each break must be there exactly once, as one LF and as one <br>.
TEST(ParseRawMessage, TextBodiesBreakEachLineOnce) {
    // The rows hold one letter with different line ends, so a single expected text and a single
    // expected HTML serve them all.
    struct Case {
        const char* what;
        std::string body;  // as it stands after the header block
        const char* content_transfer_encoding;
    };
    const Case cases[] = {
        {"CRLF, as every server sends it", "Dear Ann,\r\n\r\nThe plan holds.\r\n  Bob\r\n", "7bit"},
        {"LF alone", "Dear Ann,\n\nThe plan holds.\n  Bob\n", "7bit"},
        // Quoted-printable decodes its own CRLF; a lone CR inside it is a line break too.
        {"quoted-printable with a lone CR", "Dear Ann,=0D=0A=0DThe plan holds.=0D=0A  Bob=0D=0A",
         "quoted-printable"},
    };
    for (const auto& c : cases) {
        const std::string raw = std::string(
                                    "From: a@example.com\r\nSubject: s\r\n"
                                    "Content-Type: text/plain; charset=utf-8\r\n"
                                    "Content-Transfer-Encoding: ") +
                                c.content_transfer_encoding + "\r\n\r\n" + c.body;
        const Email m = parse(raw);
        // In the third row "=0D=0A=0D" decodes to a CRLF and a lone CR, that is two breaks, so
        // "\n\n" is right. Turning each CR and each LF into a break would give three.
        EXPECT_EQ(m.body_text, "Dear Ann,\n\nThe plan holds.\n  Bob\n") << c.what;
        ASSERT_TRUE(m.body_html) << c.what;
        // The <br> takes the place of the line feed. Keeping both would show two breaks, because
        // pre-wrap displays a line feed as well. The same style keeps the two spaces before "Bob"
        // without any markup for them.
        EXPECT_EQ(*m.body_html,
                  "<html><body><div style=\"white-space: pre-wrap\">Dear Ann,<br><br>The plan "
                  "holds.<br>  Bob<br></div></body></html>")
            << c.what;
    }
}

TEST(ParseRawMessage, UnusableContentTypeReadsAsPlainText) {
    struct Case {
        const char* content_type;
        bool text;  // read as the message text; else an attachment
    };
    const Case cases[] = {
        {"text", true},
        {"foo", true},
        {"", true},
        {"text/", true},
        {"/plain", true},
        {"\"text/plain\"", true},
        {"te xt/plain", true},
        {"multipart", true},
        {"text/plain (a comment)", true},
        {"application/octet-stream", false},  // valid: stays an attachment
    };
    for (const auto& c : cases) {
        const std::string header = std::string("Content-Type: ") + c.content_type + "\r\n";
        const std::string top = "From: a@example.com\r\n" + header + "\r\nhello body\r\n";
        // The same header once more, now on a part inside a multipart, since a value that can't be
        // used must be read alike at both levels.
        const std::string inner =
            "From: a@example.com\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n" +
            header + "\r\nhello body\r\n--b--\r\n";
        // The expected texts differ in the last line break: at the top it belongs to the body,
        // inside a part it belongs to the delimiter that follows.
        for (const auto& [raw, body] :
             {std::pair{top, "hello body\n"}, std::pair{inner, "hello body"}}) {
            auto m = parse(raw);
            if (c.text) {
                EXPECT_EQ(m.body_text, body) << c.content_type;
                EXPECT_TRUE(m.attachments.empty()) << c.content_type;
            } else {
                // A valid type that is no text leaves the message with no body text at all, not
                // with an empty one.
                EXPECT_FALSE(m.body_text) << c.content_type;
                ASSERT_EQ(m.attachments.size(), 1u) << c.content_type;
                EXPECT_EQ(m.attachments[0].mime_type, "application/octet-stream");
            }
        }
    }
}

TEST(ParseRawMessage, HeaderBlockWithoutBlankLineKeepsItsBody) {
    // Sender, subject and date are checked beside the body, because a break put in too early would
    // turn header fields into text.
    auto top = parse(fixture("missing_blank_line.eml"));
    EXPECT_EQ(top.subject, "Lunch");
    EXPECT_EQ(top.from, (Address{"Ola", "ola@example.com"}));
    EXPECT_EQ(format_rfc3339(top.date, UtcSuffix::Z), "2024-03-05T13:07:09Z");
    EXPECT_EQ(top.body_text, "Hi Bob,\nlunch at noon?\n\nOla\n");

    // Here the blank line is missing inside the parts. Each part's own fields must still take
    // effect: the charset for the text, the type for telling plain text from HTML.
    auto parts = parse(fixture("missing_blank_line_parts.eml"));
    EXPECT_EQ(parts.subject, "Parts");
    EXPECT_EQ(parts.body_text, "Plain text \xc3\xa9");  // its charset still applies
    ASSERT_TRUE(parts.body_html);
    EXPECT_EQ(*parts.body_html, "<p>Html text</p>");
    EXPECT_TRUE(parts.attachments.empty());

    // A line that is no header field, followed by more fields and the blank line, stays a
    // dropped line of the header block.
    auto junk = parse("From: a@example.com\r\nX Bad: 1\r\nSubject: s\r\n\r\nbody\r\n");
    EXPECT_EQ(junk.subject, "s");
    EXPECT_EQ(junk.body_text, "body\n");
}

TEST(ParseRawMessage, RealWorldMailKeepsItsText) {
    // Each row is mail that breaks a rule of the format and must still show its text.
    struct Case {
        const char* fixture;
        const char* subject;
        std::optional<std::string> from_name;
        const char* body_text;
        std::size_t attachments;
    };
    // In the row with the lost boundary the lines of the other boundary appear in the text:
    // nothing splits the body, so it is shown as it stands rather than dropped.
    const Case cases[] = {
        // A label no converter reads: 8-bit text read as windows-1252.
        {"unknown_charset.eml", "Unknown charset", std::nullopt, "Caf\xc3\xa9 cr\xc3\xa8me\n", 0},
        // Raw 8-bit header text, UTF-8 and ISO-8859-1.
        {"raw_utf8_headers.eml", "R\xc3\xa9sum\xc3\xa9 \xe2\x82\xac", "Andr\xc3\xa9 M\xc3\xbcller",
         "utf-8 headers\n", 0},
        {"raw_latin1_headers.eml", "R\xc3\xa9sum\xc3\xa9 caf\xc3\xa9", "Andr\xc3\xa9 M\xc3\xbcller",
         "latin-1 headers\n", 0},
        // No delimiter of the declared boundary: the whole body is the text.
        {"boundary_never_found.eml", "Lost boundary", std::nullopt,
         "--other\nContent-Type: text/plain\n\nThe text is still here.\n--other--\n", 0},
        // No close delimiter: the last part runs to the end.
        {"unclosed_multipart.eml", "Unclosed", std::nullopt, "First part.", 1},
    };
    for (const auto& c : cases) {
        auto m = parse(fixture(c.fixture));
        EXPECT_EQ(m.subject, c.subject) << c.fixture;
        EXPECT_EQ(m.from.name, c.from_name) << c.fixture;
        EXPECT_EQ(m.body_text, c.body_text) << c.fixture;
        EXPECT_EQ(m.attachments.size(), c.attachments) << c.fixture;
    }
    // The table only counts attachments; this looks at the one in the part that no delimiter
    // closes. Its content must be whole, all 5 bytes.
    auto unclosed = parse(fixture("unclosed_multipart.eml"));
    ASSERT_EQ(unclosed.attachments.size(), 1u);
    EXPECT_EQ(unclosed.attachments[0], (Attachment{"a.pdf", "application/pdf", 5, std::nullopt}));
}

// A message's inline texts are its body, each reading (plain text, HTML) taking the branch of an
// alternative that has its own form; the other parts are its files, less what protects it.
TEST(ParseRawMessage, InlineTextsJoinTheBodyTheyBelongTo) {
    const std::string plain = "Content-Type: text/plain; charset=utf-8\r\n\r\nPlain words.\r\n";
    const std::string html =
        "Content-Type: text/html; charset=utf-8\r\n\r\n"
        "<html><body><p>Html words.</p></body></html>\r\n";
    const std::string footer =
        "Content-Type: text/plain\r\nContent-Disposition: inline\r\n\r\n"
        "-- \r\nList footer\r\n";
    const std::string pdf =
        "Content-Type: application/pdf\r\n"
        "Content-Disposition: inline; filename=\"a.pdf\"\r\n\r\n%PDF\r\n";
    // Marked inline like the footer, but with a file name. Among other parts the name makes it a
    // file; as the whole message it has to be the text, or the reader would see an empty mail.
    const std::string named_text =
        "Content-Type: text/plain; name=\"notes.txt\"\r\n"
        "Content-Disposition: inline; filename=\"notes.txt\"\r\n\r\n"
        "Notes file.\r\n";
    // Each part brings its header lines, blank line and content. The result starts with a
    // Content-Type line itself, so it can serve as a part of another multipart or follow the top
    // header lines of a message.
    auto multipart = [](const std::string& subtype, const std::string& b,
                        std::vector<std::string> parts) {
        std::string out = "Content-Type: multipart/" + subtype + "; boundary=\"" + b + "\"\r\n\r\n";
        for (const auto& p : parts) out += "--" + b + "\r\n" + p;
        return out + "--" + b + "--\r\n";
    };
    // In the second case the footer stands outside the alternative and so belongs to both
    // readings. The plain one becomes "Plain words.", a line feed and the footer; in the HTML one
    // the footer, wrapped in a pre-wrap div, goes in before </body>, so that the result stays one
    // document. The HTML fragment after the file is put in at the same place, without a wrapper.
    struct Case {
        const char* what;
        std::string body;
        std::string text;
        std::optional<std::string> html;  // none: the text's own HTML form
        std::vector<std::string> files;
    } cases[] = {
        {"a footer after the text",
         multipart("mixed", "m", {plain, footer}),
         "Plain words.\n-- \nList footer",
         std::nullopt,
         {}},
        {"a footer after an alternative",
         multipart("mixed", "m", {multipart("alternative", "a", {plain, html}), footer}),
         "Plain words.\n-- \nList footer",
         "<html><body><p>Html words.</p><div style=\"white-space: pre-wrap\">-- <br>List "
         "footer</div></body></html>",
         {}},
        // Apple Mail: the HTML branch split around a file; the plain branch already says it all.
        {"HTML split around a file",
         multipart("alternative", "a",
                   {plain, multipart("mixed", "m",
                                     {html, pdf,
                                      "Content-Type: text/html\r\n\r\n"
                                      "<p>After the file.</p>\r\n"})}),
         "Plain words.",
         "<html><body><p>Html words.</p><p>After the file.</p></body></html>",
         {"a.pdf"}},
        {"HTML, then a plain footer",
         multipart("mixed", "m", {html, footer}),
         "Html words.\n-- \nList footer",
         "<html><body><p>Html words.</p><div style=\"white-space: pre-wrap\">-- <br>List "
         "footer</div></body></html>",
         {}},
        {"a named text is a file",
         multipart("mixed", "m", {plain, named_text}),
         "Plain words.",
         std::nullopt,
         {"notes.txt"}},
        {"a message that is one named text", named_text, "Notes file.\n", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Email m = parse("From: a@example.com\r\nSubject: s\r\n" + c.body);
        EXPECT_EQ(m.body_text, c.text);
        // Where a row gives no HTML, the message had none, and body_html must be what text_to_html
        // makes of the joined text.
        EXPECT_EQ(m.body_html, c.html ? *c.html : text_to_html(c.text));
        std::vector<std::string> files;
        // Names are compared in order, so a text that joined the body but was also listed as a
        // file would fail here.
        for (const Attachment& a : m.attachments) files.push_back(a.filename);
        EXPECT_EQ(files, c.files);
    }
}

TEST(SignedEntity, TheSignedPartIsTakenAsItStandsWithCrlfLineEnds) {
    // Written with bare LF and with spaces after a delimiter, which still has to count as one.
    const std::string entity =
        "Content-Type: multipart/signed; micalg=pgp-sha256;\n"
        " protocol=\"application/pgp-signature\"; boundary=\"b\"\n\n"
        "preamble\n--b\nContent-Type: text/plain\n\nSigned\ntext\n\n--b  \n"
        "Content-Type: application/pgp-signature\n\n-----BEGIN PGP SIGNATURE-----\nx\n"
        "-----END PGP SIGNATURE-----\n--b--\n";
    auto split = split_signed_entity(entity);
    ASSERT_TRUE(split);
    // A signature is made over text with CRLF line ends, so the content is given that way or it
    // would not verify. The part's headers are signed too and belong to it. Of the two breaks
    // after "text" only the first is content; the second belongs to the delimiter.
    EXPECT_EQ(split->content, "Content-Type: text/plain\r\n\r\nSigned\r\ntext\r\n");
    // The signature is not itself signed, so its line ends stay as they came; only the break
    // before the delimiter is gone.
    EXPECT_EQ(split->signature, "-----BEGIN PGP SIGNATURE-----\nx\n-----END PGP SIGNATURE-----");
    EXPECT_EQ(split->protocol, "application/pgp-signature");
    // These give no result: a message that is no multipart, a multipart of another kind, and a
    // signed one that lacks its second part, the signature.
    for (std::string other :
         {std::string("Content-Type: text/plain\n\nhello\n"),
          std::string("Content-Type: multipart/mixed; boundary=b\n\n--b\n\nx\n--b--\n"),
          std::string(
              "Content-Type: multipart/signed; boundary=b\n\n--b\n\nonly one part\n--b--\n")})
        EXPECT_FALSE(split_signed_entity(other)) << other;
}

TEST(ParseRawMessage, MissingDateTakesTheCallersFallbackOrNow) {
    // DateFallbacks has a Date that can't be read; this message is to have none, and both must end
    // the same way.
    const std::string raw = fixture("undated.eml");
    Instant fallback{1700000000, 0};
    auto dated = parse(raw, fallback);
    EXPECT_EQ(dated.date, fallback);
    EXPECT_EQ(dated.body_text, "undated\n");
    Instant before = Instant::now();
    auto m = parse_raw_message_undated(raw, kAccount, kFolder);
    ASSERT_TRUE(m.ok());
    EXPECT_GE(m->date.unix_seconds, before.unix_seconds);
    // The clock is read again after the parse, so the date is held between two readings. A fixed
    // default date would fall outside them.
    EXPECT_LE(m->date.unix_seconds, Instant::now().unix_seconds);
}

TEST(ParseRawMessage, NoMessageAtAllIsTheOneParseError) {
    // Nothing at all, and a line that is no header field: neither holds a single field, which is
    // what makes the parse fail instead of giving an Email with defaults.
    for (const std::string& raw : {std::string(), std::string("no header line\r\n")}) {
        auto m = parse_raw_message(raw, kAccount, kFolder, std::nullopt);
        ASSERT_FALSE(m.ok()) << raw;
        EXPECT_EQ(m.error(), MimeError::parse("failed to parse email"));
        EXPECT_EQ(m.error().kind(), MimeError::Kind::Parse);
        // display() puts the kind in front of the message that the error was made with.
        EXPECT_EQ(m.error().display(), "parse error: failed to parse email");
    }
}

TEST(ParseRawMessage, GarbageNeverCrashes) {
    // '(' opens a comment in a mail header and comments nest, so 100,000 of them would exhaust the
    // stack of a reader that recursed for each. The 2,000 hyphens keep looking like the start of a
    // delimiter. The length given with the NUL bytes keeps the string from being empty.
    for (const std::string& raw :
         {fixture("garbage.bin"), std::string(), std::string("\0\0\0", 3), std::string(100000, '('),
          std::string("Content-Type: multipart/mixed; boundary=a\r\n\r\n") +
              std::string(2000, '-')}) {
        // Success and failure are both accepted. The test is that the call returns, and that a
        // failure is the usual parse error.
        auto m = parse_raw_message(raw, kAccount, kFolder, std::nullopt);
        if (!m.ok()) {
            EXPECT_EQ(m.error().display(), "parse error: failed to parse email");
        }
    }
}

}  // namespace
}  // namespace wf::mime

namespace wf::mime {
namespace {

// A message in a file of its own, read by MessageFile.
class FileOfMessage {
  public:
    // The file must be complete before it is opened for reading. The descriptor stays open for the
    // life of this object, and the tests keep the object alive for as long as they use the
    // MessageFile opened on it.
    explicit FileOfMessage(const std::string& raw) : path_(dir_.path() / "message") {
        testing::write_file(path_, raw);
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~FileOfMessage() { ::close(fd_); }
    int fd() const { return fd_; }
    // What write_attachment writes for attachment `index`.
    std::string written(const MessageFile& m, std::size_t index) {
        // The index in the name keeps the outputs of one message apart from each other and from
        // the message file beside them.
        const auto out = dir_.path() / ("out" + std::to_string(index));
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // The error is checked after the descriptor is closed, so a failed write does not leave it
        // open.
        auto r = m.write_attachment(index, fd);
        ::close(fd);
        EXPECT_TRUE(r) << (r ? "" : r.error().display());
        return testing::read_file(out);
    }

  private:
    // Members are set up in the order they are declared: the directory has to come before path_,
    // which is built from it.
    testing::TempDir dir_;
    std::filesystem::path path_;
    int fd_ = -1;
};

// Read from its file without its parts' contents in memory, a message lists the attachments the
// parse from memory lists, in its order, and each one written out is the same content: bytes
// decoded from their transfer encoding, an attached message as its bytes.
TEST(MessageFile, ListsAndWritesTheAttachmentsTheParseFromMemoryGives) {
    for (const char* name :
         {"charsets_and_attachments.eml", "cid_images.eml", "pgp_mime_signed.eml",
          "smime_signed.eml", "unclosed_multipart.eml", "boundary_never_found.eml",
          "groups_and_ids.eml", "list_headers_html_only.eml"}) {
        SCOPED_TRACE(name);
        const std::string raw = fixture(name);
        // contents[i] belongs to email.attachments[i]; the comparison below relies on the two
        // lists running in step.
        auto whole = parse_raw_message_with_contents(raw, kAccount, kFolder);
        ASSERT_TRUE(whole);
        FileOfMessage file(raw);
        // The result has two levels: an error if the file can't be read, and an empty value if the
        // message is one that MessageFile leaves to the parse from memory. These fixtures must
        // give neither.
        auto opened = MessageFile::open(file.fd());
        ASSERT_TRUE(opened) << opened.error().display();
        ASSERT_TRUE(*opened);
        const MessageFile& read = **opened;
        // Stops here on a mismatch, because the loop indexes both lists with one counter.
        ASSERT_EQ(read.attachments().size(), whole->email.attachments.size());
        for (std::size_t i = 0; i < whole->email.attachments.size(); ++i) {
            EXPECT_EQ(read.attachments()[i].filename, whole->email.attachments[i].filename);
            EXPECT_EQ(read.attachments()[i].mime_type, whole->email.attachments[i].mime_type);
            EXPECT_EQ(read.attachments()[i].content_id, whole->email.attachments[i].content_id);
            // Texts are left out because the two sides differ on purpose: the parse from memory
            // turns them into UTF-8. The next test covers them.
            if (!whole->email.attachments[i].mime_type.starts_with("text/")) {
                EXPECT_EQ(file.written(read, i), whole->contents[i]) << i;
            }
        }
    }
    // A header block without its blank line loses its body unless mended, which only the parse
    // from memory does: such a message is left to it.
    for (const char* name : {"missing_blank_line.eml", "missing_blank_line_parts.eml"}) {
        FileOfMessage file(fixture(name));
        auto opened = MessageFile::open(file.fd());
        // Leaving the message to the other parse is no error, so the outer result has to succeed
        // while the inner value is empty.
        ASSERT_TRUE(opened) << name;
        EXPECT_FALSE(*opened) << name;
    }
}

// A text keeps the bytes it was sent in, its charset too: the file is the attachment as sent,
// where the parse from memory gives the text as UTF-8 for reading. A large one is written whole.
TEST(MessageFile, WritesTextAsSentAndLargeFilesWhole) {
    // 20,971,527 bytes: an odd number, so writing in blocks of any even size leaves a shorter last
    // block that must not be lost.
    std::string large(20 * 1024 * 1024 + 7, '\0');
    // Takes bits 24 to 31 of the product as the byte: 0 for index 0, 158 for 1, 60 for 2. The
    // values vary along the file, so a block that is lost or misplaced changes the result, as it
    // would not with a constant fill.
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 2654435761u >> 24);
    std::string b64 = base64_encode(large), lines;
    // MIME allows 76 characters of base64 on a line. The last piece is shorter, which substr sees
    // to on its own.
    for (std::size_t at = 0; at < b64.size(); at += 76) lines += b64.substr(at, 76) + "\r\n";
    const std::string raw =
        "From: a@example.org\r\nSubject: files\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nsee\r\n"
        "--b\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
        "Content-Disposition: attachment; filename=\"caf\xe9.txt\"\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n\r\nCaf=E9 cr=E8me\r\n"
        "--b\r\nContent-Type: application/octet-stream\r\n"
        "Content-Disposition: attachment; filename=\"big.dat\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" +
        lines + "--b--\r\n";
    FileOfMessage file(raw);
    auto opened = MessageFile::open(file.fd());
    ASSERT_TRUE(opened && *opened);
    const MessageFile& read = **opened;
    // The first part, "see", is the message's text and is not counted, so index 0 is the text file
    // and index 1 the large one.
    ASSERT_EQ(read.attachments().size(), 2u);
    // The quoted-printable encoding is undone but the charset is not converted: é is still the one
    // byte e9, where the last check of this test finds c3 a9.
    EXPECT_EQ(file.written(read, 0), "Caf\xe9 cr\xe8me");
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 20 MB.
    EXPECT_TRUE(file.written(read, 1) == large);
    // Index 2 is one past the last attachment and must be refused. The descriptor is standard
    // output, which serves as a valid target.
    EXPECT_FALSE(read.write_attachment(2, 1));
    EXPECT_EQ(parse_raw_message_with_contents(raw, kAccount, kFolder)->contents[0],
              "Caf\xc3\xa9 cr\xc3\xa8me");
}

}  // namespace
}  // namespace wf::mime
