// The contact store against a real database file.
#include "storage/repo_contact.h"

#include <gtest/gtest.h>

#include "storage_fixtures.h"
#include "support/temp_dir.h"
#include "util/strings.h"
#include "util/time.h"

namespace wf::storage {
namespace {

using testing::count;
using testing::exec;
using testing::rows;
using testing::scalar;

const char* const kA = "aaaaaaaa-0000-4000-8000-000000000001";
const char* const kB = "bbbbbbbb-0000-4000-8000-000000000002";
const char* const kC = "cccccccc-0000-4000-8000-000000000003";
const char* const kContactsAccount = "11111111-0000-4000-8000-000000000001";

Contact contact(const char* id, std::string email, std::optional<std::string> name = {}) {
    Contact c;
    c.id = *Uuid::parse(id);
    c.email = std::move(email);
    c.name = std::move(name);
    return c;
}

std::string today_utc() {
    return format_date(utc_date_of(Instant::now()));
}

class ContactStoreTest : public testing::FreshDatabaseTest {
  protected:
    void put(const Contact& c) {
        auto r = upsert_contact(db(), c);
        ASSERT_TRUE(r) << format_storage_error(r.error());
    }
    Contact get(const char* id) {
        auto r = get_contact_by_id(db(), id);
        EXPECT_TRUE(r && r->has_value());
        return r && r->has_value() ? **r : Contact{};
    }
    std::string group(const std::string& name) {
        auto g = insert_contact_group(db(), kContactsAccount, name);
        EXPECT_TRUE(g) << format_storage_error(g.error());
        return g ? g->id.to_string() : std::string();
    }
};

TEST_F(ContactStoreTest, FullUpsertKeepsIdAndPriorityAndFillsOnlyPresentValues) {
    Contact first = contact(kA, "ann@example.com", "Ann");
    first.priority = Priority::Vip;
    first.phone = "+48 1";
    first.notes = "met at FOSDEM";
    put(first);

    Contact again = contact(kB, "ann@example.com");  // another id, no name, no phone, no notes
    again.priority = Priority::Low;
    again.company = "Acme";
    auto written = upsert_contact(db(), again);
    ASSERT_TRUE(written);
    EXPECT_TRUE(*written);

    auto stored = get_contact_by_email(db(), "ann@example.com");
    ASSERT_TRUE(stored && stored->has_value());
    const Contact& c = **stored;
    EXPECT_EQ(c.id.to_string(), kA);
    EXPECT_EQ(c.name, "Ann");
    EXPECT_EQ(c.priority, Priority::Vip);
    EXPECT_EQ(c.phone, "+48 1");
    EXPECT_EQ(c.notes, "met at FOSDEM");
    EXPECT_EQ(c.company, "Acme");
    ASSERT_TRUE(c.updated_at);
    EXPECT_TRUE(parse_rfc3339(*c.updated_at));
    EXPECT_NE(c.updated_at->find("+00:00"), std::string::npos);
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM contacts"), 1);
}

TEST_F(ContactStoreTest, FullUpsertWithAnotherAddressUnderAnExistingIdIsADatabaseError) {
    put(contact(kA, "ann@example.com"));
    auto clash = upsert_contact(db(), contact(kA, "other@example.com"));
    ASSERT_FALSE(clash);
    EXPECT_TRUE(clash.error().is_database());
}

TEST_F(ContactStoreTest, BasicUpsertNeverOverwritesAStoredName) {
    Contact user = contact(kA, "ann@example.com", "Ann (school)");
    user.priority = Priority::Vip;
    user.phone = "+48 1";
    user.notes = "n";
    put(user);

    Contact sender = contact(kB, "ann@example.com", "ANN SMITH via List");
    sender.avatar_url = "https://example.com/a.png";
    ASSERT_TRUE(upsert_contact_basic(db(), sender));

    Contact c = get(kA);
    EXPECT_EQ(c.name, "Ann (school)");
    EXPECT_EQ(c.avatar_url, "https://example.com/a.png");
    EXPECT_EQ(c.priority, Priority::Vip);
    EXPECT_EQ(c.phone, "+48 1");
    EXPECT_EQ(c.notes, "n");
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM contacts"), 1);

    // Without an avatar the stored one stays.
    ASSERT_TRUE(upsert_contact_basic(db(), contact(kB, "ann@example.com", "Other")));
    EXPECT_EQ(get(kA).avatar_url, "https://example.com/a.png");
}

TEST_F(ContactStoreTest, BasicUpsertFillsAMissingOrEmptyName) {
    struct Case {
        const char* stored;  // nullptr: NULL
        std::optional<std::string> sender;
        const char* expected;  // nullptr: NULL
    };
    const Case cases[] = {
        {nullptr, "Ann Smith", "Ann Smith"},
        {"", "Ann Smith", "Ann Smith"},
        {nullptr, std::nullopt, nullptr},
        {nullptr, "", nullptr},
        {"", std::nullopt, ""},
    };
    for (const Case& k : cases) {
        exec(db(), "DELETE FROM contacts");
        exec(db(), std::string("INSERT INTO contacts (id, name, email) VALUES ('") + kA + "', " +
                       (k.stored ? "'" + std::string(k.stored) + "'" : "NULL") +
                       ", 'ann@example.com')");
        ASSERT_TRUE(upsert_contact_basic(db(), contact(kB, "ann@example.com", k.sender)));
        EXPECT_EQ(scalar(db(), "SELECT name FROM contacts"), k.expected ? k.expected : "NULL")
            << "stored " << (k.stored ? k.stored : "NULL");
    }
}

TEST_F(ContactStoreTest, BasicUpsertOfANewAddressWritesNoUpdatedAt) {
    Contact c = contact(kA, "new@example.com", "New");
    c.priority = Priority::Low;
    c.phone = "ignored";
    ASSERT_TRUE(upsert_contact_basic(db(), c));
    EXPECT_EQ(rows(db(), "SELECT name, priority, phone, updated_at FROM contacts"),
              std::vector<std::string>{"New|Low|NULL|NULL"});
}

TEST_F(ContactStoreTest, PriorityWordsReadExactly) {
    const std::pair<const char*, Priority> cases[] = {
        {"Vip", Priority::Vip},     {"Low", Priority::Low},    {"Normal", Priority::Normal},
        {"VIP", Priority::Normal},  {"vip", Priority::Normal}, {"", Priority::Normal},
        {"LOW ", Priority::Normal},
    };
    for (const auto& [word, expected] : cases) {
        exec(db(), "DELETE FROM contacts");
        auto r = execute(db(), "INSERT INTO contacts (id, email, priority) VALUES (?1, 'p@x', ?2)",
                         {kA, word});
        ASSERT_TRUE(r);
        EXPECT_EQ(get(kA).priority, expected) << word;
    }
}

TEST_F(ContactStoreTest, LookupsAreExactAndAbsentIsNotAnError) {
    Contact c = contact(kA, "Ann@Example.com", "Ann");
    c.vcard_uid = "uid-1";
    put(c);
    auto by_email = get_contact_by_email(db(), "ann@example.com");
    ASSERT_TRUE(by_email);
    EXPECT_FALSE(by_email->has_value());
    auto by_uid = get_contact_by_vcard_uid(db(), "uid-1");
    ASSERT_TRUE(by_uid && by_uid->has_value());
    EXPECT_EQ((*by_uid)->email, "Ann@Example.com");
    auto missing = get_contact_by_id(db(), kB);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());
}

TEST_F(ContactStoreTest, AStoredIdThatIsNoUuidFailsTheRowAndNotTheProgram) {
    exec(db(), "INSERT INTO contacts (id, email) VALUES ('not-a-uuid', 'x@example.com')");
    auto listed = list_contacts(db());
    ASSERT_FALSE(listed);
    EXPECT_TRUE(listed.error().is_database());
}

TEST_F(ContactStoreTest, ListingOrdersByNameOrEmail) {
    put(contact(kA, "zed@example.com", "Adam"));
    put(contact(kB, "bob@example.com"));
    put(contact(kC, "carl@example.com", "adam"));
    auto listed = list_contacts(db());
    ASSERT_TRUE(listed);
    std::vector<std::string> emails;
    for (const auto& c : *listed) emails.push_back(c.email);
    EXPECT_EQ(emails,
              (std::vector<std::string>{"zed@example.com", "carl@example.com", "bob@example.com"}));
}

TEST_F(ContactStoreTest, SearchKeepsLikeWildcardsAndIgnoresAsciiCase) {
    put(contact(kA, "ann@example.com", "Ann Smith"));
    Contact bob = contact(kB, "bob@work.org", "Bob");
    bob.company = "ACME Corp";
    put(bob);
    put(contact(kC, "a_c@example.com"));

    auto names = [&](std::string_view q, std::uint32_t limit = 10) {
        std::vector<std::string> out;
        auto found = find_contacts(db(), q, limit);
        EXPECT_TRUE(found);
        if (found)
            for (const auto& c : *found) out.push_back(c.email);
        return out;
    };
    EXPECT_EQ(names("").size(), 3u);
    EXPECT_EQ(names("", 2).size(), 2u);
    EXPECT_EQ(names("acme"), (std::vector<std::string>{"bob@work.org"}));
    EXPECT_EQ(names("SMITH"), (std::vector<std::string>{"ann@example.com"}));
    // "_" matches any one character, "%" any run: a_c matches "a_c" and "ann@example.c" does not.
    EXPECT_EQ(names("a_c@"), (std::vector<std::string>{"a_c@example.com"}));
    EXPECT_EQ(names("n%h").size(), 1u);
    EXPECT_TRUE(names("nobody").empty());
}

TEST_F(ContactStoreTest, PatchChangesPresentFieldsAndUpdatedAt) {
    Contact c = contact(kA, "ann@example.com", "Ann");
    c.phone = "1";
    put(c);
    exec(db(), "UPDATE contacts SET updated_at = 'old'");

    auto untouched = patch_contact(db(), kA, ContactUpdate{});
    ASSERT_TRUE(untouched);
    EXPECT_EQ(untouched->name, "Ann");
    EXPECT_EQ(untouched->phone, "1");
    EXPECT_NE(untouched->updated_at, "old");

    ContactUpdate update;
    update.display_name = "Ann S.";
    update.notes = "";
    update.priority = Priority::Low;
    auto patched = patch_contact(db(), kA, update);
    ASSERT_TRUE(patched);
    EXPECT_EQ(patched->name, "Ann S.");
    EXPECT_EQ(patched->notes, "");
    EXPECT_EQ(patched->phone, "1");
    EXPECT_EQ(patched->priority, Priority::Low);
    EXPECT_EQ(scalar(db(), "SELECT priority FROM contacts"), "Low");

    auto missing = patch_contact(db(), kB, update);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_not_found());
}

