// Rules and blocked senders against a real database file.
#include "storage/repo_rule.h"

#include <gtest/gtest.h>

#include "storage_fixtures.h"
#include "support/temp_dir.h"

namespace wf::storage {
namespace {

using testing::count;
using testing::exec;
using testing::rows;

const Uuid kAccount = *Uuid::parse("11111111-0000-4000-8000-000000000001");
const Uuid kOtherAccount = *Uuid::parse("11111111-0000-4000-8000-000000000002");

// Gives each test its own database with two accounts in it. The account rows have to exist first,
// because an insert that names an unknown account is refused.
class RuleStoreTest : public testing::FreshDatabaseTest {
  protected:
    void SetUp() override {
        FreshDatabaseTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function only, so without this
        // check the inserts below would run against a database that failed to open.
        if (HasFatalFailure()) return;
        testing::insert_account(db(), kAccount.to_string(), "A");
        testing::insert_account(db(), kOtherAccount.to_string(), "B");
    }

    // Every call draws a new random id, so two calls with one address differ in id as well as in
    // time. The returned value is what was offered to the store, which is not what the table holds
    // when the insert was ignored as a repeat.
    BlockedSender block(std::string address, std::string blocked_at,
                        const Uuid& account = kAccount) {
        BlockedSender b{Uuid::random_v4(), std::move(address), account, std::move(blocked_at)};
        auto r = insert_blocked_sender(db(), b);
        // The streamed message is evaluated only when the expectation fails, so error() is not
        // called on a successful result.
        EXPECT_TRUE(r) << format_storage_error(r.error());
        return b;
    }
};

// A repeat counts as success and writes nothing. Two kinds of repeat are tried: the same address
// for the same account, and the same id with another address. The same address under another
// account is no repeat and gets its own row.
TEST_F(RuleStoreTest, BlockingTwiceKeepsTheFirstRowPerAccount) {
    BlockedSender first = block("spam@example.com", "2024-03-05T10:00:00Z");
    block("spam@example.com", "2024-03-06T10:00:00Z");
    BlockedSender elsewhere = block("spam@example.com", "2024-03-06T10:00:00Z", kOtherAccount);
    BlockedSender repeated_id = first;  // same id, another address: ignored too
    repeated_id.address = "other@example.com";
    ASSERT_TRUE(insert_blocked_sender(db(), repeated_id));

    auto mine = list_account_blocked_senders(db(), kAccount);
    ASSERT_TRUE(mine);
    ASSERT_EQ(mine->size(), 1u);
    // Equality with the first record shows that neither the id nor the time was overwritten:
    // blocked_at is still 5 March, not 6 March.
    EXPECT_EQ(mine->front(), first);
    auto theirs = list_account_blocked_senders(db(), kOtherAccount);
    ASSERT_TRUE(theirs);
    EXPECT_EQ(*theirs, std::vector<BlockedSender>{elsewhere});
}

// The rows go in as a, b, c with the dates 5, 7 and 6 March, so the expected b, c, a matches
// neither insertion order nor address order, just the newest date first.
TEST_F(RuleStoreTest, BlockedSendersListNewestFirstAndDeleteById) {
    block("a@example.com", "2024-03-05T10:00:00Z");
    BlockedSender newest = block("b@example.com", "2024-03-07T10:00:00Z");
    block("c@example.com", "2024-03-06T10:00:00Z");
    auto list = list_account_blocked_senders(db(), kAccount);
    ASSERT_TRUE(list);
    std::vector<std::string> order;
    for (const auto& b : *list) order.push_back(b.address);
    EXPECT_EQ(order, (std::vector<std::string>{"b@example.com", "c@example.com", "a@example.com"}));

    ASSERT_TRUE(delete_blocked_sender(db(), newest.id));
    // Deleting is not silent on a missing row: the second call with the same id reports not found.
    EXPECT_TRUE(delete_blocked_sender(db(), newest.id).error().is_not_found());
    // The rows for a and c are still there at this point. Removing their account takes them along,
    // which is why the whole table counts 0.
    exec(db(), "DELETE FROM accounts WHERE id = '" + kAccount.to_string() + "'");
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM blocked_senders"), 0);
}

// The account id is random and was never inserted. Unlike a repeated address, which is ignored,
// this comes back as a database error.
TEST_F(RuleStoreTest, ABlockedSenderOfAnUnknownAccountIsRefused) {
    BlockedSender b{Uuid::random_v4(), "x@example.com", Uuid::random_v4(), "2024-03-05T10:00:00Z"};
    auto r = insert_blocked_sender(db(), b);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_database());
}

Condition match(Condition::Kind part, StringMatch::Kind how, std::string text) {
    return Condition{part, StringMatch{how, std::move(text)}};
}

// Builds a rule with one condition and one action, so a test sets just the fields it is about.
// Passing std::nullopt as the account makes a rule that belongs to no account.
Rule rule(std::string name, std::optional<Uuid> account = kAccount, bool enabled = true) {
    Rule r;
    r.id = Uuid::random_v4();
    r.account_id = account;
    r.name = std::move(name);
    r.conditions = {Condition::has_attachment()};
    r.actions = {RuleAction{RuleAction::Star{}}};
    r.enabled = enabled;
    return r;
}

// A failed listing is recorded as a test failure and yields an empty vector. The failure is not
// fatal, so the caller's comparison still runs.
std::vector<std::string> names(const Result<std::vector<Rule>, StorageError>& list) {
    std::vector<std::string> out;
    EXPECT_TRUE(list) << format_storage_error(list.error());
    if (list)
        for (const auto& r : *list) out.push_back(r.name);
    return out;
}

// Compares the raw column text as well as the value read back. A change to the stored form that
// still survived a round trip would pass the last check but fail here, and rows already on disk
// depend on that form.
TEST_F(RuleStoreTest, EveryConditionMatchAndActionIsStoredInItsGoldenForm) {
    using C = Condition::Kind;
    using M = StringMatch::Kind;
    // Written in upper case on purpose: the stored action below must hold the same id in lower
    // case.
    const Uuid folder = *Uuid::parse("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
    Rule r = rule("Everything");
    r.conditions = {match(C::From, M::Contains, "boss@"),
                    match(C::To, M::Equals, "me@example.com"),
                    match(C::Subject, M::StartsWith, "[JIRA] \"quoted\""),
                    match(C::Body, M::EndsWith, "unsubscribe\n"),
                    match(C::From, M::Regex, "^a\\.b$"),
                    Condition::has_attachment()};
    r.actions = {RuleAction{RuleAction::MoveTo{folder}},
                 RuleAction{RuleAction::Label{"Zażółć"}},
                 RuleAction{RuleAction::MarkRead{}},
                 RuleAction{RuleAction::Star{}},
                 RuleAction{RuleAction::Delete{}},
                 RuleAction{RuleAction::SetPriority{Priority::Normal}},
                 RuleAction{RuleAction::SetPriority{Priority::Vip}},
                 RuleAction{RuleAction::SetPriority{Priority::Low}}};
    r.stop_processing = true;
    ASSERT_TRUE(insert_rule(db(), r));

    // The adjacent raw literals join into one string. Inside them a backslash is an ordinary
    // character, so the real newline after "unsubscribe" is expected in the column as a backslash
    // followed by n. A condition without data is stored as a bare string, one with data as an
    // object with a single key.
    EXPECT_EQ(rows(db(), "SELECT conditions FROM rules"),
              std::vector<std::string>{
                  R"([{"From":{"Contains":"boss@"}},{"To":{"Equals":"me@example.com"}},)"
                  R"({"Subject":{"StartsWith":"[JIRA] \"quoted\""}},)"
                  R"({"Body":{"EndsWith":"unsubscribe\n"}},{"From":{"Regex":"^a\\.b$"}},)"
                  R"("HasAttachment"])"});
    EXPECT_EQ(rows(db(), "SELECT actions FROM rules"),
              std::vector<std::string>{
                  R"([{"MoveTo":"3f2504e0-4f89-41d3-9a0c-0305e82c3301"},{"Label":"Zażółć"},)"
                  R"("MarkRead","Star","Delete",{"SetPriority":"Normal"},{"SetPriority":"Vip"},)"
                  R"({"SetPriority":"Low"}])"});
    // The helper joins the columns of a row with a bar. The two flags are stored as 1, and a newly
    // inserted rule gets sort_order 0.
    EXPECT_EQ(rows(db(), "SELECT enabled, stop_processing, sort_order FROM rules"),
              std::vector<std::string>{"1|1|0"});

    auto back = list_all_rules(db());
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ(back->front(), r);
}

