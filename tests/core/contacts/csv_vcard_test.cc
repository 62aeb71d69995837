// The CSV and vCard readers and the vCard writer on texts as other programs write them.
#include <gtest/gtest.h>

#include "core/contacts/csv.h"
#include "core/contacts/vcard.h"

namespace wf::core::contacts {
namespace {

using Fields = std::vector<std::string>;

TEST(CsvReader, QuotingAsRfc4180) {
    struct Case {
        const char* text;
        std::vector<Fields> records;
    } cases[] = {
        {"a,\"b,c\",d\n", {{"a", "b,c", "d"}}},
        {"\"say \"\"hi\"\"\",x", {{"say \"hi\"", "x"}}},
        {"a,\"two\nlines\",b\r\nc,d\r\n", {{"a", "two\nlines", "b"}, {"c", "d"}}},
        {"a,\"two\r\nlines\"\n", {{"a", "two\nlines"}}},
        {"\xEF\xBB\xBF"
         "email,name\n",
         {{"email", "name"}}},
        {"a,b,\n", {{"a", "b", ""}}},
        {" \" padded \" , x \n", {{"padded", "x"}}},
    };
    for (const Case& c : cases) {
        auto records = parse_csv(c.text);
        ASSERT_EQ(records.size(), c.records.size()) << c.text;
        for (std::size_t i = 0; i < records.size(); ++i)
            EXPECT_EQ(records[i].fields, c.records[i]) << c.text;
    }
}

TEST(CsvReader, RecordsKnowTheirFirstLine) {
    auto records = parse_csv("email\n\"a\nb\"\n\nx@y\n");
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[1].line, 2u);
    EXPECT_TRUE(records[2].blank);
    EXPECT_EQ(records[2].line, 4u);
    EXPECT_EQ(records[3].line, 5u);
}

// Cards as real address books write them (hand-written from the RFC 6350 and vCard 2.1
// examples): each must give these fields.
TEST(VCardReader, RealWorldCards) {
    struct Case {
        const char* label;
        std::string text;
        VCardFields want;
    };
    Case cases[] = {
        {"vCard 2.1, quoted-printable in ISO-8859-1 with a soft line break",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:M=FCller;J="
         "\r\n"
         "=FCrgen\r\nFN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:J=FCrgen M=FCller\r\n"
         "EMAIL;INTERNET;WORK:Juergen@Example.DE\r\nTEL;WORK;VOICE:+49 30 1234\r\n"
         "NOTE;ENCODING=QUOTED-PRINTABLE:Zeile 1=0D=0AZeile 2\r\nEND:VCARD\r\n",
         {"Jürgen Müller",
          "juergen@example.de",
          "+49 30 1234",
          std::nullopt,
          std::nullopt,
          "Zeile 1\r\nZeile 2",
          {}}},
        {"vCard 3.0 with a BOM, LF line ends, folding, a grouped and a preferred address",
         "\xEF\xBB\xBF"
         "BEGIN:VCARD\nVERSION:3.0\nFN:Dr. Ann\n  Lee\nN:Lee;Ann;;Dr.;\n"
         "item1.EMAIL;type=INTERNET:ann@home.example\n"
         "EMAIL;TYPE=INTERNET,pref:Ann.Lee@Work.Example\nitem1.X-ABLabel:home\n"
         "ORG:Acme\\, Inc.;Research\nCATEGORIES:Friends,Work\\, Team\nUID:urn:uuid:1234\n"
         "END:VCARD\n",
         {"Dr. Ann Lee",
          "ann.lee@work.example",
          std::nullopt,
          "Acme, Inc.",
          "urn:uuid:1234",
          std::nullopt,
          {"Friends", "Work, Team"}}},
        {"vCard 4.0 with escapes and a tab-folded note",
         "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Chen\\, Wei\r\nEMAIL;PREF=1:wei@example.cn\r\n"
         "NOTE:line one\\nline two\\; with \\\\ back\r\n\tslash\r\nTEL;VALUE=uri:tel:+86-10-1\r\n"
         "END:VCARD\r\n",
         {"Chen, Wei",
          "wei@example.cn",
          "+86-10-1",
          std::nullopt,
          std::nullopt,
          "line one\nline two; with \\ backslash",
          {}}},
        {"N alone, UTF-8 names",
         "BEGIN:VCARD\nN:Ødegård;Åse\nEMAIL:ase@example.no\nEND:VCARD\n",
         {"Åse Ødegård",
          "ase@example.no",
          std::nullopt,
          std::nullopt,
          std::nullopt,
          std::nullopt,
          {}}},
        {"N before FN: the name is FN",
         "BEGIN:VCARD\nVERSION:3.0\nN:蔡;媛;;;\nFN:蔡媛\nEMAIL:yuan@example.cn\nEND:VCARD\n",
         {"蔡媛", "yuan@example.cn", std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}}},
        {"values that end in a lone backslash keep it",
         "BEGIN:VCARD\nFN:Bo\nEMAIL:bo@example.org\nORG:Acme\\\nCATEGORIES:a,b\\\nEND:VCARD\n",
         {"Bo",
          "bo@example.org",
          std::nullopt,
          "Acme\\",
          std::nullopt,
          std::nullopt,
          {"a", "b\\"}}},
    };
    for (const Case& c : cases) {
        auto cards = parse_vcards(c.text);
        ASSERT_EQ(cards.size(), 1u) << c.label;
        const VCardFields& got = cards[0];
        EXPECT_EQ(got.name, c.want.name) << c.label;
        EXPECT_EQ(got.email, c.want.email) << c.label;
        EXPECT_EQ(got.phone, c.want.phone) << c.label;
        EXPECT_EQ(got.company, c.want.company) << c.label;
        EXPECT_EQ(got.uid, c.want.uid) << c.label;
        EXPECT_EQ(got.notes, c.want.notes) << c.label;
        EXPECT_EQ(got.categories, c.want.categories) << c.label;
    }
}

