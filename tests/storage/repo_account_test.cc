// The account store: accounts, stored health and capabilities.
#include "storage/repo_account.h"

#include <gtest/gtest.h>

#include "repo_test_data.h"

namespace wf::storage {
namespace {

using testing::count;
using testing::exec;
using testing::rows;
using testing::scalar;

Account make_account(const char* name) {
    Account a;
    a.id = Uuid::random_v4();
    a.name = name;
    a.email = std::string(name) + "@example.com";
    a.incoming = ImapConfig{"imap.example.com", 993, Security::Tls, "user", false};
    a.outgoing = SmtpConfig{"smtp.example.com", 587, Security::StartTls, "user", true};
    a.signature = std::string("-- \nMe");
    a.is_default = true;
    a.auth_method = AuthMethod::oauth2(OAuthProvider::Microsoft);
    a.calendar_enabled = true;
    return a;
}

class AccountTest : public testing::FreshDatabaseTest {
  protected:
};

TEST_F(AccountTest, InsertAndReadBack) {
    Account a = make_account("anna");
    a.calendar_config = CalendarConfig{CalendarConfig::CalDav{"https://cal.example.com/"}};
    ASSERT_TRUE(insert_account(db(), a));
    EXPECT_EQ(
        rows(db(),
             "SELECT incoming_config, outgoing_config, auth_method, calendar_config, "
             "is_default, calendar_enabled FROM accounts"),
        std::vector<std::string>{
            R"({"Imap":{"host":"imap.example.com","port":993,"security":"Tls","username":"user","accept_invalid_certs":false}}|)"
            R"({"host":"smtp.example.com","port":587,"security":"StartTls","username":"user","accept_invalid_certs":true}|)"
            R"({"OAuth2":{"provider":"Microsoft"}}|NULL|1|1)"});
    auto back = get_account(db(), a.id);
    ASSERT_TRUE(back) << format_storage_error(back.error());
    Account expected = a;
    expected.calendar_config.reset();  // never written by the insert
    EXPECT_EQ(*back, expected);

    auto again = insert_account(db(), a);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is_database());
}

TEST_F(AccountTest, LookupFailuresOtherThanAMissingRowAreDatabaseErrors) {
    EXPECT_EQ(format_storage_error(get_account(db(), Uuid::random_v4()).error()), "not found");
    Account a = make_account("anna");
    ASSERT_TRUE(insert_account(db(), a));
    exec(db(), "UPDATE accounts SET is_default = 'yes'");
    auto bad = get_account(db(), a.id);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().is_database()) << format_storage_error(bad.error());
    exec(db(), "UPDATE accounts SET is_default = 0");
    testing::InterruptAfter interrupt(db(), 1);
    auto interrupted = get_account(db(), a.id);
    ASSERT_FALSE(interrupted);
    EXPECT_EQ(format_storage_error(interrupted.error()), "database error: interrupted");
}

TEST_F(AccountTest, LenientColumns) {
    Account a = make_account("anna");
    ASSERT_TRUE(insert_account(db(), a));
    exec(db(),
         "UPDATE accounts SET auth_method = 'garbage', calendar_config = 'nonsense', "
         "calendar_enabled = 'on'");
    auto back = get_account(db(), a.id);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->auth_method.is_password());
    EXPECT_FALSE(back->calendar_config);
    EXPECT_FALSE(back->calendar_enabled);
}

TEST_F(AccountTest, UpdateLeavesEmailAuthAndCalendarAlone) {
    Account a = make_account("anna");
    ASSERT_TRUE(insert_account(db(), a));
    exec(db(), R"(UPDATE accounts SET calendar_config = '"Google"')");
    Account changed = a;
    changed.name = "Anna N";
    changed.email = "other@example.com";
    changed.auth_method = AuthMethod::password();
    changed.incoming = JmapConfig{"https://jmap.example.com/session", "u"};
    changed.signature.reset();
    changed.is_default = false;
    changed.calendar_enabled = false;
    changed.calendar_config.reset();
    ASSERT_TRUE(update_account_record(db(), changed));
    auto back = *get_account(db(), a.id);
    EXPECT_EQ(back.name, "Anna N");
    EXPECT_EQ(back.email, a.email);
    EXPECT_EQ(back.auth_method, a.auth_method);
    EXPECT_EQ(back.calendar_config, (CalendarConfig{CalendarConfig::Google{}}));
    EXPECT_EQ(back.incoming, changed.incoming);
    EXPECT_FALSE(back.signature);
    EXPECT_FALSE(back.is_default);

    Account stranger = make_account("nobody");
    EXPECT_TRUE(update_account_record(db(), stranger).error().is_not_found());
    EXPECT_TRUE(delete_account_record(db(), stranger.id).error().is_not_found());
    EXPECT_TRUE(set_account_signature(db(), stranger.id, std::nullopt).error().is_not_found());
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM accounts"), 1);
}

