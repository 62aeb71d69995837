// Contacts, blocked senders, triage, templates and account results.
#include "wire/encode/triage.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "encode_support.h"

namespace wf::wire {
namespace {

using testing::kId1;
using testing::kId2;
using testing::march_first;
using testing::uuid;
using testing::written;

TEST(TriageEncode, ContactsAndGroups) {
    // Fields not assigned here keep their defaults, and each absent one is written as an explicit
    // null instead of being dropped. A reader can therefore count on the full set of keys.
    Contact c;
    c.id = uuid(kId1);
    c.email = "ann@example.com";
    // Priority goes out capitalised as "Vip", unlike the email categories, which are lowercase.
    c.priority = Priority::Vip;
    c.phone = "+48 111";
    EXPECT_EQ(written(c), R"({"id":"0b6f6a8e-3c1d-4e2f-9a7b-5c4d3e2f1a0b","name":null,)"
                          R"("email":"ann@example.com","avatar_url":null,"priority":"Vip",)"
                          R"("phone":"+48 111","company":null,"notes":null,"vcard_uid":null,)"
                          R"("updated_at":null})");
    // Two different ids are used so that swapping id and account_id would fail the comparison.
    EXPECT_EQ(written(ContactGroup{uuid(kId1), uuid(kId2), "Team", 4, "2024-03-01 08:05:09"}),
              R"({"id":"0b6f6a8e-3c1d-4e2f-9a7b-5c4d3e2f1a0b",)"
              R"("account_id":"11111111-2222-4333-8444-555555555555","name":"Team",)"
              R"("member_count":4,"created_at":"2024-03-01 08:05:09"})");
    // The sender is already JSON text and is written as a string, with its inner quotes escaped,
    // not as a nested object. A reader has to parse that field a second time. The empty subject
    // stays "" and does not turn into null.
    EXPECT_EQ(written(ContactEmailRef{"e1", "", "2024-03-01 08:05:09",
                                      R"({"name":null,"email":"a@x"})", "hi"}),
              R"({"id":"e1","subject":"","date":"2024-03-01 08:05:09",)"
              R"("from_address":"{\"name\":null,\"email\":\"a@x\"}","snippet":"hi"})");
}

TEST(TriageEncode, ImportsBlockingAndUnsubscribing) {
    // With nothing to report, errors is still present as an empty array.
    EXPECT_EQ(written(ImportResult{3, 1, 0, {}}),
              R"({"inserted":3,"updated":1,"skipped":0,"errors":[]})");
    EXPECT_EQ(written(ImportResult{0, 0, 2, {"line 2: no address", "line 5: no address"}}),
              R"({"inserted":0,"updated":0,"skipped":2,)"
              R"("errors":["line 2: no address","line 5: no address"]})");
    EXPECT_EQ(written(BlockedSender{uuid(kId1), "spam@x", uuid(kId2), "2024-03-01 08:05:09"}),
              R"({"id":"0b6f6a8e-3c1d-4e2f-9a7b-5c4d3e2f1a0b","address":"spam@x",)"
              R"("account_id":"11111111-2222-4333-8444-555555555555",)"
              R"("blocked_at":"2024-03-01 08:05:09"})");
    // The type key tells the two outcomes apart. Success carries nothing else, while Failed has a
    // reason key even when the text is empty, as the last case shows.
    EXPECT_EQ(written(UnsubscribeResult{UnsubscribeResult::Success{}}), R"({"type":"Success"})");
    EXPECT_EQ(written(UnsubscribeResult{UnsubscribeResult::Failed{"HTTP 404"}}),
              R"({"type":"Failed","reason":"HTTP 404"})");
    EXPECT_EQ(written(UnsubscribeResult{UnsubscribeResult::Failed{""}}),
              R"({"type":"Failed","reason":""})");
}

TEST(TriageEncode, CategoriesAndRollups) {
    const char* words[] = {"personal", "newsletter", "marketing", "transactional"};
    // Casting 0 to 3 ties each word to the enumerator's numeric value: 2 must give "marketing".
    // Reordering the enum, or inserting an enumerator among these, breaks the match and needs the
    // word list changed with it.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(written(static_cast<EmailCategory>(i)), std::string("\"") + words[i] + "\"");
    // The number of emails is a field of its own beside the id list, so whoever fills the struct
    // has to keep the two in step; here both say 2.
    EXPECT_EQ(written(RollupDigest{"d1", "news@x", "2024-03-01", {"e1", "e2"}, 2, "Weekly", false}),
              R"({"id":"d1","sender_email":"news@x","date":"2024-03-01",)"
              R"("email_ids":["e1","e2"],"email_count":2,"latest_subject":"Weekly",)"
              R"("is_read":false})");
    EXPECT_EQ(written(RollupSender{"news@x", EmailCategory::Marketing, true, 7}),
              R"({"sender_email":"news@x","category":"marketing","is_rollup_enabled":true,)"
              R"("total_emails":7})");
}

TEST(TriageEncode, TemplatesAndAccountResults) {
    EmailTemplate t;
    t.id = uuid(kId1);
    t.name = "Thanks";
    t.body_text = "Thank you!";
    // Instant takes Unix seconds and then nanoseconds. 1714552200 is 2024-05-01 08:30:00 UTC, and
    // a zero fraction is left out of the text.
    t.created_at = Instant{1714552200, 0};
    // 250,000,000 nanoseconds is a quarter of a second, written as the three digits .250 before
    // the Z.
    t.updated_at = Instant{1714552200, 250'000'000};
    EXPECT_EQ(written(t), R"({"id":"0b6f6a8e-3c1d-4e2f-9a7b-5c4d3e2f1a0b","account_id":null,)"
                          R"("name":"Thanks","subject":null,"body_text":"Thank you!",)"
                          R"("body_html":null,"language":null,)"
                          R"("created_at":"2024-05-01T08:30:00Z",)"
                          R"("updated_at":"2024-05-01T08:30:00.250Z"})");

    // The two security modes differ on purpose of the check: IMAP has Tls and SMTP has StartTls,
    // so exchanging them would show. Ports are written as numbers, and the missing signature as
    // null.
    DiscoveredAccount d{"Ann", "ann@example.com", "imap.example.com", 993,   "smtp.example.com",
                        465,   Security::Tls,     Security::StartTls, "ann", std::nullopt,
                        false};
    EXPECT_EQ(written(d), R"({"display_name":"Ann","email":"ann@example.com",)"
                          R"("imap_host":"imap.example.com","imap_port":993,)"
                          R"("smtp_host":"smtp.example.com","smtp_port":465,)"
                          R"("imap_security":"Tls","smtp_security":"StartTls","username":"ann",)"
                          R"("signature":null,"is_oauth":false})");

    // The four result fields first; what to change follows them, null when nothing is known.
    EXPECT_EQ(written(ConnectionCheck{true, true, std::nullopt, std::nullopt}),
              R"({"imap_ok":true,"smtp_ok":true,"imap_error":null,"smtp_error":null,)"
              R"("imap_problem":null,"imap_advice":null,"smtp_problem":null,"smtp_advice":null})");
    // One side fails while the other succeeds, so a mix-up between IMAP and SMTP would be visible.
    // The first four members alternate between the protocols, but the last four are grouped:
    // problem and advice for IMAP, then the same pair for SMTP. Positional initialisers must
    // follow that change of pattern.
    EXPECT_EQ(
        written(ConnectionCheck{false, true, "connection error: refused", std::nullopt,
                                "port_closed", "Nothing answers", std::nullopt, std::nullopt}),
        R"({"imap_ok":false,"smtp_ok":true,"imap_error":"connection error: refused",)"
        R"("smtp_error":null,"imap_problem":"port_closed","imap_advice":"Nothing answers",)"
        R"("smtp_problem":null,"smtp_advice":null})");
}

}  // namespace
}  // namespace wf::wire