TEST_F(ContactStoreTest, MergeFillsGapsWritesTheNoteLineAndMovesGroups) {
    put(contact(kA, "ann@example.com", "Ann"));
    Contact b = contact(kB, "ann.smith@work.org");
    b.phone = "+48 2";
    b.notes = "not carried over";
    b.avatar_url = "https://example.com/b.png";
    put(b);
    std::string shared = group("Shared");
    std::string only_b = group("Only B");
    ASSERT_TRUE(add_contact_group_member(db(), shared, kA));
    ASSERT_TRUE(add_contact_group_member(db(), shared, kB));
    ASSERT_TRUE(add_contact_group_member(db(), only_b, kB));

    auto merged = merge_contact_records(db(), kA, kB);
    ASSERT_TRUE(merged) << format_storage_error(merged.error());
    EXPECT_EQ(merged->name, "Ann");
    EXPECT_EQ(merged->phone, "+48 2");
    EXPECT_EQ(merged->email, "ann@example.com");
    EXPECT_EQ(merged->avatar_url, std::nullopt);
    EXPECT_EQ(merged->notes,
              "Merged from ann.smith@work.org (ann.smith@work.org) on " + today_utc());

    auto b_now = get_contact_by_id(db(), kB);
    ASSERT_TRUE(b_now);
    EXPECT_FALSE(b_now->has_value());
    EXPECT_EQ(rows(db(),
                   "SELECT g.name, m.contact_id FROM contact_group_members m "
                   "JOIN contact_groups g ON g.id = m.group_id ORDER BY g.name"),
              (std::vector<std::string>{std::string("Only B|") + kA, std::string("Shared|") + kA}));

    // A second merge appends a line to the notes the first one wrote.
    put(contact(kC, "third@example.com", "Third"));
    auto again = merge_contact_records(db(), kA, kC);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->notes,
              *merged->notes + "\nMerged from Third (third@example.com) on " + today_utc());
}

