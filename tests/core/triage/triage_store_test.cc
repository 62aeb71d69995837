// The triage services on a real SQLite file: blocked senders with their rule, the rollup's
// stored ids, the shield scan's pages and commits, and the user's category choices.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/triage/blocked_senders.h"
#include "core/triage/categories.h"
#include "core/triage/inbox_shield.h"
#include "core/triage/rollup.h"
#include "storage/repo_category.h"
#include "storage/repo_email.h"
#include "storage/repo_rule.h"
#include "support/temp_dir.h"

namespace wf::triage {
namespace {

// Each test gets its own database file holding two accounts with one inbox folder each, so a test
// can show what stays within an account and what reaches across. The ids are drawn at random for
// each test, which is why the SQL is put together from them.
class TriageStore : public ::testing::Test {
  protected:
    void SetUp() override {
        // The connection sits in an optional because it is opened here and not in a constructor;
        // the helpers below dereference it and so rely on SetUp having run.
        db_.emplace(storage::open_database(dir_.path() / "wrenfold.db").value());
        for (const Uuid& a : {account_, other_account_}) {
            exec(
                "INSERT INTO accounts (id, name, email, incoming_config, outgoing_config) "
                "VALUES ('" +
                a.to_string() + "', 'A', 'a@example.com', '{}', '{}')");
        }
        // The folder rows name the account ids, so they come after the accounts.
        exec("INSERT INTO folders (id, account_id, name, path) VALUES ('" + inbox_.to_string() +
             "', '" + account_.to_string() + "', 'INBOX', 'INBOX')");
        exec("INSERT INTO folders (id, account_id, name, path) VALUES ('" +
             other_inbox_.to_string() + "', '" + other_account_.to_string() +
             "', 'INBOX', 'INBOX')");
    }
    // ASSERT_TRUE returns from the function it stands in, which must therefore return void. A
    // failed statement ends exec and marks the test as failed, but the calling test body goes on.
    void exec(const std::string& sql) {
        auto r = storage::execute_batch(*db_, sql);
        ASSERT_TRUE(r) << r.error().message;
    }
    // Reads the first column of the answer as an integer, so the query has to yield a row, as a
    // plain count(*) does even when nothing matches.
    std::int64_t count(const std::string& sql) {
        auto stmt = db_->prepare(sql).value();
        return stmt.query_row({}, [](const storage::Row& r) { return r.i64(0); }).value();
    }
    // Stores a message with just the fields these tests need and returns it, so the caller can use
    // its fresh id. It writes no category itself; tests that need one save it or run the scan.
    Email add(const std::string& sender, const std::string& subject, const char* date,
              const Uuid* folder = nullptr, std::optional<std::string> list_unsub = {}) {
        Email e;
        e.id = Uuid::random_v4();
        // The account follows from the folder, which keeps the pair consistent: other_inbox_
        // belongs to other_account_, and a null folder means the inbox of account_. The null test
        // has to come before the dereference.
        e.account_id = folder && *folder == other_inbox_ ? other_account_ : account_;
        e.folder_id = folder ? *folder : inbox_;
        e.from = Address{std::nullopt, sender};
        e.subject = subject;
        e.date = *parse_rfc3339(date);
        e.list_unsubscribe = std::move(list_unsub);
        auto r = storage::upsert_email(*db_, e);
        // EXPECT and not ASSERT, because this function returns a value and ASSERT can only leave a
        // void one.
        EXPECT_TRUE(r) << storage::format_storage_error(r.error());
        return e;
    }
    storage::Connection& db() { return *db_; }
    EmailCategory lookup_category(const Email& e) {
        return storage::lookup_email_category(*db_, e.id.to_string()).value();
    }

    // Members are destroyed in reverse order, so the connection goes before the directory that
    // holds its file. Keep dir_ declared first.
    testing::TempDir dir_;
    std::optional<storage::Connection> db_;
    Uuid account_ = Uuid::random_v4(), other_account_ = Uuid::random_v4();
    Uuid inbox_ = Uuid::random_v4(), other_inbox_ = Uuid::random_v4();
};

// Blocking is repeatable: the second call answers the entry already stored, with the same id and
// time, and adds neither a second entry nor a second rule.
TEST_F(TriageStore, BlockingTwiceAnswersTheStoredEntryWithOneRule) {
    auto first = add_blocked_sender(db(), account_, "spam@x.example");
    ASSERT_TRUE(first);
    auto again = add_blocked_sender(db(), account_, "spam@x.example");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(load_blocked_senders(db(), account_).value(), std::vector<BlockedSender>{*first});
    auto rules = storage::list_account_rules(db(), account_).value();
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].name, "[Blocked] spam@x.example");
    EXPECT_TRUE(rules[0].stop_processing);
    // Twenty characters are a date of 10, the T, a time of 8 and the Z, so there is no fraction of
    // a second.
    EXPECT_EQ(first->blocked_at.size(), 20u);  // 2026-12-16T12:00:00Z

