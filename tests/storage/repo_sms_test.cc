// The SMS history: filter text, pages and counts.
#include "storage/repo_sms.h"

#include <gtest/gtest.h>

#include "storage_fixtures.h"
#include "support/temp_dir.h"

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
        {"  Hello ", std::nullopt,
         {"WHERE (message LIKE ?1 OR recipients LIKE ?1)", {"%Hello%"}}},
        {std::nullopt, " 48600 ", {"WHERE recipients LIKE ?1", {"%48600%"}}},
        {"50%_off", "+48",
         {"WHERE (message LIKE ?1 OR recipients LIKE ?1) AND recipients LIKE ?2",
          {"%50%_off%", "%+48%"}}},
        {"", "x", {"WHERE recipients LIKE ?1", {"%x%"}}},
        {"\u2003zażółć\u2003", std::nullopt,
         {"WHERE (message LIKE ?1 OR recipients LIKE ?1)", {"%zażółć%"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(build_sms_history_filter(c.search, c.recipient), c.expected)
            << c.search.value_or("-") << " / " << c.recipient.value_or("-");
}

class SmsHistoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = open_database(dir_.path() / "wrenfold.db");
        ASSERT_TRUE(opened) << format_storage_error(opened.error());
        db_.emplace(std::move(opened).value());
    }
    Connection& db() { return *db_; }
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

    wf::testing::TempDir dir_;
    std::optional<Connection> db_;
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

}  // namespace
}  // namespace wf::storage