TEST_F(ContactStoreTest, MergeIntoItselfIsRefusedAndTheContactSurvives) {
    put(contact(kA, "ann@example.com", "Ann"));
    std::string g = group("G");
    ASSERT_TRUE(add_contact_group_member(db(), g, kA));
    auto refused = merge_contact_records(db(), kA, kA);
    ASSERT_FALSE(refused);
    EXPECT_EQ(format_storage_error(refused.error()), "cannot merge a contact into itself");
    Contact c = get(kA);
    EXPECT_EQ(c.notes, std::nullopt);
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM contact_group_members"), 1);
    EXPECT_FALSE(db().in_transaction());
}

TEST_F(ContactStoreTest, MergeWithAMissingContactIsNotFoundAndChangesNothing) {
    put(contact(kA, "ann@example.com", "Ann"));
    for (auto [keep, merge] : {std::pair{kA, kB}, std::pair{kB, kA}}) {
        auto r = merge_contact_records(db(), keep, merge);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is_not_found());
    }
    EXPECT_EQ(get(kA).notes, std::nullopt);
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM contacts"), 1);
}

TEST_F(ContactStoreTest, AMergeThatFailsHalfWayLeavesBothContactsAsTheyWere) {
    // Alone, and inside a transaction of the caller's that already holds a write of its own and
    // is committed after the failed merge: neither may keep half a merge.
    for (bool in_caller_transaction : {false, true}) {
        SCOPED_TRACE(in_caller_transaction ? "inside the caller's transaction" : "alone");
        exec(db(), "DROP TRIGGER IF EXISTS no_delete");
        exec(db(), "DELETE FROM contact_group_members");
        exec(db(), "DELETE FROM contact_groups");
        exec(db(), "DELETE FROM contacts");
        put(contact(kA, "ann@example.com"));
        Contact b = contact(kB, "b@example.com", "Bee");
        b.phone = "2";
        put(b);
        std::string g = group("G");
        ASSERT_TRUE(add_contact_group_member(db(), g, kB));
        // The delete of the merged contact (step 8) fails after the kept one was rewritten.
        exec(db(),
             "CREATE TRIGGER no_delete BEFORE DELETE ON contacts "
             "BEGIN SELECT RAISE(ABORT, 'deletes are off'); END");
        if (in_caller_transaction) {
            exec(db(), "BEGIN");
            put(contact(kC, "cee@example.com", "Cee"));
        }

        auto r = merge_contact_records(db(), kA, kB);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is_database());
        EXPECT_NE(format_storage_error(r.error()).find("deletes are off"), std::string::npos);
        EXPECT_EQ(db().in_transaction(), in_caller_transaction);
        if (in_caller_transaction) exec(db(), "COMMIT");

        Contact a = get(kA);
        EXPECT_EQ(a.name, std::nullopt);
        EXPECT_EQ(a.phone, std::nullopt);
        EXPECT_EQ(a.notes, std::nullopt);
        Contact still_b = get(kB);
        EXPECT_EQ(still_b.name, "Bee");
        EXPECT_EQ(still_b.phone, "2");
        EXPECT_EQ(rows(db(), "SELECT contact_id FROM contact_group_members"),
                  std::vector<std::string>{kB});
        if (in_caller_transaction) {
            EXPECT_EQ(get(kC).name, "Cee");
        }
    }
}