    // Another spelling is another entry; unblocking one leaves the other and its rule.
    auto caps = add_blocked_sender(db(), account_, "SPAM@x.example");
    ASSERT_TRUE(caps);
    EXPECT_NE(caps->id, first->id);
    ASSERT_TRUE(remove_blocked_sender(db(), first->id));
    rules = storage::list_account_rules(db(), account_).value();
    // Two entries stood before the removal, each with its own rule. The one left must carry the
    // capital spelling, which shows that the rule was matched to the entry exactly.
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].name, "[Blocked] SPAM@x.example");
    // Removing the same id again is reported as not found and does not pass as a silent success.
    auto gone = remove_blocked_sender(db(), first->id);
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().is_not_found());
}

TEST_F(TriageStore, ABlockWhoseRuleCannotBeStoredLeavesNoEntry) {
    // A rule row that collides makes the insert fail inside the block's transaction.
    exec("CREATE TRIGGER no_rules BEFORE INSERT ON rules BEGIN SELECT RAISE(ABORT, 'full'); END");
    // The trigger aborts every insert into rules, so the call has to fail, and the count of 0
    // shows that no blocked sender is left without its rule.
    EXPECT_FALSE(add_blocked_sender(db(), account_, "spam@x.example"));
    EXPECT_EQ(count("SELECT count(*) FROM blocked_senders"), 0);
}

TEST_F(TriageStore, RebuiltDigestsAnswerTheirStoredIdAndReadMark) {
    const Email a = add("news@a.example", "alpha", "2026-12-16T08:00:00Z");
    const Email b = add("news@a.example", "Beta", "2026-12-16T09:00:00Z");
    // This message is from the day before and has no category saved, so it must not raise the
    // sender's count above 2.
    add("news@a.example", "older", "2026-12-15T09:00:00Z");
    const Email c = add("promo@b.example", "sale", "2026-12-16T10:00:00Z");
    const Email p = add("friend@c.example", "hi", "2026-12-16T10:00:00Z");
    for (const Email* e : {&a, &b, &c})
        ASSERT_TRUE(storage::save_classified_category(
            db(), e->id.to_string(), e->from.email,
            e == &c ? EmailCategory::Marketing : EmailCategory::Newsletter));
    ASSERT_TRUE(storage::save_classified_category(db(), p.id.to_string(), p.from.email,
                                                  EmailCategory::Personal));

    auto first = build_daily_rollup(db(), account_.to_string(), "2026-12-16");
    ASSERT_TRUE(first) << first.error().display();
    ASSERT_EQ(first->size(), 2u);
    EXPECT_EQ((*first)[0].sender_email, "news@a.example");
    EXPECT_EQ((*first)[0].email_count, 2u);
    // In bytes "B" is 0x42 and "a" is 0x61, so "alpha" is greater than "Beta" although it was sent
    // an hour earlier.
    EXPECT_EQ((*first)[0].latest_subject, "alpha");  // byte-wise greatest, not newest
    // Only the first digest is marked, so that the rebuild can show the mark staying with its own
    // row and not spreading to the second.
    ASSERT_TRUE(storage::mark_rollup_digest_read(db(), (*first)[0].id));

    auto second = build_daily_rollup(db(), account_.to_string(), "2026-12-16");
    ASSERT_TRUE(second);
    ASSERT_EQ(second->size(), 2u);
    EXPECT_EQ((*second)[0].id, (*first)[0].id);
    EXPECT_TRUE((*second)[0].is_read);
    EXPECT_EQ((*second)[1].id, (*first)[1].id);
    EXPECT_FALSE((*second)[1].is_read);
    // Still two rows after two builds: the second build reused the stored ones and added none.
    EXPECT_EQ(count("SELECT count(*) FROM rollup_digests"), 2);
}

// SQLite calls this just before each commit, with the pointer given at registration. It must
// return 0, since any other value turns the commit into a rollback.
int count_commit(void* n) {
    ++*static_cast<int*>(n);
    return 0;
}

