// How text becomes words, what of an e-mail each field holds, and how a query text is read.
#include "search/analysis.h"

#include <gtest/gtest.h>

#include "search/detail/stored_fields.h"

namespace wf::search {
namespace {

using Words = std::vector<std::string>;

// The last case pins the length limit: a word of 40 letters is kept, one of 41 is dropped whole
// instead of being cut, and the short word after it still comes through.
TEST(Analysis, WordsSplitAtEveryNonLetterNonDigitAndAreLowerCased) {
    const struct {
        std::string text;
        Words words;
    } cases[] = {
        {"Hello, World!", {"hello", "world"}},
        {"anna.nowak@example.com", {"anna", "nowak", "example", "com"}},
        {"O'Brien re:budget_2024", {"o", "brien", "re", "budget", "2024"}},
        {"Zażółć GĘŚLĄ jaźń", {"zażółć", "gęślą", "jaźń"}},
        {"STRASSE Straße", {"strasse", "straße"}},
        {"ΣΊΣΥΦΟΣ", {"σίσυφος"}},        // full lower-casing, final sigma included
        {"x²+½ = ٣", {"x²", "½", "٣"}},  // numbers of every kind are digits
        {"  \t\r\n", {}},
        {"", {}},
        {"a\xff"
         "b\xc3",
         {"a", "b"}},  // invalid bytes separate words
        {std::string(40, 'a') + " " + std::string(41, 'b') + " c", {std::string(40, 'a'), "c"}},
    };
    for (const auto& c : cases) EXPECT_EQ(analyse(c.text), c.words) << c.text;
}

// A tag ends at the first '>', even inside a quoted attribute. In the last case "<a href='x>" is
// removed, "y'" stays as text, and the next '>' is a lone one and goes, which leaves "y'link".
TEST(Analysis, TagsAreRemovedCharacterByCharacter) {
    const struct {
        std::string html, text;
    } cases[] = {
        {"<b>Hello World</b>", "Hello World"},
        {"<p>one</p><p>two</p>", " one  two "},  // blocks keep their words apart
        {"wo<B>r</B>d<br/>next", "word next"},   // styling inside a word leaves nothing
        {"a > b", "a  b"},                       // a lone '>' goes, spaces stay
        {"keep <this and the rest", "keep "},    // no '>': the rest is dropped
        {"&amp; &lt;x&gt;", "&amp; &lt;x&gt;"},  // entities are not decoded
        {"<a href='x>y'>link</a>", "y'link"},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_tags(c.html), c.text) << c.html;
    // The two steps chained: the spaces left by the block tags are what keep this from becoming
    // the single word "onetwo".
    EXPECT_EQ(analyse(strip_tags("<p>one</p><p>two</p>")), Words({"one", "two"}));
}

// Where the name is missing the address takes its place, so in the recipients' text such an
// address appears twice, once as name and once as itself.
TEST(Analysis, RecipientsAreNameAndAddressJoinedBySpaces) {
    EXPECT_EQ(recipients_text({}), "");
    EXPECT_EQ(recipients_text({Address{std::nullopt, "a@x.org"}}), "a@x.org a@x.org");
    EXPECT_EQ(
        recipients_text({Address{std::string("Ann"), "a@x.org"}, Address{std::nullopt, "b@y.org"}}),
        "Ann a@x.org b@y.org b@y.org");
    EXPECT_EQ(sender_name_text(Address{std::nullopt, "s@x.org"}), "s@x.org");
    EXPECT_EQ(sender_name_text(Address{std::string("Sam"), "s@x.org"}), "Sam");
}

// An attachment counts as inline only when it has both an image type and a content id; the second,
// third and fourth cases show that either one alone is not enough. One real attachment makes the
// whole list count.
TEST(Analysis, AnInlineImageIsNoAttachment) {
    // Name and size are fixed because the cases differ only in type and content id.
    const auto att = [](const char* type, std::optional<std::string> cid) {
        return Attachment{"f", type, 10, std::move(cid)};
    };
    const struct {
        std::vector<Attachment> list;
        bool has;
    } cases[] = {
        {{}, false},
        {{att("image/png", "logo@x")}, false},
        {{att("image/png", std::nullopt)}, true},
        {{att("application/pdf", "doc@x")}, true},
        {{att("IMAGE/PNG", "logo@x")}, true},  // compared as written
        {{att("image/png", "logo@x"), att("text/plain", std::nullopt)}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(has_real_attachment(c.list), c.has);
}

// The outer list has one group for each term between spaces or quoted phrase, and the inner list
// holds that group's words. So "subject:budget" is one group of two words, not a field filter, and
// AND, OR and NOT come out as plain lower-cased words. Terms with no letter or digit leave no
// group at all, not an empty one.
TEST(Analysis, QueryTextIsDataNeverSyntax) {
    using Groups = QueryGroups;
    const struct {
        std::string query;
        Groups groups;
    } cases[] = {
        {"budget report", {{"budget"}, {"report"}}},
        {"anna.nowak@example.com", {{"anna", "nowak", "example", "com"}}},
        {"\"budget report\" draft", {{"budget", "report"}, {"draft"}}},
        {"say \"budget report", {{"say"}, {"budget", "report"}}},  // an open quote runs to the end
        {"budget AND NOT report", {{"budget"}, {"and"}, {"not"}, {"report"}}},
        {"subject:budget -report +x", {{"subject", "budget"}, {"report"}, {"x"}}},
        {"(budget OR report)*", {{"budget"}, {"or"}, {"report"}}},
        {"- \" ( ) * ~ ^", {}},
        {"\"\"", {}},
        {"", {}},
        {"\xe2\x80\x83"
         "caf\xc3\xa9\xe3\x80\x80"
         "b",
         {{"café"}, {"b"}}},  // Unicode spaces
    };
    for (const auto& c : cases) EXPECT_EQ(query_groups(c.query), c.groups) << c.query;
}

// Excess input is cut off at the limits, not refused: of 2000 words the first kMaxQueryGroups
// groups remain, starting with "w0".
TEST(Analysis, AQueryIsBoundedHoweverLong) {
    std::string many;
    for (int i = 0; i < 2000; ++i) many += "w" + std::to_string(i) + " ";
    const QueryGroups g = query_groups(many);
    // Must stop the test on failure, since front() on an empty list is undefined.
    ASSERT_EQ(g.size(), kMaxQueryGroups);
    EXPECT_EQ(g.front(), std::vector<std::string>{"w0"});

    // The quote is never closed, so all 100 words fall into one group and meet the limit on words
    // in a phrase, not the one on groups.
    std::string phrase = "\"";
    for (int i = 0; i < 100; ++i) phrase += "p" + std::to_string(i) + " ";
    EXPECT_EQ(query_groups(phrase).at(0).size(), kMaxPhraseWords);

    EXPECT_EQ(query_groups(std::string(10000, 'x')), QueryGroups{});  // one over-long word
    // Nothing but quotes holds no words, so no groups come out.
    EXPECT_EQ(query_groups(std::string(10000, '"')), QueryGroups{});
}

// Decoding gives back exactly what was encoded, or nothing when the data is damaged or foreign.
TEST(StoredFields, RoundTripAndRefuseWhatTheyDidNotWrite) {
    using detail::StoredFields;
    // The all-empty record is a valid value and must come back as one, unlike the empty data
    // further down, which decodes to nothing.
    const StoredFields cases[] = {
        {"6f9619ff-8b86-d011-b42d-00c04fc964ff", "Quarterly report", "a@example.com", 1709632800},
        {"", "", "", 0},
        {"id", std::string(5000, 'x'), "b@example.com", -5},  // compresses; dates before 1970
        {"id", "Zażółć gęślą jaźń", "", 253402300799},
    };
    for (const auto& f : cases) {
        const std::string data = detail::encode_stored_fields(f);
        EXPECT_EQ(detail::decode_stored_fields(data), f);
        // Losing just the last byte must be noticed, so that a truncated record is not taken for
        // one with a shorter field.
        EXPECT_FALSE(detail::decode_stored_fields(data.substr(0, data.size() - 1)));
    }
    // The 5000 repeated letters must shrink to under 200 bytes, and data compressed this way
    // starts with 'z'.
    EXPECT_LT(detail::encode_stored_fields(cases[2]).size(), 200u);
    EXPECT_EQ(detail::encode_stored_fields(cases[2])[0], 'z');
    EXPECT_FALSE(detail::decode_stored_fields(""));
    EXPECT_FALSE(detail::decode_stored_fields("plain text a foreign program stored"));
    // A leading 'z' is not enough: when the bytes after it cannot be unpacked, the result is again
    // nothing.
    EXPECT_FALSE(detail::decode_stored_fields(std::string("z") + std::string(20, '\x7f')));
}

}  // namespace
}  // namespace wf::search