TEST_F(ContactStoreTest, MergeJoinsATransactionTheCallerOpened) {
    put(contact(kA, "ann@example.com"));
    put(contact(kB, "b@example.com"));
    exec(db(), "BEGIN");
    ASSERT_TRUE(merge_contact_records(db(), kA, kB));
    EXPECT_TRUE(db().in_transaction());
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM contacts"), 1);
    exec(db(), "ROLLBACK");
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM contacts"), 2);
}

class ContactHistoryTest : public ContactStoreTest {
  protected:
    void SetUp() override {
        ContactStoreTest::SetUp();
        testing::insert_account(db(), kContactsAccount);
        testing::insert_folder(db(), kFolder, kContactsAccount, "INBOX");
        put(contact(kA, "ann@example.com", "Ann"));
    }
    void mail(const std::string& id, const std::string& date, const std::string& from,
              const std::string& to, const std::string& cc = "[]", const std::string& bcc = "[]",
              const char* subject = "Hi") {
        auto r = execute(db(),
                         "INSERT INTO emails (id, account_id, folder_id, from_address, "
                         "to_addresses, cc_addresses, bcc_addresses, subject, date, snippet) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, NULL)",
                         {id, kContactsAccount, kFolder, from, to, cc, bcc, subject, date});
        ASSERT_TRUE(r) << r.error().message;
    }
    static std::string addr(const std::string& email) {
        return R"({"name":null,"email":")" + email + R"("})";
    }
    std::vector<std::string> ids(std::uint32_t limit) {
        auto refs = list_contact_recent_emails(db(), kA, limit);
        EXPECT_TRUE(refs) << format_storage_error(refs.error());
        std::vector<std::string> out;
        if (refs)
            for (const auto& r : *refs) out.push_back(r.id);
        return out;
    }
    static constexpr const char* kFolder = "22222222-0000-4000-8000-000000000001";
};

