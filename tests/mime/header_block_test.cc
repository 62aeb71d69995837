// A header block alone: parse_header_block gives the record the whole parse gives, without body,
// whether the block is plain enough to be read field by field or goes through the whole parse;
// which blocks are read field by field.
#include <gtest/gtest.h>

#include <filesystem>

#include "mime/detail/header_block.h"
#include "mime/message.h"
#include "support/temp_dir.h"
#include "util/strings.h"
#include "util/text_case.h"

namespace wf::mime::plain_header_block_tests {
namespace {

// Holds two readings of the same mail header against each other. expect_same_record takes the
// record of parse_raw_message, strips it to what a header alone can give, and compares it with
// that of parse_header_block. The tests also call read_plain_header_block directly to learn which
// blocks are read field by field and which are left to the whole parse. Both sides get the same
// account, folder and fallback instant from the constants here, so these arguments cannot cause a
// difference.
const Uuid kAccount = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid kFolder = *Uuid::parse("22222222-2222-4222-8222-222222222222");
const Instant kFallback{1'700'000'000, 0};

// Whether the top-level Content-Type of `raw` (its first, unfolded) is multipart/mixed, read
// here by hand.
bool top_level_mixed(const std::string& raw) {
    // Only the part before the blank line is searched, so a Content-Type inside the body is not
    // mistaken for the top-level one. With no blank line at all, `end` is npos and the whole text
    // counts as header.
    std::size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos) end = raw.find("\n\n");
    const std::string head = raw.substr(0, end);
    for (std::size_t at = 0; at < head.size();) {
        std::size_t eol = head.find('\n', at);
        // A last line without a line feed ends with the text; `at` then becomes head.size() + 1
        // and the loop stops.
        if (eol == std::string::npos) eol = head.size();
        const std::string line = head.substr(at, eol - at);
        at = eol + 1;
        // 13 is the length of "content-type:". The first line that matches decides the answer, as
        // the code below returns either way.
        if (line.size() < 13 || !equals_ignoring_ascii_case(line.substr(0, 13), "content-type:"))
            continue;
        const std::string value = lower_ascii(line.substr(13));
        const std::size_t type = value.find_first_not_of(" \t");
        // 15 is the length of "multipart/mixed". It must be followed by the end, a blank, ';' or
        // the CR that splitting at '\n' leaves on the line, so "multipart/mixedx" does not count.
        return type != std::string::npos && value.compare(type, 15, "multipart/mixed") == 0 &&
               (value.size() == type + 15 ||
                std::string(" \t;\r").find(value[type + 15]) != std::string::npos);
    }
    return false;
}

// The whole parse's record of `raw` as parse_header_block promises it: no body, not fetched,
// attachments announced by a top-level multipart/mixed.
std::optional<Email> whole_parse_without_body(const std::string& raw) {
    // A failed parse becomes nullopt, which expect_same_record takes to mean that the header
    // reading has to fail as well.
    auto m = parse_raw_message(raw, kAccount, kFolder, kFallback);
    if (!m) return std::nullopt;
    m->body_text.reset();
    m->body_html.reset();
    m->attachments.clear();
    m->body_fetched = false;
    // The whole parse does not announce attachments itself, so the marker is put in by hand. For
    // other types bodystructure stays as the parse left it, and the comparison covers it.
    if (top_level_mixed(raw)) m->bodystructure = std::string(kAnnouncedAttachments);
    return std::move(m).value();
}

// The fields in which two records differ, by name.
std::string differences(const Email& a, const Email& b) {
    std::string out;
    auto note = [&](bool same, const char* field) {
        // The separator is added only when something is already noted, giving "from, date" with no
        // leading comma.
        if (!same) (out += out.empty() ? "" : ", ") += field;
    };
    note(a.from == b.from, "from");
    note(a.to == b.to, "to");
    note(a.cc == b.cc, "cc");
    note(a.bcc == b.bcc, "bcc");
    note(a.subject == b.subject, "subject");
    note(a.date == b.date, "date");
    note(a.encryption == b.encryption, "encryption");
    note(a.message_id == b.message_id, "message_id");
    note(a.in_reply_to == b.in_reply_to, "in_reply_to");
    note(a.references == b.references, "references");
    note(a.read_receipt_to == b.read_receipt_to, "read_receipt_to");
    note(a.raw_encrypted_body == b.raw_encrypted_body, "raw_encrypted_body");
    note(a.list_unsubscribe == b.list_unsubscribe, "list_unsubscribe");
    note(a.precedence == b.precedence, "precedence");
    note(a.x_mailer == b.x_mailer, "x_mailer");
    note(a.x_campaign == b.x_campaign, "x_campaign");
    note(a.bodystructure == b.bodystructure, "bodystructure");
    return out;
}

// The two records of `raw` agree in every field; the random ids are set equal first.
void expect_same_record(const std::string& raw, const std::string& label) {
    auto whole = whole_parse_without_body(raw);
    auto block = parse_header_block(raw, kAccount, kFolder, kFallback);
    // Both readings must succeed or both fail. This has to come before `block` is dereferenced
    // below, and a failed ASSERT leaves only this helper, so the calling test goes on with its
    // next block.
    ASSERT_EQ(block.ok(), whole.has_value()) << label;
    if (!whole) return;
    block->id = whole->id;
    EXPECT_EQ(*block, *whole) << label << "\ndiffering: " << differences(*block, *whole);
}

// Ends each line with CRLF and adds the blank line that closes a header. A folded field is given
// as several entries, the later ones starting with a space or tab.
std::string block(std::initializer_list<std::string_view> lines) {
    std::string raw;
    for (std::string_view l : lines) (raw += l) += "\r\n";
    return raw + "\r\n";
}

// Plain blocks: read field by field, and the record is the whole parse's.
TEST(HeaderBlock, PlainBlocksAreReadFieldByFieldAsTheWholeParseReadsThem) {
    // These mark how much the field-by-field reading must cope with: folded encoded words, address
    // groups and comments, an unknown charset, an unclosed address, empty fields. A repeated
    // List-Unsubscribe is accepted here, whereas a repeated From, To, Subject or Date is in the
    // list of the next test. Signed content types belong here, encrypted ones there.
    const std::vector<std::string> plain = {
        block({"From: Ann <ann@example.org>", "To: bob@example.org", "Subject: Hello",
               "Date: Thu, 29 May 2025 03:32:50 -0000", "Message-ID: <a1@example.org>"}),
        block({"From: =?utf-8?q?Ines_Nov=C3=A1k?= <ines@example.de>",
               "To: =?utf-8?b?Wm/DqyBPJ0JyaWVu?= <zoe@example.pl>",
               "Subject: =?utf-8?q?Dasada_za=C5=BC=C3=B3=C5=82=C4=87_dalarari_nebenone_noto_dr?=",
               " =?utf-8?q?aft_belazo?=", "Content-Type: text/plain; charset=utf-8",
               "MIME-Version: 1.0"}),
        block({"From: \"Last, First\" <first@example.org> (the boss)",
               "To: team: a@example.org, \"B\" <b@example.org>;,", "  c@example.org, local-name",
               "Cc: =?iso-8859-1?q?Andr=E9?= <andre@example.fr>, d@example.org",
               "Bcc: <e@example.org>", "Subject:   spaced   out   ", "Message-ID: no-brackets@x",
               "In-Reply-To: <p1@x> <p2@x>", "References: <g@x>", "\t<p1@x>  <p2@x> <p1@x>"}),
        block({"Subject:", "From: a@example.org", "Date: 1 Jan 1960 00:00:00 +0000",
               "Message-ID: <  spaced@x  >", "To: undisclosed-recipients:;",
               "Cc: <unclosed@example.org"}),
        block({"from: lower@example.org", "SUBJECT: =?utf-8?B?w7xiZXI=?= =?utf-8?B?IGFsbGVz?=",
               "message-id: <Upper@X>", "content-type: Multipart/Alternative; boundary=\"b1\""}),
        block({"From: a@example.org", "Subject: =?bogus-charset?q?odd?= and =?utf-8?q?broken",
               "Content-Type: multipart/signed; protocol=\"application/pgp-signature\"; "
               "micalg=pgp-sha256; boundary=x"}),
        block({"From: a@example.org",
               "Content-Type: application/pkcs7-mime; smime-type=signed-data"}),
        block({"From: a@example.org", "Disposition-Notification-To: Ann <ann@example.org>",
               "Return-Receipt-To: other@example.org", "List-Unsubscribe: <https://x/u>",
               "List-Unsubscribe:  <mailto:u@x>  ", "Precedence: bulk", "X-Mailer: Tool 1.0",
               "X-Campaign-Id: c-1", "X-Campaign: "}),
        block({"From: a@example.org", "Return-Receipt-To:", "X-Confirm-Reading-To: c@example.org",
               "X-Campaign-Id: c-2"}),
        block({"From: a@example.org", "Disposition-Notification-To: not an address",
               "Subject: -----BEGIN PGP SIGNED MESSAGE-----"}),
        block({"X-Only: a header nobody reads"}),
    };
    for (std::size_t i = 0; i < plain.size(); ++i) {
        // The index and the text of the block go into each message, since all cases share the same
        // assertions.
        const std::string label = "plain block " + std::to_string(i) + ":\n" + plain[i];
        // Asked directly, because expect_same_record alone would also pass if the block had
        // quietly gone through the whole parse.
        EXPECT_TRUE(detail::read_plain_header_block(plain[i], kAccount, kFolder, kFallback))
            << label;
        expect_same_record(plain[i], label);
    }
}

// Blocks only the whole parse reads as it does: parse_header_block gives its record all the same.
TEST(HeaderBlock, OtherBlocksGoThroughTheWholeParse) {
    // Plain by itself, so in the case that appends a body line, the text after the blank line is
    // the only thing that rules it out.
    const std::string plain = block({"From: a@example.org", "Subject: s"});
    // Among the things that rule a block out: bare line feeds, a missing blank line, bytes outside
    // ASCII, control characters, a repeated single field, encoded words in Message-ID or
    // Content-Type, encrypted content, and lines that are no proper field. A block newly accepted
    // by the field-by-field reader would have to move to the plain list above.
    const std::vector<std::string> others = {
        "",
        "\r\n",
        "From: a@example.org\nSubject: bare line feeds\n\n",
        "From: a@example.org\r\nSubject: no blank line\r\n",
        plain + "a body line\r\n",
        block({"From: caf\xc3\xa9 <a@example.org>"}),
        block({"Subject: latin \xe9"}),
        block({"Subject: a\x01control"}),
        block({"From: a@example.org", "From: b@example.org"}),
        block({"Subject: one", "subject: two"}),
        block({"To: a@example.org", "TO: b@example.org"}),
        block({"Date: Thu, 29 May 2025 03:32:50 -0000", "Date: Fri, 30 May 2025 03:32:50 -0000"}),
        block({"Message-ID: <=?utf-8?q?id?=@x>"}),
        block({"Content-Type: text/plain; name==?utf-8?q?x?="}),
        block({"Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\""}),
        block({"Content-Type: application/pkcs7-mime; smime-type=enveloped-data"}),
        block({"Content-Type: text"}),
        block({"Subject: -----BEGIN PGP MESSAGE-----"}),
        block({"Date: not a date at all"}),
        block({"From a@example.org Thu May 29 03:32:50 2025", "Subject: mbox line"}),
        block({"Subject : space before the colon"}),
        block({" starts with a continuation"}),
        block({"Subject: s", "   "}),
        block({"no colon here"}),
        block({": no name"}),
        // Address lists GMime reads only in part, or not at all.
        block({"From: \"Last, First\" <first@example.org> (unclosed", "In-Reply-To: <p1@x>",
               "Referenc\\s: <g@x>", "\t<p1@x>", "Message-ID: <r@x>",
               "Content-Type: multipart/alternatrst@ee.org"}),
        block({"From:", "Subject: s"}),
        block({"From: a@example.org", "To: ,"}),
    };
    for (std::size_t i = 0; i < others.size(); ++i) {
        const std::string label = "other block " + std::to_string(i) + ":\n" + others[i];
        // The reader must decline the block instead of returning a partial record; the next check
        // then shows that parse_header_block still gives what the whole parse gives, or fails with
        // it.
        EXPECT_FALSE(detail::read_plain_header_block(others[i], kAccount, kFolder, kFallback))
            << label;
        expect_same_record(others[i], label);
    }
}

// The fixtures, whole and as their header blocks alone.
TEST(HeaderBlock, EveryFixtureAndItsHeaderBlockGiveTheWholeParsesRecord) {
    // Counts only header blocks cut from fixtures; the whole messages compared first do not add to
    // it.
    int blocks_read_field_by_field = 0;
    for (const auto& entry : std::filesystem::directory_iterator(WF_MIME_FIXTURES)) {
        const std::string raw = testing::read_file(entry.path().string());
        const std::string name = entry.path().filename().string();
        // Here parse_header_block is given the complete message, body included, and must still
        // return a record without body or attachments.
        expect_same_record(raw, name);
        const std::size_t end = raw.find("\r\n\r\n");
        // A fixture without a CRLF blank line, such as one with bare line feeds, is compared only
        // whole.
        if (end == std::string::npos) continue;
        // The 4 keeps the blank line in the block; without it the field-by-field reader would
        // decline, as for the "no blank line" case above.
        const std::string header = raw.substr(0, end + 4);
        // The expected record is now the whole parse of the header alone, not that of the full
        // message.
        expect_same_record(header, name + " (its header block)");
        if (detail::read_plain_header_block(header, kAccount, kFolder, kFallback))
            ++blocks_read_field_by_field;
    }
    // At least four fixtures must take the field-by-field path. Otherwise this test could pass
    // with every block going through the whole parse, comparing that parse with itself.
    EXPECT_GT(blocks_read_field_by_field, 3);
}

// A header block cannot list attachments; a top-level multipart/mixed announces them, in either
// reading of the block, and nothing else does.
TEST(HeaderBlock, ATopLevelMultipartMixedAnnouncesAttachments) {
    // The cases cover mixed case and a folded parameter, other multipart types, and the words
    // "multipart/mixed" in a Subject, which must not count. The last three are blocks the
    // field-by-field reader declines, so the announcement is checked on that path too.
    const struct {
        std::string raw;
        bool announced;
    } cases[] = {
        {block({"From: a@example.org", "Content-Type: multipart/mixed; boundary=\"m1\""}), true},
        {block({"From: a@example.org", "Content-Type: Multipart/MIXED;", " boundary=m2"}), true},
        {block({"From: a@example.org", "Content-Type: multipart/alternative; boundary=a"}), false},
        {block({"From: a@example.org", "Content-Type: multipart/related; boundary=r"}), false},
        {block({"From: a@example.org", "Content-Type: application/pdf"}), false},
        {block({"From: a@example.org", "Subject: multipart/mixed"}), false},
        {block({"From: a@example.org"}), false},
        // Read by the whole parse: a repeated Subject, and 8-bit text.
        {block({"Subject: one", "Subject: two", "Content-Type: multipart/mixed; boundary=x"}),
         true},
        {block({"Subject: caf\xc3\xa9", "Content-Type: multipart/mixed; boundary=x"}), true},
        {block({"Subject: caf\xc3\xa9", "Content-Type: text/plain"}), false},
    };
    for (const auto& c : cases) {
        auto m = parse_header_block(c.raw, kAccount, kFolder, kFallback);
        ASSERT_TRUE(m) << c.raw;
        EXPECT_EQ(announces_attachments(*m), c.announced) << c.raw;
        // bodystructure is filled exactly when attachments are announced; for any other type it
        // must be empty, not hold some other description.
        EXPECT_EQ(m->bodystructure.empty(), !c.announced) << c.raw;
        EXPECT_TRUE(m->attachments.empty()) << c.raw;
        // The whole message lists its attachments instead of announcing them.
        auto whole = parse_raw_message(c.raw, kAccount, kFolder, kFallback);
        ASSERT_TRUE(whole) << c.raw;
        // Holds for the multipart/mixed cases as well, which is why whole_parse_without_body has
        // to set the marker itself.
        EXPECT_FALSE(announces_attachments(*whole)) << c.raw;
    }
}

// What makes a field: the raw value runs from after the colon through the CRLF of its last line.
TEST(HeaderBlock, FieldsAndTheirRawValues) {
    // Nothing is trimmed or unfolded at this stage: the two spaces before "two", the inner CRLF
    // and the tab all stay in the value. The last field shows that no space is needed after the
    // colon.
    const auto fields =
        detail::split_plain_header_block("Subject:  two\r\n\tlines\r\nX-Empty:\r\nTo:a@x\r\n\r\n");
    ASSERT_TRUE(fields);
    // Three, because the closing blank line is no field and the folded line belongs to Subject.
    // Asserted before the indexing below, which would otherwise read past the end of a shorter
    // list.
    ASSERT_EQ(fields->size(), 3u);
    EXPECT_EQ((*fields)[0].name, "Subject");
    EXPECT_EQ((*fields)[0].raw_value, "  two\r\n\tlines\r\n");
    EXPECT_EQ((*fields)[1].name, "X-Empty");
    // An empty field still has its line end as raw value, so the value is never an empty string
    // here.
    EXPECT_EQ((*fields)[1].raw_value, "\r\n");
    EXPECT_EQ((*fields)[2].name, "To");
    EXPECT_EQ((*fields)[2].raw_value, "a@x\r\n");
}

}  // namespace
}  // namespace wf::mime::plain_header_block_tests