TEST(VCardReader, CardsWithoutEndAreDropped) {
    auto cards = parse_vcards(
        "BEGIN:VCARD\nEMAIL:a@x\nEND:VCARD\nBEGIN:VCARD\nEMAIL:b@x\nbegin:vcard\nEMAIL:c@x\n"
        "end:vcard\nBEGIN:VCARD\nEMAIL:d@x\n");
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].email, "a@x");
    EXPECT_EQ(cards[1].email, "c@x");
}

TEST(VCardWriter, EscapesAndFoldsSoTheReaderGetsTheSameBack) {
    VCardOut out;
    out.uid = "u-1";
    out.name = "Ann, the; \\ Lee";
    out.email = "ann@example.com";
    out.company = "Ünïcödé Ltd; Sales";
    out.notes = std::string("first line\nsecond, with ; and \\\r\n") + std::string(200, 'x') +
                "日本語のテキスト日本語のテキスト日本語のテキスト日本語のテキスト";
    out.categories = {"Friends, close", "Work"};
    std::string text;
    append_vcard(text, out);

    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - start, 75u) << text.substr(start, end - start);
        // A fold never cuts a UTF-8 sequence: no continuation begins with a continuation byte.
        if (text[start] == ' ' && end > start + 1)
            EXPECT_NE(static_cast<unsigned char>(text[start + 1]) & 0xC0, 0x80);
        start = end + 2;
    }
    EXPECT_NE(text.find("FN:Ann\\, the\\; \\\\ Lee\r\n"), std::string::npos) << text;

    auto cards = parse_vcards(text);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].name, out.name);
    EXPECT_EQ(cards[0].company, out.company);
    std::string note_lf = *out.notes;
    note_lf.replace(note_lf.find("\r\n"), 2, "\n");
    EXPECT_EQ(cards[0].notes, note_lf);
    EXPECT_EQ(cards[0].categories, out.categories);
    EXPECT_EQ(cards[0].uid, "u-1");
}

}  // namespace
}  // namespace wf::core::contacts
