// The pure forms around decryption: payload to DER, decrypted content to bodies, the mail HTML
// sanitiser and the canonical base64 reading of command arguments.
#include <gtest/gtest.h>

#include "crypto/decrypted.h"
#include "mime/html_text.h"
#include "mime/html_sanitize.h"
#include "util/base64.h"

namespace wf::crypto {
namespace {

// PEM, bare base64 and DER all lead to the same bytes, while a payload that cannot be read as any
// of them comes back unchanged, with no error.
TEST(SmimePayload, EveryStoredFormBecomesTheSameDer) {
    // The length 4 is given because the prefix ends in a zero byte, at which a plain C string
    // would stop. The whole value is 44 bytes.
    const std::string der = std::string("\x30\x82\x01\x00", 4) + std::string(40, '\x07');
    const std::string b64 = base64_encode(der);
    std::string broken;
    // The 60 base64 characters are cut into lines of 16, 16, 16 and 12 with CRLF, so the decoder
    // has to skip line ends inside the data.
    for (std::size_t i = 0; i < b64.size(); i += 16) broken += b64.substr(i, 16) + "\r\n";
    struct Case {
        const char* name;
        std::string payload;
        std::string expected;
    } cases[] = {
        {"DER", der, der},
        {"PEM", "-----BEGIN PKCS7-----\n" + broken + "-----END PKCS7-----\n", der},
        {"base64 lines", broken, der},
        {"not base64", "not *base64*", "not *base64*"},
        {"invalid UTF-8", "\xff\xfe", "\xff\xfe"},
    };
    for (const auto& c : cases) EXPECT_EQ(smime_payload_to_der(c.payload), c.expected) << c.name;
}

// Content without mail headers is taken as text, and markup characters in it are escaped for the
// HTML form. Declared plain text gets an HTML form even without markup, and an HTML part is
// sanitised on the way.
TEST(DecryptedMime, BodiesOfTheDecryptedContent) {
    struct Case {
        const char* name;
        std::string content;
        std::optional<std::string> text;
        // A piece the HTML must hold, and one it must not.
        std::string html_has;
        // Must not occur anywhere in the HTML. For plain text that is the unescaped markup, for
        // the multipart the script's content.
        std::string html_lacks;
    } cases[] = {
        {"short", "hi <b>", "hi <b>", "hi &lt;b&gt;", "<b>"},
        {"no header", "a < b and c > d, no headers here", "a < b and c > d, no headers here",
         "&lt;", "< b"},
        {"plain only", "Content-Type: text/plain\r\n\r\nJust words\r\n", "Just words\n",
         "Just words", "<script"},
        {"multipart with trailing junk",
         "X-Before: x\r\nContent-Type: multipart/alternative; boundary=\"q\"\r\n\r\n--q\r\n"
         "Content-Type: text/plain\r\n\r\nT\r\n--q\r\nContent-Type: text/html\r\n\r\n"
         "<p>H</p><script>evil()</script><img src=\"javascript:x\" onerror=\"y\">\r\n--q--\r\n"
         "trailing garbage\r\n",
         "T", "<p>H</p>", "evil"},
    };
    for (const auto& c : cases) {
        DecryptedBody b = parse_decrypted_mime(c.content);
        EXPECT_EQ(b.body_text, c.text) << c.name;
        ASSERT_TRUE(b.body_html) << c.name;
        EXPECT_NE(b.body_html->find(c.html_has), std::string::npos)
            << c.name << ": " << *b.body_html;
        EXPECT_EQ(b.body_html->find(c.html_lacks), std::string::npos)
            << c.name << ": " << *b.body_html;
        // Parsing content verifies no signature, so these fields have to stay unset whatever the
        // content says.
        EXPECT_FALSE(b.signature_valid);
        EXPECT_FALSE(b.signer_email);
    }
    // Text with neither headers nor markup is given as text only.
    EXPECT_FALSE(parse_decrypted_mime("no markup at all").body_html);
}

// Decrypted mail reaches the same frame as any other: bounded as every HTML body the page gets.
TEST(DecryptedMime, AnHtmlBodyBeyondTheBoundsIsShownSimplified) {
    // All openings come before all closings, so the tables nest 20,000 deep. At 16 and 18
    // characters a pair, that makes 680,000 bytes.
    std::string cells;
    for (int i = 0; i < 20000; ++i) cells += "<table><tr><td>c";
    for (int i = 0; i < 20000; ++i) cells += "</td></tr></table>";
    const DecryptedBody deep =
        parse_decrypted_mime("Content-Type: text/html\r\n\r\n" + cells + "\r\n");
    ASSERT_TRUE(deep.body_html);
    EXPECT_TRUE(deep.simplified);
    EXPECT_LT(deep.body_html->size(), cells.size() / 2);
    // The letters of neighbouring cells now stand side by side, so the text was kept while the
    // tags between them went.
    EXPECT_NE(deep.body_html->find("ccc"), std::string::npos);

    // The counterpart: ordinary HTML must pass unchanged and without the mark for simplified
    // content.
    const DecryptedBody calm =
        parse_decrypted_mime("Content-Type: text/html\r\n\r\n<p>Hello <b>you</b></p>\r\n");
    ASSERT_TRUE(calm.body_html);
    EXPECT_FALSE(calm.simplified);
    EXPECT_NE(calm.body_html->find("<p>Hello <b>you</b></p>"), std::string::npos);
}

// And its plain text the same as any other's: a text of megabytes is cut, its HTML rendering
// made of what is kept.
TEST(DecryptedMime, ALongPlainTextIsShownShortened) {
    std::string lines;
    while (lines.size() < 3'000'000) lines += "a <line> of the decrypted text\n";
    // Once with a header and once as bare text, since the two take different ways through the
    // parser and both must be cut.
    for (const std::string& d : {"Content-Type: text/plain\r\n\r\n" + lines, lines}) {
        const DecryptedBody b = parse_decrypted_mime(d);
        ASSERT_TRUE(b.body_text);
        EXPECT_TRUE(b.simplified);
        // 256 * 1024 is 262,144 bytes, out of about 3,000,000 given.
        EXPECT_LE(b.body_text->size(), 256u * 1024);
        EXPECT_EQ(b.body_text->substr(0, 30), "a <line> of the decrypted text");
        ASSERT_TRUE(b.body_html) << "the text with markup in it is also given as escaped HTML";
        // Rendering the kept text again must give the same HTML, so the two forms can never show
        // different amounts.
        EXPECT_EQ(*b.body_html, mime::text_to_html(*b.body_text));
    }
}

// Active elements go together with their content, and an unclosed script takes the rest of the
// input with it. Links are judged with case, blanks and tabs ignored, so " JaVa\tScript:" loses
// its href while the link text stays. Attribute values come out in double quotes, with a quote
// inside written as &quot;.
TEST(MailHtml, WhatCouldActIsRemoved) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"<p class=\"a\">x</p>", "<p class=\"a\">x</p>"},
        {"a<script>alert(1)</script>b", "ab"},
        {"a<SCRIPT src=x></SCRIPT >b", "ab"},
        {"<img src=\"cid:1\" onerror='x()'>", "<img src=\"cid:1\">"},
        {"<a href=\" JaVa\tScript:alert(1)\">l</a>", "<a>l</a>"},
        {"<a href=\"https://e.example/?a=1&b=2\">l</a>",
         "<a href=\"https://e.example/?a=1&b=2\">l</a>"},
        {"<iframe srcdoc=\"<script>x</script>\"></iframe>ok", "ok"},
        {"<meta http-equiv=refresh content=0;url=x><base href=x>t", "t"},
        {"<form action=x><input></form>after", "after"},
        {"<!-- <script>x</script> -->c", "c"},
        {"1 < 2 > 0", "1 &lt; 2 > 0"},
        {"<div style=\"width:expression(alert(1))\">d</div>", "<div>d</div>"},
        {"<p title='a\"b'>q</p>", "<p title=\"a&quot;b\">q</p>"},
        {"<script>never closed", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(mime::sanitize_mail_html(c.in), c.out) << c.in;
}

// Canonical means one spelling for each value. In "QUJ=" the last symbol J has the value 9, binary
// 001001, and its two lowest bits belong to no byte, so they must be zero; I, with 8, passes.
// Symbols are reported by character code: 10 is a line feed, 32 a blank, 81 a Q after the padding.
TEST(CanonicalBase64, RefusalTexts) {
    struct Case {
        std::string in;
        std::string error;  // empty: decodes
    } cases[] = {
        {"QUJD", ""},
        {"QUI=", ""},
        {"QUJD\nRA==", "Invalid symbol 10, offset 4."},
        {"QU I=", "Invalid symbol 32, offset 2."},
        {"QUI", "Invalid padding"},
        {"QUJDR", "Invalid input length: 5"},
        {"QUJ=", "Invalid last symbol 74, offset 2."},
        {"QQ==QUJD", "Invalid symbol 81, offset 4."},
    };
    for (const auto& c : cases) {
        auto r = base64_decode_canonical(c.in);
        // In the other branch an unexpected success is turned into the word "decoded", so it shows
        // up as a mismatch and the error is not read from a value that has none.
        if (c.error.empty())
            EXPECT_TRUE(r) << c.in;
        else
            EXPECT_EQ(r ? std::string("decoded") : r.error().text, c.error) << c.in;
    }
}

}  // namespace
}  // namespace wf::crypto