// The name a CalDAV server accepted lives beside its URL: the account and its configuration read
// back as they were set, setting the same URL again keeps the name, another URL or another
// service forgets it, and an account without CalDAV keeps none.
TEST_F(AccountTest, TheAcceptedCalDavNameStaysWithItsUrl) {
    Account a = make_account("anna");
    ASSERT_TRUE(insert_account(db(), a));
    const CalendarConfig dav{CalendarConfig::CalDav{"https://cal.example.com/anna"}};
    const CalendarConfig other{CalendarConfig::CalDav{"https://other.example.com/anna"}};
    const CalendarConfig google{CalendarConfig::Google{}};
    auto accepted = [&] { return get_caldav_accepted_username(db(), a.id).value(); };

    ASSERT_TRUE(set_caldav_accepted_username(db(), a.id, "anna"));
    EXPECT_EQ(accepted(), std::nullopt) << "no configuration: nothing to keep it beside";
    ASSERT_TRUE(set_account_calendar_config(db(), a.id, dav));
    EXPECT_EQ(accepted(), std::nullopt);
    ASSERT_TRUE(set_caldav_accepted_username(db(), a.id, "anna's \"login\""));
    EXPECT_EQ(accepted(), "anna's \"login\"");
    EXPECT_EQ(get_account(db(), a.id).value().calendar_config, dav);
    ASSERT_TRUE(set_account_calendar_config(db(), a.id, dav));
    EXPECT_EQ(accepted(), "anna's \"login\"");
    ASSERT_TRUE(set_account_calendar_config(db(), a.id, other));
    EXPECT_EQ(accepted(), std::nullopt);
    ASSERT_TRUE(set_caldav_accepted_username(db(), a.id, "anna"));
    ASSERT_TRUE(set_account_calendar_config(db(), a.id, google));
    EXPECT_EQ(accepted(), std::nullopt);
    ASSERT_TRUE(set_caldav_accepted_username(db(), a.id, "anna"));
    EXPECT_EQ(get_account(db(), a.id).value().calendar_config, google);
    EXPECT_EQ(format_storage_error(get_caldav_accepted_username(db(), Uuid::random_v4()).error()),
              "not found");
}

TEST_F(AccountTest, ListingByNameAndSignature) {
    EXPECT_TRUE(load_account_rows(db())->empty());
    for (const char* name : {"b", "A", "a"}) ASSERT_TRUE(insert_account(db(), make_account(name)));
    auto list = load_account_rows(db());
    ASSERT_TRUE(list);
    std::vector<std::string> names;
    for (const auto& a : *list) names.push_back(a.name);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "a", "b"}));

    ASSERT_TRUE(set_account_signature(db(), (*list)[0].id, std::nullopt));
    EXPECT_FALSE(get_account(db(), (*list)[0].id)->signature);
    ASSERT_TRUE(set_account_signature(db(), (*list)[0].id, std::string("Hi")));
    EXPECT_EQ(get_account(db(), (*list)[0].id)->signature, "Hi");

    exec(db(), "UPDATE accounts SET incoming_config = 'not json' WHERE name = 'b'");
    auto failed = load_account_rows(db());
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is_database());
}

TEST_F(AccountTest, HealthOutlivesItsAccount) {
    Account a = make_account("anna");
    ASSERT_TRUE(insert_account(db(), a));
    ASSERT_TRUE(
        upsert_account_health(db(), AccountHealth{a.id, {ConnectionState::Connected{}}, {}}));
    const ConnectionState degraded{ConnectionState::Degraded{
        *parse_rfc3339("2024-03-05T14:07:09Z"), 3, FailureKind::of(FailureKind::Kind::Timeout)}};
    const Instant synced = *parse_rfc3339("2024-03-05T14:00:00Z");
    ASSERT_TRUE(upsert_account_health(db(), AccountHealth{a.id, degraded, synced}));
    // A later report without a sync time (the watcher's) keeps the one stored.
    ASSERT_TRUE(upsert_account_health(db(), AccountHealth{a.id, degraded, std::nullopt}));
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM account_health"), 1);
    EXPECT_EQ(count(db(),
                    "SELECT COUNT(*) FROM account_health WHERE updated_at GLOB "
                    "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:*'"),
              1);

    // The personal namespace's prefix, told before or after the capabilities, stays beside them.
    EXPECT_EQ(get_personal_namespace_prefix(db(), a.id).value(), std::nullopt);
    ASSERT_TRUE(set_personal_namespace_prefix(db(), a.id, "INBOX."));
    ASSERT_TRUE(upsert_account_capabilities(db(), a.id, R"({"idle":true})"));
    ASSERT_TRUE(upsert_account_capabilities(db(), a.id, "anything"));
    EXPECT_EQ(scalar(db(), "SELECT capabilities_json FROM account_capabilities"), "anything");
    EXPECT_EQ(get_personal_namespace_prefix(db(), a.id).value(), "INBOX.");
    ASSERT_TRUE(set_personal_namespace_prefix(db(), a.id, ""));
    EXPECT_EQ(get_personal_namespace_prefix(db(), a.id).value(), "");
    auto refused = upsert_account_capabilities(db(), Uuid::random_v4(), "{}");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is_database());

    ASSERT_TRUE(delete_account_record(db(), a.id));
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM account_capabilities"), 0);
    auto health = list_account_health(db());
    ASSERT_TRUE(health);
    EXPECT_EQ(*health, (std::vector<AccountHealth>{{a.id, degraded, synced}}));
}

TEST_F(AccountTest, UnreadableHealthFailsTheWholeListing) {
    Account a = make_account("anna");
    ASSERT_TRUE(
        upsert_account_health(db(), AccountHealth{a.id, {ConnectionState::Connected{}}, {}}));
    exec(db(), R"(INSERT INTO account_health (account_id, state, updated_at)
                  VALUES ('not-a-uuid', '"Connected"', 'x'))");
    auto health = list_account_health(db());
    ASSERT_FALSE(health);
    EXPECT_TRUE(health.error().is_other());
    exec(db(), "DELETE FROM account_health WHERE account_id = 'not-a-uuid'");
    exec(db(), "UPDATE account_health SET state = '{\"Connected\":1}'");
    health = list_account_health(db());
    ASSERT_FALSE(health);
    EXPECT_TRUE(health.error().is_other());
}

}  // namespace
}  // namespace wf::storage