TEST_F(ContactHistoryTest, SenderToAndCcCountButBccDoesNot) {
    std::string ann = addr("ann@example.com");
    std::string other = addr("other@example.com");
    mail("m-from", "2024-03-01T10:00:00+00:00", ann, "[" + other + "]");
    mail("m-to", "2024-03-02T10:00:00+00:00", other, "[" + other + "," + ann + "]");
    mail("m-cc", "2024-03-03T10:00:00+00:00", other, "[]", "[" + ann + "]", "[]", "");
    mail("m-bcc", "2024-03-04T10:00:00+00:00", other, "[]", "[]", "[" + ann + "]");
    mail("m-case", "2024-03-05T10:00:00+00:00", addr("ANN@example.com"), "[]");

    EXPECT_EQ(ids(10), (std::vector<std::string>{"m-cc", "m-to", "m-from"}));
    auto refs = list_contact_recent_emails(db(), kA, 10);
    ASSERT_TRUE(refs);
    const ContactEmailRef& cc = (*refs)[0];
    EXPECT_EQ(cc.subject, "");
    EXPECT_EQ(cc.snippet, "");
    EXPECT_EQ(cc.date, "2024-03-03 10:00:00");
    EXPECT_EQ(cc.from_address, other);
    EXPECT_TRUE(list_contact_recent_emails(db(), kB, 10)->empty());
}