// Of the 25 messages, numbers 0, 5, 10, 15 and 20 carry a List-Unsubscribe header, which gives the
// 5 classified ones. The message with the user's own choice and the one in the other account must
// not be scanned, although both have a noreply sender.
TEST_F(TriageStore, TheScanWritesItsCategoriesAPageAtATime) {
    for (int i = 0; i < 25; ++i)
        add("person" + std::to_string(i) + "@x.example", "note " + std::to_string(i),
            "2026-12-16T08:00:00Z", nullptr,
            i % 5 == 0 ? std::optional<std::string>("<https://x.example/u>") : std::nullopt);
    const Email chosen = add("noreply@x.example", "chosen", "2026-12-16T08:00:00Z");
    ASSERT_TRUE(set_email_category(db(), chosen.id.to_string(), EmailCategory::Personal, false));
    add("noreply@y.example", "other account", "2026-12-16T08:00:00Z", &other_inbox_);

    int commits = 0;
    // Registered only after the messages are stored, so that just the scan's own commits are
    // counted.
    sqlite3_commit_hook(db().handle(), &count_commit, &commits);
    auto counts = shield_scan(db(), account_.to_string(), ShieldWords{}, 10);
    // The hook holds a pointer to the local counter, while the connection outlives this test body,
    // so it is taken off before anything else writes.
    sqlite3_commit_hook(db().handle(), nullptr, nullptr);
    ASSERT_TRUE(counts) << counts.error().display();
    EXPECT_EQ(counts->scanned, 25u);
    EXPECT_EQ(counts->classified, 5u);
    EXPECT_EQ(commits, 3);  // pages of 10, 10 and 5
    EXPECT_EQ(lookup_category(chosen), EmailCategory::Personal);
    EXPECT_EQ(count("SELECT count(*) FROM email_categories WHERE user_override = 1"), 1);

    // Again: only the automatic personal ones are looked at, and a new word list moves them.
    auto again = shield_scan(db(), account_.to_string(), ShieldWords{{"note"}, {}}, 10);
    ASSERT_TRUE(again);
    // The first scan left 25 - 5 = 20 messages as personal. Their subjects all begin with "note",
    // so the new word moves every one of them.
    EXPECT_EQ(again->scanned, 20u);
    EXPECT_EQ(again->classified, 20u);
}

// With the last argument true, the choice goes to every stored category row of the sender: the
// message in the other account changes from newsletter to marketing. A message of that sender
// without a row stays without one.
TEST_F(TriageStore, TheUsersChoiceCoversTheSenderInEveryAccount) {
    const Email mine = add("shop@x.example", "a", "2026-12-16T08:00:00Z");
    const Email theirs = add("shop@x.example", "b", "2026-12-16T08:00:00Z", &other_inbox_);
    const Email unclassified = add("shop@x.example", "c", "2026-12-16T08:00:00Z");
    ASSERT_TRUE(storage::save_classified_category(db(), theirs.id.to_string(), "shop@x.example",
                                                  EmailCategory::Newsletter));
    ASSERT_TRUE(set_email_category(db(), mine.id.to_string(), EmailCategory::Marketing, true));
    EXPECT_EQ(lookup_category(mine), EmailCategory::Marketing);
    EXPECT_EQ(lookup_category(theirs), EmailCategory::Marketing);
    EXPECT_EQ(count("SELECT count(*) FROM email_categories WHERE email_id = '" +
                    unclassified.id.to_string() + "'"),
              0);
    // An unknown message gets a row with no sender; nothing else changes.
    ASSERT_TRUE(set_email_category(db(), "no-such-id", EmailCategory::Newsletter, true));
    EXPECT_EQ(count("SELECT count(*) FROM email_categories WHERE sender_email = ''"), 1);
}

TEST_F(TriageStore, TheDebugReportCountsTheAccount) {
    const Email n = add("noreply@x.example", "n", "2026-12-16T08:00:00Z");
    add("p@x.example", "p", "2026-12-16T08:00:00Z");
    exec("UPDATE emails SET snippet = 'to Unsubscribe click' WHERE id = '" + n.id.to_string() +
         "'");
    // No page size is given here, so the default applies. The scan has to come first, because it
    // is what leaves both messages with a category and brings unclassified to 0.
    ASSERT_TRUE(shield_scan(db(), account_.to_string(), ShieldWords{}));
    auto report = debug_inbox_shield(db(), account_.to_string());
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->total_emails, 2u);
    EXPECT_EQ(report->unclassified, 0u);
    EXPECT_EQ(report->categories.size(), 2u);
    ASSERT_EQ(report->newsletter_marketing_samples.size(), 1u);
    EXPECT_EQ(report->newsletter_marketing_samples[0].sender, "noreply@x.example");
    EXPECT_EQ(report->emails_with_unsub_snippet, 1u);
    // An account id that no message uses gives an empty report and not an error.
    auto none = debug_inbox_shield(db(), Uuid::random_v4().to_string());
    ASSERT_TRUE(none);
    EXPECT_EQ(none->total_emails, 0u);
    EXPECT_TRUE(none->categories.empty());
}

}  // namespace
}  // namespace wf::triage