TEST_F(RuleStoreTest, EmptyListsAreStoredAsEmptyArrays) {
    Rule r = rule("Nothing");
    r.conditions.clear();
    r.actions.clear();
    ASSERT_TRUE(insert_rule(db(), r));
    EXPECT_EQ(rows(db(), "SELECT conditions, actions FROM rules"),
              std::vector<std::string>{"[]|[]"});
    EXPECT_EQ(list_all_rules(db())->front(), r);
}

// The five rules cover one account, the other account and no account, with a disabled rule in the
// first and last group. "b" is inserted first but listed third, so insertion order would not pass.
TEST_F(RuleStoreTest, ListingsFilterAndSortByName) {
    ASSERT_TRUE(insert_rule(db(), rule("b")));
    ASSERT_TRUE(insert_rule(db(), rule("A", std::nullopt)));
    ASSERT_TRUE(insert_rule(db(), rule("a", kOtherAccount)));
    ASSERT_TRUE(insert_rule(db(), rule("off", kAccount, false)));
    ASSERT_TRUE(insert_rule(db(), rule("global off", std::nullopt, false)));

    EXPECT_EQ(names(list_all_rules(db())),
              (std::vector<std::string>{"A", "a", "b", "global off", "off"}));
    // The enabled listing spans all accounts: "A" has none, "a" belongs to the other account and
    // "b" to the first.
    EXPECT_EQ(names(list_enabled_rules(db())), (std::vector<std::string>{"A", "a", "b"}));
    // An account's listing keeps disabled rules but leaves out those that belong to no account.
    EXPECT_EQ(names(list_account_rules(db(), kAccount)), (std::vector<std::string>{"b", "off"}));
    // Here std::nullopt selects the rules without an account. It does not mean "every account", as
    // it does for the scheduled e-mail listing.
    EXPECT_EQ(names(list_account_rules(db(), std::nullopt)),
              (std::vector<std::string>{"A", "global off"}));
}