TEST_F(ContactHistoryTest, TheLimitIsCappedAtFifty) {
    std::string ann = addr("ann@example.com");
    for (int i = 0; i < 60; ++i)
        mail("m" + std::to_string(i), fmt("2024-01-01T00:{}:00+00:00", 10 + i % 50), ann, "[]");
    EXPECT_TRUE(ids(0).empty());
    EXPECT_EQ(ids(3).size(), 3u);
    EXPECT_EQ(ids(1000).size(), 50u);
    EXPECT_EQ(ids(UINT32_MAX).size(), 50u);
}

TEST_F(ContactStoreTest, GroupsCountMembersAndSortByBytes) {
    put(contact(kA, "a@example.com"));
    put(contact(kB, "b@example.com"));
    std::string work = group("work");
    std::string family = group("Family");
    auto fresh = list_account_contact_groups(db(), kContactsAccount);
    ASSERT_TRUE(fresh);
    ASSERT_EQ(fresh->size(), 2u);
    EXPECT_EQ((*fresh)[0].name, "Family");
    EXPECT_EQ((*fresh)[0].member_count, 0u);
    EXPECT_EQ((*fresh)[0].account_id.to_string(), kContactsAccount);
    EXPECT_TRUE(parse_rfc3339((*fresh)[0].created_at));

    ASSERT_TRUE(add_contact_group_member(db(), work, kA));
    ASSERT_TRUE(add_contact_group_member(db(), work, kA));
    ASSERT_TRUE(add_contact_group_member(db(), work, kB));
    EXPECT_EQ(list_account_contact_groups(db(), kContactsAccount)->at(1).member_count, 2u);
    ASSERT_TRUE(delete_contact_record(db(), kB));
    EXPECT_EQ(list_account_contact_groups(db(), kContactsAccount)->at(1).member_count, 1u);
    ASSERT_TRUE(remove_contact_group_member(db(), work, kA));
    ASSERT_TRUE(remove_contact_group_member(db(), work, kA));
    EXPECT_EQ(list_account_contact_groups(db(), kContactsAccount)->at(1).member_count, 0u);
    ASSERT_TRUE(delete_contact_record(db(), kB));  // already gone: still success

    auto none = list_account_contact_groups(db(), "99999999-0000-4000-8000-000000000009");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(ContactStoreTest, GroupWritesThatCannotHold) {
    put(contact(kA, "a@example.com"));
    group("Work");
    auto repeat = insert_contact_group(db(), kContactsAccount, "Work");
    ASSERT_FALSE(repeat);
    EXPECT_TRUE(repeat.error().is_database());

    auto bad = insert_contact_group(db(), "not-a-uuid", "Work");
    ASSERT_FALSE(bad);
    EXPECT_EQ(format_storage_error(bad.error()), "invalid account_id");
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM contact_groups"), 1);

    auto ghost = add_contact_group_member(db(), "no-such-group", kA);
    ASSERT_FALSE(ghost);
    EXPECT_TRUE(ghost.error().is_database());
}

TEST_F(ContactStoreTest, StoredGroupIdsThatAreNoUuidsFailTheListing) {
    exec(db(), std::string("INSERT INTO contact_groups (id, account_id, name) VALUES "
                           "('bad', '") +
                   kContactsAccount + "', 'x')");
    auto r = list_account_contact_groups(db(), kContactsAccount);
    ASSERT_FALSE(r);
    EXPECT_EQ(format_storage_error(r.error()), "bad group id");
    exec(db(),
         "INSERT INTO contact_groups (id, account_id, name) VALUES "
         "('aaaaaaaa-0000-4000-8000-00000000000a', 'acct', 'x')");
    auto r2 = list_account_contact_groups(db(), "acct");
    ASSERT_FALSE(r2);
    EXPECT_EQ(format_storage_error(r2.error()), "bad account_id");
}

}  // namespace
}  // namespace wf::storage
