// The stored message of a scheduled e-mail read back from its text: the golden table with
// positions.
#include "wire/decode/scheduled.h"

#include "wire/decode/golden.h"
#include "wire/decode/sending.h"

namespace wf::wire {
namespace {

using testing::GoldenCase;

// Checks how a composed message kept as JSON text is read back, with the line and column of every
// fault in the table. The list form declared here gives the address-list rows a way to write their
// result. The golden table runs hand-written texts through the payload, compose and address-list
// readers. The tests after it serialize a ComposeEmail and read the text back as both record
// types, feed in very deep nesting, and check the listing summary, which returns blanks where the
// readers would return an error.
struct AddressListForm : json::ListCodec<AddressForm> {};

// These readers get the raw text with no parse beforehand, so empty input, a byte order mark, bad
// escapes and trailing text are their own results to report. Their messages also end in a
// position, which readers of a parsed value do not give.
const std::map<std::string, testing::Reader>& scheduled_readers() {
    static const std::map<std::string, testing::Reader> r = {
        {"payload",
         testing::text_reader<ScheduledEmailPayloadForm>(deserialize_scheduled_email_payload_json)},
        {"compose", testing::text_reader<ComposeEmailForm>(deserialize_compose_email_json)},
        {"address_list", testing::text_reader<AddressListForm>([](std::string_view text) {
             // The address-list reader works at a place inside a larger text, so read_whole_text
             // is what lets it run on a plain string like the other two.
             return json::read_whole_text(text, deserialize_address_list_json);
         })},
    };
    return r;
}

// This is 45 bytes long, and the expected columns below count on it. With the opening brace it
// fills columns 1 to 46, then "to" and "bcc" with their commas take 17 more, and the closing brace
// that reveals the missing `cc` is at column 64. Changing the name or address shifts these
// numbers.
#define FROM R"("from":{"name":"Me","email":"me@example.com"})"
// Equal to the input because it already has the writer's key order, name before email.
#define FROM_OUT R"("from":{"name":"Me","email":"me@example.com"})"
// Leaves out both bodies, which are optional. It is 87 bytes long, so in the row that appends "
// {}" the stray brace is at column 89.
#define MINIMAL "{" FROM R"(,"to":[],"cc":[],"bcc":[],"subject":"Hi"})"
// Absent bodies are written back as null, while the other unset fields of the record, such as
// attachments, do not appear at all.
#define MINIMAL_OUT \
    "= {" FROM_OUT R"(,"to":[],"cc":[],"bcc":[],"subject":"Hi","bodyText":null,"bodyHtml":null})"

// Columns count bytes from 1, and a line break resets them to 0. In the last payload row Zażółć
// takes 10 bytes for 6 letters, so the 5 is at column 30, not 26. A scalar of the wrong type is
// reported at its last byte. Repeating a known key is a fault, and values of unknown keys must
// still be valid JSON. The array form may stop after seven of its twelve elements: six are too
// few, and a thirteenth counts as trailing characters.
constexpr GoldenCase kScheduledCases[] = {
    {"payload", MINIMAL, MINIMAL_OUT},
    {"payload",
     "{" FROM R"(,"to":[],"cc":[],"bcc":[],"subject":"Hi","bodyText":null,"bodyHtml":null})",
     MINIMAL_OUT},
    {"payload", MINIMAL "\n", MINIMAL_OUT},
    {"payload",
     R"({"subject":"Hi","bcc":[],"cc":[{"email":"c@x"}],"to":[["To",  "t@x"]],"x":{"deep":[1,{"a":null}]},)" FROM
     R"(,"bodyHtml":"<p>\u00e9\ud83d\ude00</p>"})",
     "= {" FROM_OUT
     R"(,"to":[{"name":"To","email":"t@x"}],"cc":[{"name":null,"email":"c@x"}],"bcc":[],"subject":"Hi","bodyText":null,"bodyHtml":"<p>é😀</p>"})"},
    {"payload", R"([{"email":"me@x"},[],[],[],"s",null,"h"])",
     R"(= {"from":{"name":null,"email":"me@x"},"to":[],"cc":[],"bcc":[],"subject":"s","bodyText":null,"bodyHtml":"h"})"},
    // Faults of the record.
    {"payload", "{}", "missing field `from` at line 1 column 2"},
    {"payload", "{" FROM R"(,"to":[],"bcc":[]})", "missing field `cc` at line 1 column 64"},
    {"payload", "{" FROM R"(,"to":[],"cc":[],"bcc":[],"subject":null})",
     "invalid type: null, expected a string at line 1 column 86"},
    {"payload", R"({"to":null})", "invalid type: null, expected a sequence at line 1 column 10"},
    {"payload", R"({"from":null})",
     "invalid type: null, expected struct Address at line 1 column 12"},
    {"payload", R"({"from":{"name":"Me"}})", "missing field `email` at line 1 column 21"},
    {"payload", R"({"bodyText":null,"bodyText":"x"})",
     "duplicate field `bodyText` at line 1 column 27"},
    {"payload", R"([{"email":"me@x"},[],[],[],"s",null])",
     "invalid length 6, expected struct ScheduledEmailPayload with 12 elements at line 1 column "
     "36"},
    {"payload", R"([{"email":"me@x"},[],[],[],"s",null,null,[],null,null,[],null,null])",
     "trailing characters at line 1 column 63"},
    {"payload", R"("hello")",
     "invalid type: string \"hello\", expected struct ScheduledEmailPayload at line 1 column 7"},
    // Faults of the text.
    {"payload", "", "EOF while parsing a value at line 1 column 0"},
    {"payload", "   \n ", "EOF while parsing a value at line 2 column 1"},
    {"payload", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
    {"payload", MINIMAL " {}", "trailing characters at line 1 column 89"},
    {"payload", R"({"subject":"Hi",})", "trailing comma at line 1 column 17"},
    {"payload", R"({"x":[1,2,]})", "trailing comma at line 1 column 11"},
    {"payload", R"({"x":tru})", "expected ident at line 1 column 9"},
    {"payload", R"({"x":01})", "invalid number at line 1 column 7"},
    {"payload", R"({"x":"\q"})", "invalid escape at line 1 column 8"},
    {"payload", R"({"bodyText":"\ud83dx"})", "unexpected end of hex escape at line 1 column 20"},
    {"payload", R"({"bodyText":"\ude00"})",
     "lone leading surrogate in hex escape at line 1 column 19"},
    {"payload", "{\"subject\":\"a\nb\"}",
     "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
    {"payload", R"({"subject" "Hi"})", "expected `:` at line 1 column 12"},
    {"payload", R"({subject:1})", "key must be a string at line 1 column 2"},
    {"payload", R"({"to":[)", "EOF while parsing a list at line 1 column 7"},
    {"payload", R"({"subject":"Hi")", "EOF while parsing an object at line 1 column 15"},
    {"payload", R"({"x":1e999})", "number out of range at line 1 column 10"},
    {"payload", "{\n  \"subject\": \"Zażółć\",\n  \"to\": 5\n}",
     "invalid type: integer `5`, expected a sequence at line 3 column 9"},
    {"payload", "{\"subject\":\"Zażółć\",\"to\":5}",
     "invalid type: integer `5`, expected a sequence at line 1 column 30"},

    // ComposeEmail names itself in its messages.
    {"compose", MINIMAL, MINIMAL_OUT},
    {"compose", R"([{"email":"me@x"},[],[],[],"s",null])",
     "invalid length 6, expected struct ComposeEmail with 12 elements at line 1 column 36"},
    {"compose", "7", "invalid type: integer `7`, expected struct ComposeEmail at line 1 column 1"},

    // Address lists at a place in the text.
    {"address_list", R"([{"email":"a@x"}, ["B", "b@x"]])",
     R"(= [{"name":null,"email":"a@x"},{"name":"B","email":"b@x"}])"},
    {"address_list", R"({"email":"a@x"})",
     "invalid type: map, expected a sequence at line 1 column 0"},
    {"address_list", R"([{"email":"a@x"} {"email":"b@x"}])",
     "expected `,` or `]` at line 1 column 18"},
    {"address_list", R"([5])",
     "invalid type: integer `5`, expected struct Address at line 1 column 2"},
    {"address_list", R"([{"email":"a@x","email":"b@x"}])",
     "duplicate field `email` at line 1 column 23"},
    {"address_list", R"([["A"]])",
     "invalid length 1, expected struct Address with 2 elements at line 1 column 6"},
};

TEST(ScheduledPayloadText, GoldenTable) {
    testing::run_golden(scheduled_readers(), kScheduledCases);
}

TEST(ScheduledPayloadText, WhatScheduleEmailStoresReadsBackIntoBothRecords) {
    ComposeEmail e;
    e.from = {std::nullopt, "me@example.com"};
    // The quotes in the name, and the tab and line break below, must be escaped by the writer.
    // Left raw, a quote would end the string early and a control character would be refused by the
    // reader.
    e.message.to = {{std::string("Ann \"A\""), "ann@example.com"}};
    e.message.bcc = {{std::nullopt, "b@example.com"}};
    e.message.subject = "Zażółć\tgęślą";
    e.message.body_text = "line 1\nline 2";
    const std::string stored = serialize_compose_email(e);
    auto compose = deserialize_compose_email_json(stored);
    // Stops the test here on failure, because the next line dereferences the result.
    ASSERT_TRUE(compose) << compose.error().display();
    EXPECT_EQ(*compose, e);
    auto payload = deserialize_scheduled_email_payload_json(stored);
    ASSERT_TRUE(payload) << payload.error().display();
    // The payload is a different type from ComposeEmail, so it is compared field by field and not
    // as a whole.
    EXPECT_EQ(payload->from, e.from);
    EXPECT_EQ(payload->message.to, e.message.to);
    EXPECT_EQ(payload->message.bcc, e.message.bcc);
    EXPECT_EQ(payload->message.subject, e.message.subject);
    EXPECT_EQ(payload->message.body_text, e.message.body_text);
    EXPECT_EQ(payload->message.body_html, std::nullopt);
}

// Fills the fields that the short texts in the table leave unset, so losing one on the way out or
// back shows up here.
TEST(ScheduledPayloadText, AttachmentsProtectionReplyHeadersAndTrackingAreKept) {
    ComposeEmail e;
    e.from = {std::nullopt, "me@example.com"};
    e.message.to = {{std::nullopt, "ann@example.com"}};
    e.message.subject = "Later";
    e.message.body_html = "<img src=\"cid:i1@x\">";
    // One attachment without a content id and one with it, so both forms are written and read
    // back.
    e.message.attachments = {{"a.pdf", "application/pdf", "JVBERi0=", std::nullopt},
                             {"i.png", "image/png", "iVBORw==", std::string("i1@x")}};
    e.crypto_options = CryptoOptions{"pgp", true, true, std::string("ABCD")};
    e.message.in_reply_to = "orig@example.com";
    e.message.references = {"root@example.com", "orig@example.com"};
    e.track_opens = true;
    const std::string stored = serialize_compose_email(e);
    auto compose = deserialize_compose_email_json(stored);
    ASSERT_TRUE(compose) << compose.error().display();
    EXPECT_EQ(*compose, e);
    // The same text is read a second time as the stored payload; a field known to only one of the
    // two records would pass the first comparison and fail here.
    auto payload = deserialize_scheduled_email_payload_json(stored);
    ASSERT_TRUE(payload) << payload.error().display();
    EXPECT_EQ(payload->message.attachments, e.message.attachments);
    EXPECT_EQ(payload->crypto_options, e.crypto_options);
    EXPECT_EQ(payload->message.in_reply_to, e.message.in_reply_to);
    EXPECT_EQ(payload->message.references, e.message.references);
    EXPECT_EQ(payload->track_opens, e.track_opens);
    // Only an inline image names a content id.
    EXPECT_EQ(stored.find("\"contentId\":null"), std::string::npos) << stored;
}

TEST(ScheduledPayloadText, NestingBeyondTheBudgetFailsWithoutRecursion) {
    // Known keys: the list, the address and its name take what they expect and stop at once.
    std::string deep = R"({"to":)" + std::string(200, '[');
    auto r = deserialize_scheduled_email_payload_json(deep);
    ASSERT_FALSE(r);
    // Column 7 opens the list and column 8 an address in array form. The bracket at column 9
    // stands where the name should be; it is refused before being consumed, so the position is
    // still column 8. The other 197 brackets play no part.
    EXPECT_EQ(r.error().display(), "invalid type: sequence, expected a string at line 1 column 8");
    // An unknown key's value of any depth is walked, not recursed into.
    std::string skipped = R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') +
                          R"(,"from":{"email":"a"},"to":[],"cc":[],"bcc":[],"subject":""})";
    // Succeeds only if the reader gets past the whole nested value and then finds the required
    // keys after it.
    auto s = deserialize_scheduled_email_payload_json(skipped);
    ASSERT_TRUE(s) << s.error().display();
    std::string broken = R"({"x":)" + std::string(100000, '{');
    auto b = deserialize_scheduled_email_payload_json(broken);
    ASSERT_FALSE(b);
    // In {"x":{{ the second inner brace stands where a key must be, so the fault arises there and
    // not from the depth.
    EXPECT_EQ(b.error().message, "key must be a string");
}

// The listing shows what a stored message has, whatever else it holds or lacks.
TEST(ScheduledPayloadText, TheListingTakesWhatHasTheExpectedKind) {
    struct Case {
        const char* json;
        // In order: the sender as shown, the subject and the recipients' addresses.
        ScheduledEmailSummary expected;
    };
    // A name that is empty or null leaves the bare address, and a missing address still gives "A
    // <>". Unlike the readers above, the summary takes addresses only in object form, so of
    // [5,null,{"email":7},["C","c@x"],{"email":"b@x"}] just b@x remains. People in cc are not
    // listed. Text that breaks off gives a blank summary, even when the subject was already
    // complete.
    const Case cases[] = {
        {R"({"from":{"name":"Alice","email":"a@x"},"subject":"Hi","to":[{"email":"b@x"},)"
         R"({"name":"C","email":"c@x"}],"cc":[{"email":"d@x"}]})",
         {"Alice <a@x>", "Hi", {"b@x", "c@x"}}},
        {R"({"from":{"name":"","email":"a@x"}})", {"a@x", "", {}}},
        {R"({"from":{"name":null,"email":"a@x"}})", {"a@x", "", {}}},
        {R"({"from":{"name":"A"}})", {"A <>", "", {}}},
        {R"({"from":"a@x","subject":5,"to":"b@x"})", {"", "", {}}},
        {R"({"from":["A","a@x"],"to":[5,null,{"email":7},["C","c@x"],{"email":"b@x"}]})",
         {"", "", {"b@x"}}},
        {R"({"x":[[[{"y":[]}]]],"subject":"S","bodyText":7})", {"", "S", {}}},
        {R"({"subject":"S")", {"", "", {}}},
        {R"(["S"])", {"", "", {}}},
        {"", {"", "", {}}},
    };
    // The summary comes back as a plain value with no error to test for, so blanks are the only
    // sign of unusable text.
    for (const Case& c : cases)
        EXPECT_EQ(summarize_scheduled_email_json(c.json), c.expected) << c.json;

    // Ties the summary to what the serializer really writes, since the cases above are typed by
    // hand and could drift from it.
    ComposeEmail e;
    e.from = {std::string("Me"), "me@example.com"};
    e.message.to = {{std::nullopt, "ann@example.com"}, {std::string("Bo"), "bo@example.com"}};
    e.message.subject = "Later";
    e.message.attachments = {{"a.pdf", "application/pdf", "JVBERi0=", std::nullopt}};
    // The parentheses around the expected value are needed: the preprocessor does not treat braces
    // as grouping and would split the macro's arguments at the commas inside them.
    EXPECT_EQ(summarize_scheduled_email_json(serialize_compose_email(e)),
              (ScheduledEmailSummary{
                  "Me <me@example.com>", "Later", {"ann@example.com", "bo@example.com"}}));
}

}  // namespace
}  // namespace wf::wire