TEST_F(RuleStoreTest, UpdateAndDelete) {
    Rule r = rule("First");
    ASSERT_TRUE(insert_rule(db(), r));
    // Set through SQL so that the update below has a value to preserve: it must rewrite the rule's
    // own fields and leave the 7 alone.
    exec(db(), "UPDATE rules SET sort_order = 7");
    r.name = "Renamed";
    r.account_id.reset();
    r.enabled = false;
    r.conditions = {match(Condition::Kind::Subject, StringMatch::Kind::Contains, "invoice")};
    r.actions = {RuleAction{RuleAction::Delete{}}};
    ASSERT_TRUE(update_rule_record(db(), r));
    EXPECT_EQ(list_all_rules(db())->front(), r);
    EXPECT_EQ(rows(db(), "SELECT sort_order FROM rules"), std::vector<std::string>{"7"});

    // This rule was never inserted. The update must report not found and must not create it, so
    // the count stays at 1.
    Rule ghost = rule("Ghost");
    EXPECT_TRUE(update_rule_record(db(), ghost).error().is_not_found());
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM rules"), 1);
    ASSERT_TRUE(delete_rule_record(db(), r.id));
    EXPECT_TRUE(delete_rule_record(db(), r.id).error().is_not_found());

    Rule duplicate = rule("Dup");
    ASSERT_TRUE(insert_rule(db(), duplicate));
    // Inserting an id twice is an error for rules, whereas a repeated blocked sender is quietly
    // ignored.
    EXPECT_TRUE(insert_rule(db(), duplicate).error().is_database());
    EXPECT_TRUE(insert_rule(db(), rule("Orphan", Uuid::random_v4())).error().is_database());
    // "Dup" is the one rule left and belongs to this account, so deleting the account must empty
    // the table.
    exec(db(), "DELETE FROM accounts WHERE id = '" + kAccount.to_string() + "'");
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM rules"), 0);
}

// One unreadable rule fails the whole listing; it is not skipped. The texts are checked because
// they tell which value could not be read.
TEST_F(RuleStoreTest, ADamagedRuleFailsTheListingWithTheReadersMessage) {
    ASSERT_TRUE(insert_rule(db(), rule("ok")));
    // Variant names are case-sensitive: "vip" is refused although "Vip" is valid.
    exec(db(), R"(UPDATE rules SET actions = '[{"SetPriority":"vip"}]')");
    auto listed = list_all_rules(db());
    ASSERT_FALSE(listed);
    EXPECT_TRUE(listed.error().is_database());
    std::string text = format_storage_error(listed.error());
    EXPECT_NE(text.find("Conversion error from type Text at index: 4"), std::string::npos) << text;
    EXPECT_NE(text.find("unknown variant `vip`, expected one of `Normal`, `Vip`, `Low`"),
              std::string::npos)
        << text;
    // The actions are repaired in the same statement, so the next failure can come only from the
    // conditions. "From" needs a string match as its data, and a bare string has none.
    exec(db(), "UPDATE rules SET actions = '[]', conditions = '[\"From\"]'");
    auto again = list_enabled_rules(db());
    ASSERT_FALSE(again);
    EXPECT_NE(format_storage_error(again.error())
                  .find("invalid type: unit variant, expected newtype variant"),
              std::string::npos);
}

}  // namespace
}  // namespace wf::storage
