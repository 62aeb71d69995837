// Which fault is reported when several are present: a parsed object's keys are read in ascending
// byte order, missing required keys are settled after every present key in declaration order,
// and a text is read in the order it was written.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json/record_reader.h"
#include "wire/decode/account.h"
#include "wire/decode/calendar_event.h"
#include "wire/decode/contact.h"
#include "wire/decode/scheduled.h"
#include "wire/decode/search.h"
#include "wire/decode/sending.h"

namespace wf::wire {
namespace {

template <class Fn>
std::string message_of(Fn fn, std::string_view input) {
    auto v = json::parse_json_value(input);
    EXPECT_TRUE(v) << input;
    if (!v) return {};
    auto r = fn(*v);
    return r ? std::string("decoded") : r.error().message;
}

TEST(KeyOrder, TheKeyThatSortsFirstDecides) {
    // Written with the later key first each time, so text order would give the other answer.
    EXPECT_EQ(message_of(deserialize_new_calendar_event, R"({"title":5,"all_day":"yes"})"),
              "invalid type: string \"yes\", expected a boolean");
    EXPECT_EQ(message_of(deserialize_account, R"({"name":6,"email":5})"),
              "invalid type: integer `5`, expected a string");
    EXPECT_EQ(message_of(deserialize_address, R"({"name":5,"email":6})"),
              "invalid type: integer `6`, expected a string");
    EXPECT_EQ(message_of(deserialize_send_email_args, R"({"to":5,"accountId":5})"),
              "invalid type: integer `5`, expected a formatted UUID string");
    EXPECT_EQ(message_of(deserialize_send_email_args, R"({"bodyHtml":5,"bcc":5})"),
              "invalid type: integer `5`, expected a sequence");
    EXPECT_EQ(message_of(deserialize_search_filters_input, R"({"sortAsc":1,"query":2})"),
              "invalid type: integer `2`, expected a string");
    // A key that is a prefix of another sorts before it.
    EXPECT_EQ(message_of(deserialize_search_filters_input, R"({"folderIds":5,"folderId":5})"),
              "invalid type: integer `5`, expected a string");
    EXPECT_EQ(message_of(deserialize_email_template, R"({"id":"x","account_id":"y"})"),
              "UUID parsing failed: invalid character: found `y` at 1");
    EXPECT_EQ(message_of(deserialize_email_template, R"({"body_text":1,"body_html":2})"),
              "invalid type: integer `2`, expected a string");
}

TEST(KeyOrder, BytesNotLettersDecide) {
    // Unknown keys are passed over wherever they sort ("Zeta" before, "\u00e9" after every
    // ASCII key), with their values unread.
    EXPECT_EQ(message_of(deserialize_search_filters_input, R"({"\u00e9":1,"to":5,"Zeta":[]})"),
              "invalid type: integer `5`, expected a string");
    // After a shared prefix the next byte decides: "isStarred" before "isUnread".
    EXPECT_EQ(message_of(deserialize_search_filters_input, R"({"isUnread":1,"isStarred":2})"),
              "invalid type: integer `2`, expected a boolean");
    // "Subject" is not "subject": it names no field and the real key's fault is reported.
    EXPECT_EQ(message_of(deserialize_search_filters_input, R"({"Subject":"x","subject":7})"),
              "invalid type: integer `7`, expected a string");
}

TEST(KeyOrder, MissingKeysComeAfterEveryPresentKey) {
    // `id` is missing and sorts first, but the bad `name` is what is reported.
    EXPECT_EQ(message_of(deserialize_account, R"({"name":null})"),
              "invalid type: null, expected a string");
    EXPECT_EQ(message_of(deserialize_email_flags, R"({"seen":true,"deleted":null})"),
              "invalid type: null, expected a boolean");
    // Several missing: the first in declaration order, not in byte order.
    EXPECT_EQ(message_of(deserialize_new_calendar_event, R"({"title":"t"})"),
              "missing field `calendar_id`");
    EXPECT_EQ(message_of(deserialize_new_calendar_event,
                         R"({"calendar_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","title":"t"})"),
              "missing field `start`");
    EXPECT_EQ(message_of(deserialize_account, R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})"),
              "missing field `name`");
    EXPECT_EQ(message_of(deserialize_save_draft_args,
                         R"({"accountId":"67e55044-10b1-426f-9247-bb680e5fe0c8"})"),
              "missing field `draftId`");
    EXPECT_EQ(message_of(deserialize_email_template, R"({"created_at":"2024-05-01T00:00:00Z"})"),
              "missing field `id`");
}

TEST(KeyOrder, TextIsReadInTheOrderItWasWritten) {
    auto text = deserialize_compose_email_json(R"({"to":null,"from":null})");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, "invalid type: null, expected a sequence");
    EXPECT_EQ(message_of(deserialize_compose_email, R"({"to":null,"from":null})"),
              "invalid type: null, expected struct Address");
}

}  // namespace
}  // namespace wf::wire
