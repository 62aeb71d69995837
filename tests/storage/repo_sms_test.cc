// The SMS history: filter text, pages and counts.
#include "storage/repo_sms.h"

#include <gtest/gtest.h>

#include "storage_fixtures.h"
#include "support/temp_dir.h"
#include "util/strings.h"

namespace wf::storage {
namespace {

using testing::exec;
using testing::rows;

TEST(SmsHistoryFilterText, ConditionsAndNumberedParameters) {
    struct Case {
        std::optional<std::string> search, recipient;
        SmsHistoryFilter expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, {"", {}}},
        {" \t\n", "\u00a0\u3000", {"", {}}},
        {"  Hello ", std::nullopt, {"WHERE (message LIKE ?1 OR recipients LIKE ?1)", {"%Hello%"}}},
        {std::nullopt, " 48600 ", {"WHERE recipients LIKE ?1", {"%48600%"}}},
        {"50%_off",
         "+48",
         {"WHERE (message LIKE ?1 OR recipients LIKE ?1) AND recipients LIKE ?2",
          {"%50%_off%", "%+48%"}}},
        {"", "x", {"WHERE recipients LIKE ?1", {"%x%"}}},
        {"\u2003zażółć\u2003",
         std::nullopt,
         {"WHERE (message LIKE ?1 OR recipients LIKE ?1)", {"%zażółć%"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(build_sms_history_filter(c.search, c.recipient), c.expected)
            << c.search.value_or("-") << " / " << c.recipient.value_or("-");
}

class SmsHistoryTest : public testing::FreshDatabaseTest {
  protected:
    void raw(const std::string& recipients, const std::string& message,
             const std::string& sent_at) {
        auto r = execute(db(),
                         "INSERT INTO sms_history (id, recipients, message, sent_at, success) "
                         "VALUES (?1, ?2, ?3, ?4, 1)",
                         {Uuid::random_v4(), recipients, message, sent_at});
        ASSERT_TRUE(r) << r.error().message;
    }
    std::int64_t counted(std::optional<std::string> search, std::optional<std::string> to) {
        auto n = count_sms_history(db(), search, to);
        EXPECT_TRUE(n) << format_storage_error(n.error());
        return n ? *n : -1;
    }
};

TEST_F(SmsHistoryTest, CountsFollowTheFilter) {
    raw(R"(["+48600100200"])", "Meeting at NOON", "2024-03-01T10:00:00+00:00");
    raw(R"(["+48600100200","+48500"])", "Invoice sent", "2024-03-02T10:00:00+00:00");
    raw(R"(["+4912345"])", "noon again", "2024-03-03T10:00:00+00:00");
    EXPECT_EQ(counted(std::nullopt, std::nullopt), 3);
    EXPECT_EQ(counted("   ", std::nullopt), 3);
    EXPECT_EQ(counted("noon", std::nullopt), 2);  // ASCII case folded by LIKE
    EXPECT_EQ(counted(std::nullopt, "600100"), 2);
    EXPECT_EQ(counted("noon", "+48"), 1);
    EXPECT_EQ(counted("4912", std::nullopt), 1);  // the search also looks at recipients
    EXPECT_EQ(counted("n_on", std::nullopt), 2);
}

SmsHistoryEntry entry(std::vector<std::string> to, std::string message, std::string sent_at) {
    SmsHistoryEntry e;
    e.id = Uuid::random_v4();
    e.recipients = std::move(to);
    e.message = std::move(message);
    e.sent_at = std::move(sent_at);
    return e;
}

TEST_F(SmsHistoryTest, EntriesRoundTripWithCompactRecipients) {
    SmsHistoryEntry full =
        entry({"+48600100200", "+48 500 \"x\""}, "Zażółć, \"hi\"", "2024-03-01T10:00:00+00:00");
    full.sender = "Shop";
    full.message_type = "pro";
    full.flash = true;
    full.scheduled_at = "2024-03-01T12:00:00Z";
    full.success = false;
    full.error_code = -13;
    full.error_message = "Invalid number";
    ASSERT_TRUE(insert_sms_history(db(), full));
    SmsHistoryEntry bare = entry({}, "x", "2024-03-02T10:00:00+00:00");
    bare.fast = true;
    bare.success = true;
    bare.message_id = "gw-1";
    ASSERT_TRUE(insert_sms_history(db(), bare));

    EXPECT_EQ(rows(db(), "SELECT recipients FROM sms_history ORDER BY sent_at"),
              (std::vector<std::string>{R"(["+48600100200","+48 500 \"x\""])", "[]"}));
    auto page = list_sms_history(db(), std::nullopt, std::nullopt, true, 0, 10);
    ASSERT_TRUE(page) << format_storage_error(page.error());
    EXPECT_EQ(*page, (std::vector<SmsHistoryEntry>{full, bare}));
    auto dup = insert_sms_history(db(), bare);
    ASSERT_FALSE(dup);
    EXPECT_TRUE(dup.error().is_database());
}

TEST_F(SmsHistoryTest, PagesSortAndFilterAndAddUpToTheCount) {
    for (int day = 1; day <= 7; ++day)
        ASSERT_TRUE(insert_sms_history(
            db(), entry({day % 2 ? "+48600" : "+4930"}, day % 3 ? "Reminder" : "INVOICE",
                        fmt("2024-03-0{}T10:00:00+00:00", day))));
    auto days = [&](std::optional<std::string> search, std::optional<std::string> to, bool asc,
                    std::int64_t offset, std::int64_t limit) {
        std::vector<std::string> out;
        auto page = list_sms_history(db(), search, to, asc, offset, limit);
        EXPECT_TRUE(page) << format_storage_error(page.error());
        if (page)
            for (const auto& e : *page) out.push_back(e.sent_at.substr(8, 2));
        return out;
    };
    EXPECT_EQ(days(std::nullopt, std::nullopt, true, 0, 3),
              (std::vector<std::string>{"01", "02", "03"}));
    EXPECT_EQ(days(std::nullopt, std::nullopt, false, 0, 3),
              (std::vector<std::string>{"07", "06", "05"}));
    EXPECT_EQ(days(std::nullopt, std::nullopt, false, 6, 3), std::vector<std::string>{"01"});
    EXPECT_EQ(days("invoice", std::nullopt, true, 0, 10), (std::vector<std::string>{"03", "06"}));
    EXPECT_EQ(days(" invoice ", "+48", true, 0, 10), std::vector<std::string>{"03"});
    EXPECT_EQ(days("  ", "4930", false, 1, 2), (std::vector<std::string>{"04", "02"}));

    // The pages of a filter hold as many entries as its count.
    for (auto [search, to] : {std::pair<std::optional<std::string>, std::optional<std::string>>{
                                  std::nullopt, std::nullopt},
                              {"rem", std::nullopt},
                              {"rem", "+48"},
                              {std::nullopt, "+4930"}}) {
        std::size_t listed = 0;
        for (std::int64_t offset = 0; offset < 10; offset += 2)
            listed += days(search, to, true, offset, 2).size();
        EXPECT_EQ(static_cast<std::int64_t>(listed), counted(search, to));
    }
}

TEST_F(SmsHistoryTest, DamagedRows) {
    raw("not json", "a", "2024-03-01T10:00:00+00:00");
    raw(R"(["ok", 5])", "b", "2024-03-02T10:00:00+00:00");
    auto page = list_sms_history(db(), std::nullopt, std::nullopt, true, 0, 10);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->size(), 2u);
    EXPECT_TRUE((*page)[0].recipients.empty());
    EXPECT_TRUE((*page)[1].recipients.empty());

    exec(db(), "UPDATE sms_history SET id = 'nope' WHERE message = 'b'");
    auto broken = list_sms_history(db(), std::nullopt, std::nullopt, true, 0, 10);
    ASSERT_FALSE(broken);
    EXPECT_EQ(format_storage_error(broken.error()),
              "database error: Invalid parameter name: bad uuid");
    // A page that does not reach the damaged row is fine.
    EXPECT_TRUE(list_sms_history(db(), std::nullopt, std::nullopt, true, 0, 1));
}

}  // namespace
}  // namespace wf::storage
