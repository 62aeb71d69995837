// The signature store and its one-default rule.
#include "storage/repo_signature.h"

#include <gtest/gtest.h>

#include "storage_fixtures.h"
#include "support/temp_dir.h"

namespace wf::storage {
namespace {

using testing::count;
using testing::exec;
using testing::rows;

const Uuid kSignatureAccount = *Uuid::parse("11111111-0000-4000-8000-000000000001");
const Uuid kOther = *Uuid::parse("11111111-0000-4000-8000-000000000002");

class SignatureStoreTest : public testing::FreshDatabaseTest {
  protected:
    Signature add(std::string name, bool is_default, const Uuid& account = kSignatureAccount) {
        Signature s{Uuid::random_v4(), account,    std::move(name),
                    "<p>-- </p>",      is_default, "2024-03-05T14:07:09+00:00"};
        auto r = insert_signature(db(), s);
        EXPECT_TRUE(r) << format_storage_error(r.error());
        return s;
    }
    std::vector<std::string> defaults(const Uuid& account = kSignatureAccount) {
        return rows(db(), "SELECT name FROM signatures WHERE is_default = 1 AND account_id = '" +
                              account.to_string() + "' ORDER BY name");
    }
};

TEST_F(SignatureStoreTest, InsertingADefaultLeavesExactlyOneDefault) {
    add("Work", true);
    add("Other account", true, kOther);
    add("Plain", false);
    EXPECT_EQ(defaults(), std::vector<std::string>{"Work"});
    Signature fresh = add("Fresh", true);
    EXPECT_EQ(defaults(), std::vector<std::string>{"Fresh"});
    EXPECT_EQ(defaults(kOther), std::vector<std::string>{"Other account"});
    auto back = get_signature(db(), fresh.id);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, fresh);
}

TEST_F(SignatureStoreTest, AFailedDefaultInsertKeepsTheOldDefault) {
    Signature work = add("Work", true);
    Signature clash = work;  // same id: the insert fails after the clearing
    clash.name = "Clash";
    auto r = insert_signature(db(), clash);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_database());
    EXPECT_EQ(defaults(), std::vector<std::string>{"Work"});
    EXPECT_FALSE(db().in_transaction());
}

// Inside a transaction of the caller's, a failed default change or default insert takes back its
// own clearing only: the caller's earlier write stays and is committed with the old default.
TEST_F(SignatureStoreTest, FailedDefaultChangesInsideACallersTransactionKeepTheOldDefault) {
    Signature work = add("Work", true);
    exec(db(), "BEGIN");
    Signature callers = add("Caller's", false);
    auto refused = set_default_signature_record(db(), kSignatureAccount, Uuid::random_v4());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is_not_found());
    Signature clash = work;
    clash.name = "Clash";
    ASSERT_FALSE(insert_signature(db(), clash));
    EXPECT_TRUE(db().in_transaction());
    exec(db(), "COMMIT");
    EXPECT_EQ(defaults(), std::vector<std::string>{"Work"});
    EXPECT_TRUE(get_signature(db(), callers.id));
}

TEST_F(SignatureStoreTest, ListingPutsTheDefaultFirstThenNamesByBytes) {
    add("beta", false);
    add("Zed", false);
    add("Ómega", false);
    add("alpha", true);
    auto list = list_account_signatures(db(), kSignatureAccount);
    ASSERT_TRUE(list);
    std::vector<std::string> names;
    for (const auto& s : *list) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Zed", "beta", "Ómega"}));
    EXPECT_TRUE(list->front().is_default);
}

TEST_F(SignatureStoreTest, SwitchingTheDefault) {
    Signature a = add("A", true);
    Signature b = add("B", false);
    Signature foreign = add("Foreign", false, kOther);
    auto switched = set_default_signature_record(db(), kSignatureAccount, b.id);
    ASSERT_TRUE(switched);
    EXPECT_TRUE(switched->is_default);
    EXPECT_EQ(defaults(), std::vector<std::string>{"B"});

    // Another account's signature, or no signature: NotFound, and the default stays.
    for (const Uuid& id : {foreign.id, Uuid::random_v4()}) {
        auto refused = set_default_signature_record(db(), kSignatureAccount, id);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().is_not_found());
        EXPECT_EQ(defaults(), std::vector<std::string>{"B"});
    }
    EXPECT_FALSE(db().in_transaction());
    (void)a;
}

TEST_F(SignatureStoreTest, UpdatingNameAndHtml) {
    Signature s = add("Old", true);
    auto same = update_signature_record(db(), s.id, std::nullopt, std::nullopt);
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, s);
    auto renamed = update_signature_record(db(), s.id, "New", "<b>x</b>");
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->name, "New");
    EXPECT_EQ(renamed->content_html, "<b>x</b>");
    EXPECT_TRUE(renamed->is_default);
    auto missing = update_signature_record(db(), Uuid::random_v4(), "N", std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_not_found());
}

TEST_F(SignatureStoreTest, DeletingTheDefaultPromotesNothing) {
    Signature a = add("A", true);
    add("B", false);
    ASSERT_TRUE(delete_signature_record(db(), a.id));
    EXPECT_TRUE(defaults().empty());
    auto again = delete_signature_record(db(), a.id);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is_not_found());
}

TEST_F(SignatureStoreTest, MigratedTimeStampsAndUnreadableRows) {
    exec(db(),
         "INSERT INTO signatures (id, account_id, name, is_default, created_at) VALUES "
         "('aaaaaaaa-0000-4000-8000-000000000001', '" +
             kSignatureAccount.to_string() + "', 'Domyślny', 1, '2024-03-05 14:07:09')");
    auto list = list_account_signatures(db(), kSignatureAccount);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->at(0).created_at, "2024-03-05 14:07:09");
    EXPECT_EQ(list->at(0).content_html, "");

    exec(db(), "INSERT INTO signatures (id, account_id, name) VALUES ('bad', '" +
                   kSignatureAccount.to_string() + "', 'x')");
    auto broken = list_account_signatures(db(), kSignatureAccount);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().is_database());
}

TEST_F(SignatureStoreTest, AFailedReadIsADatabaseErrorNotNotFound) {
    Signature s = add("A", false);
    EXPECT_TRUE(get_signature(db(), Uuid::random_v4()).error().is_not_found());
    exec(db(), "DROP TABLE signatures");
    auto r = get_signature(db(), s.id);
    ASSERT_FALSE(r);
    EXPECT_EQ(format_storage_error(r.error()), "database error: no such table: signatures");
}

TEST_F(SignatureStoreTest, DeletingTheAccountLeavesItsSignatures) {
    testing::insert_account(db(), kSignatureAccount.to_string());
    add("A", true);
    exec(db(), "DELETE FROM accounts");
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM signatures"), 1);
}

}  // namespace
}  // namespace wf::storage
