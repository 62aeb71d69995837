// Rules and the inbox shield on new mail of the folder pass against a private Dovecot, with
// doveadm as the delivering client: a rule's move and flag reach the server through the
// account's worker and the next sync keeps them; rules act only on the rows a pass inserted,
// never on messages it found again (after a UIDVALIDITY change, or moved by the user); a rule's
// Delete goes to Trash and empties only Trash; the passes commands start also classify.
#include <gtest/gtest.h>

#include <optional>

#include "core/mail/moves.h"
#include "core/queue/operation_worker.h"
#include "core/sync/account_pass.h"
#include "core/sync/folder_on_request.h"
#include "core/sync/folder_pass.h"
#include "core/sync/rules_run.h"
#include "core/triage/blocked_senders.h"
#include "storage/repo_category.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "storage/repo_operations.h"
#include "storage/repo_rule.h"
#include "support/eventually.h"
#include "support/mailbox_state.h"
#include "sync_fixture.h"

namespace wf::core::sync {
namespace {

using namespace std::chrono_literals;

using testing::eventually;

class TriagePass : public testing::SyncFixture {
  protected:
    void SetUp() override {
        SyncFixture::SetUp();
        if (IsSkipped()) return;
        account_ = add_account("alice");
        ASSERT_EQ(dovecot_->doveadm({"mailbox", "create", "-u", "alice", "Bills"}).status, 0);
        AccountPassInputs in;
        in.account = account_;
        in.credentials = imap::Credentials::password("alice-password");
        in.database = database();
        in.config = sync_config_from(AppSettings{});
        in.cycle = 1;  // lists and stores the folders
        ASSERT_TRUE(sync_account(in));
    }

    Folder folder(const std::string& path) {
        auto conn = db();
        return storage::get_folder_by_path(conn, account_.id, path).value().value();
    }

    void pass(const std::string& path, std::size_t prefetch_body_count = 50,
              triage::ShieldWords shield = {}) {
        auto r = pass_outcome(path, prefetch_body_count, std::move(shield));
        ASSERT_TRUE(r) << r.error().display();
    }
    Result<FolderSyncOutcome, CoreError> pass_outcome(const std::string& path,
                                                      std::size_t prefetch_body_count = 50,
                                                      triage::ShieldWords shield = {}) {
        ImapConnectionPool pool(std::get<ImapConfig>(account_.incoming),
                                imap::Credentials::password("alice-password"), 1);
        FolderPassInputs in;
        in.database = database();
        in.account_id = account_.id;
        in.folder = folder(path);
        in.pool = &pool;
        in.prefetch_body_count = prefetch_body_count;
        in.shield = std::move(shield);
        return folder_sync_pass(in);
    }

    void deliver(const std::string& headers, const std::string& mailbox = "INBOX") {
        const std::string m = headers +
                              "To: alice@example.org\r\nDate: Tue, 15 Dec 2026 10:00:00 "
                              "+0000\r\n\r\nHello.\r\n";
        ASSERT_EQ(dovecot_->doveadm({"save", "-u", "alice", "-m", mailbox}, m).status, 0);
    }
    // A message from the shop whose Message-ID is <{name}@shop.example>.
    void deliver_invoice(const std::string& name, const std::string& mailbox = "INBOX") {
        deliver("From: Shop <billing@shop.example>\r\nSubject: Your Invoice " + name +
                    "\r\nMessage-ID: <" + name + "@shop.example>\r\n",
                mailbox);
    }

    void add_rule(std::vector<Condition> conditions, std::vector<RuleAction> actions) {
        Rule r;
        r.id = Uuid::random_v4();
        r.name = "rule " + r.id.to_string();
        r.conditions = std::move(conditions);
        r.actions = std::move(actions);
        auto conn = db();
        ASSERT_TRUE(storage::insert_rule(conn, r));
    }
    void add_invoice_rule() {
        add_rule({{Condition::Kind::Subject, {StringMatch::Kind::Contains, "invoice"}}},
                 {RuleAction{RuleAction::MoveTo{folder("Bills").id}},
                  RuleAction{RuleAction::MarkRead{}}});
    }

    // The account's open queue entries, each as its stored JSON.
    std::vector<std::string> queued() {
        auto conn = db();
        std::vector<std::string> out;
        const auto open = storage::list_open_operations(conn, account_.id).value();
        for (const auto& op : open.readable)
            out.push_back(storage::serialize_pending_op(op.payload));
        return out;
    }

    // The account's worker carries the queue to the server until it is empty.
    void carry_queue() {
        AccountWorkerContext c;
        c.account = account_;
        c.database = database();
        c.second = 20ms;
        auto worker = std::make_shared<queue::OperationWorker>(database());
        std::jthread run([&](std::stop_token s) { worker->run(c, s); });
        EXPECT_TRUE(eventually([&] {
            auto conn = db();
            return storage::count_open_operations(conn, account_.id).value() == 0;
        })) << ::testing::PrintToString(queued());
    }

    // The Message-IDs (the part before '@') the server holds in the mailbox.
    std::set<std::string> on_server(const std::string& mailbox) {
        std::set<std::string> out;
        for (const auto& [id, m] : testing::server_messages(*dovecot_, "alice", mailbox))
            out.insert(id);
        return out;
    }

    std::vector<Email> stored_with_subject(const std::string& subject) {
        auto conn = db();
        auto stmt = conn.prepare("SELECT id FROM emails WHERE subject = ?1").value();
        std::vector<Email> out;
        EXPECT_TRUE(stmt.bind({subject}));
        while (stmt.step().value() == storage::Step::Row)
            out.push_back(storage::get_email_by_id(conn, stmt.row().uuid(0).value()).value());
        return out;
    }

    Account account_;
};

TEST_F(TriagePass, ARuleMovesNewMailOnTheServerAndTheNextSyncKeepsIt) {
    save_message("alice", "INBOX", "Hello first");
    pass("INBOX");
    {
        Rule r;
        r.id = Uuid::random_v4();
        r.name = "Bills";
        r.conditions = {{Condition::Kind::Subject, {StringMatch::Kind::Contains, "invoice"}}};
        r.actions = {RuleAction{RuleAction::MoveTo{folder("Bills").id}},
                     RuleAction{RuleAction::MarkRead{}}};
        auto conn = db();
        ASSERT_TRUE(storage::insert_rule(conn, r));
    }
    deliver(
        "From: Shop <billing@shop.example>\r\nSubject: Your Invoice 42\r\n"
        "Message-ID: <invoice-42@shop.example>\r\n");
    pass("INBOX");
    auto local = stored_with_subject("Your Invoice 42");
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local[0].folder_id, folder("Bills").id);
    EXPECT_FALSE(local[0].imap_uid);
    EXPECT_TRUE(local[0].flags.seen);

    carry_queue();
    auto in_bills = dovecot_->doveadm(
        {"fetch", "-u", "alice", "flags", "mailbox", "Bills", "header", "Subject", "Invoice"});
    EXPECT_NE(in_bills.out.find("\\Seen"), std::string::npos) << in_bills.out << in_bills.err;
    auto in_inbox = dovecot_->doveadm(
        {"search", "-u", "alice", "mailbox", "INBOX", "header", "Subject", "Invoice"});
    EXPECT_EQ(in_inbox.out, "");

    pass("INBOX");
    pass("Bills");
    local = stored_with_subject("Your Invoice 42");
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local[0].folder_id, folder("Bills").id);
    EXPECT_TRUE(local[0].imap_uid);  // found again on the server
    EXPECT_TRUE(local[0].flags.seen);
    EXPECT_EQ(folder("Bills").unread_count, 0u);
}

// After a UIDVALIDITY change every stored message is found again under its new UID; none of
// them is new, so no rule acts on them again (a re-applied move would also undo on the server
// what the user did since). The one message that did arrive meanwhile gets its rule.
TEST_F(TriagePass, AUidValidityChangeRunsRulesOnlyOnTheMailThatArrived) {
    deliver_invoice("kept-1");
    deliver_invoice("kept-2");
    pass("INBOX");  // stored before the rule existed: the user keeps them in the Inbox
    add_invoice_rule();
    ASSERT_EQ(
        dovecot_->doveadm({"mailbox", "update", "-u", "alice", "--uid-validity", "777", "INBOX"})
            .status,
        0);
    deliver_invoice("arrived");
    pass("INBOX");

    for (const std::string subject : {"Your Invoice kept-1", "Your Invoice kept-2"}) {
        const auto local = stored_with_subject(subject);
        ASSERT_EQ(local.size(), 1u) << subject;
        EXPECT_EQ(local[0].folder_id, folder("INBOX").id) << subject;
        EXPECT_TRUE(local[0].imap_uid) << subject;
        EXPECT_FALSE(local[0].flags.seen) << subject;
    }
    const auto arrived = stored_with_subject("Your Invoice arrived");
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_EQ(arrived[0].folder_id, folder("Bills").id);
    const auto ops = queued();
    EXPECT_EQ(ops.size(), 2u) << ::testing::PrintToString(ops);  // its flag change and its move
    for (const std::string& op : ops) {
        EXPECT_NE(op.find("arrived@shop.example"), std::string::npos) << op;
        EXPECT_EQ(op.find("kept-"), std::string::npos) << op;
    }
}

// The user takes a message out of the folder a rule files it in; the next pass of the folder it
// went to finds the server's copy by its Message-ID together with new mail, and leaves it where
// the user put it.
TEST_F(TriagePass, AMessageTheUserMovedStaysWhereTheUserPutIt) {
    deliver_invoice("filed", "Bills");
    pass("Bills");
    add_invoice_rule();
    const auto filed = stored_with_subject("Your Invoice filed");
    ASSERT_EQ(filed.size(), 1u);
    ASSERT_TRUE(core::mail::move_emails({database(), nullptr, nullptr, {}},
                                        {filed[0].id.to_string()}, folder("INBOX").id));
    carry_queue();
    ASSERT_EQ(on_server("INBOX").count("filed"), 1u);
    deliver(
        "From: Anna <anna@example.com>\r\nSubject: Lunch\r\nMessage-ID: <lunch@example.com>\r\n");
    pass("INBOX");

    const auto after = stored_with_subject("Your Invoice filed");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].id, filed[0].id);
    EXPECT_EQ(after[0].folder_id, folder("INBOX").id);
    EXPECT_TRUE(after[0].imap_uid);  // found again on the server
    EXPECT_FALSE(after[0].flags.seen);
    EXPECT_EQ(stored_with_subject("Lunch").size(), 1u);
    EXPECT_TRUE(queued().empty()) << ::testing::PrintToString(queued());
}

// A blocked sender's mail, whether new or found by "run rules on the account", goes to the
// server's Trash as the user's delete sends it; only what is in Trash already is expunged. Junk
// is no exception: a rule never wipes a message the user has not seen in Trash.
TEST_F(TriagePass, ARuleDeleteMovesToTrashAndExpungesOnlyFromTrash) {
    const std::string spam = "From: <spam@bad.example>\r\nSubject: Hi\r\nMessage-ID: <";
    deliver(spam + "stored-inbox@bad.example>\r\n", "INBOX");
    deliver(spam + "stored-junk@bad.example>\r\n", "Junk");
    deliver(spam + "stored-trash@bad.example>\r\n", "Trash");
    for (const char* path : {"INBOX", "Junk", "Trash"}) pass(path);
    {
        auto conn = db();
        ASSERT_TRUE(
            storage::insert_rule(conn, triage::make_block_rule(account_.id, "spam@bad.example")));
    }
    auto acted = run_rules_on_account(database(), account_.id);
    ASSERT_TRUE(acted) << acted.error().display();
    EXPECT_EQ(*acted, 3u);
    deliver(spam + "new-inbox@bad.example>\r\n", "INBOX");
    pass("INBOX");
    carry_queue();

    EXPECT_EQ(on_server("INBOX"), std::set<std::string>{});
    EXPECT_EQ(on_server("Junk"), std::set<std::string>{});
    EXPECT_EQ(on_server("Trash"),
              (std::set<std::string>{"new-inbox", "stored-inbox", "stored-junk"}));
    for (const char* path : {"INBOX", "Junk", "Trash"}) pass(path);
    auto conn = db();
    auto in_trash = storage::query_row(
        conn, "SELECT count(*) FROM emails WHERE folder_id = ?1 AND imap_uid IS NOT NULL",
        {folder("Trash").id}, [](const storage::Row& r) { return r.i64(0); });
    EXPECT_EQ(in_trash.value(), 3);
    EXPECT_EQ(stored_with_subject("Hi").size(), 3u);  // the one expunged from Trash is gone
}

TEST_F(TriagePass, APassACommandStartsAlsoClassifiesNewMail) {
    deliver(
        "From: Deals <deals@shop.example>\r\nSubject: Weekend plans\r\n"
        "X-Campaign: winter\r\nMessage-ID: <c1@shop.example>\r\n");
    deliver(
        "From: Anna <anna@example.com>\r\nSubject: Weekend plans too\r\n"
        "Message-ID: <c2@example.com>\r\n");
    FolderRequest in;
    in.account = account_;
    in.credentials = imap::Credentials::password("alice-password");
    in.database = database();
    in.folder_path = "INBOX";
    in.shield = triage::ShieldWords{};
    auto r = folder_sync_on_request(in);
    ASSERT_TRUE(r) << r.error().display();
    auto conn = db();
    const auto bulk = stored_with_subject("Weekend plans");
    const auto personal = stored_with_subject("Weekend plans too");
    ASSERT_EQ(bulk.size(), 1u);
    ASSERT_EQ(personal.size(), 1u);
    EXPECT_EQ(storage::lookup_email_category(conn, bulk[0].id.to_string()).value(),
              EmailCategory::Newsletter);
    // The Newsletters view groups by the sender the row records.
    auto sender = storage::query_row(
        conn, "SELECT sender_email FROM email_categories WHERE email_id = ?1",
        {bulk[0].id.to_string()}, [](const storage::Row& r) { return r.text(0); });
    EXPECT_EQ(sender.value(), "deals@shop.example");
    // Personal results are not recorded by the pass.
    auto rows = conn.prepare("SELECT count(*) FROM email_categories").value();
    EXPECT_EQ(rows.query_row({}, [](const storage::Row& row) { return row.i64(0); }).value(), 1);
}

// Every new message is sorted by its header fields as it is stored, with the user's words, the
// newest (whose body the pass fetches) as the rest; the same whether rules then read the new
// rows or not.
TEST_F(TriagePass, EveryNewMessageIsSortedWhetherItsBodyCameOrNot) {
    struct Message {
        const char* id;
        const char* headers;
        std::optional<EmailCategory> expected;  // none: Personal, not recorded
    };
    // Delivered in this order: the body of the last one comes with the pass.
    const Message messages[] = {
        {"plain", "From: Anna <anna@example.com>\r\nSubject: Lunch\r\n", std::nullopt},
        {"campaign", "From: Deals <deals@shop.example>\r\nSubject: Lunch\r\nX-Campaign: w\r\n",
         EmailCategory::Newsletter},
        {"receipt", "From: Shop <shop@example.com>\r\nSubject: Your receipt\r\n",
         EmailCategory::Transactional},
        {"sale", "From: Shop <shop@example.com>\r\nSubject: Big sale today\r\n",
         EmailCategory::Marketing},
        {"keyword", "From: Gary <gary@example.com>\r\nSubject: Garden GNOMES\r\n",
         EmailCategory::Marketing},
        {"noreply", "From: <noreply@shop.example>\r\nSubject: Hello\r\n",
         EmailCategory::Newsletter},
        {"list",
         "From: Club <club@example.com>\r\nSubject: Club news\r\nList-Unsubscribe: "
         "<mailto:leave@example.com>\r\n",
         EmailCategory::Newsletter},
    };
    triage::ShieldWords words;
    words.marketing_keywords = {"gnomes"};
    for (const bool with_rules : {false, true}) {
        SCOPED_TRACE(with_rules ? "with a rule" : "without rules");
        const std::string mailbox = with_rules ? "Bills" : "INBOX";
        // A rule that matches none of them still makes the triage read every new row.
        if (with_rules)
            add_rule({{Condition::Kind::Subject, {StringMatch::Kind::Contains, "no such words"}}},
                     {RuleAction{RuleAction::MarkRead{}}});
        for (const Message& m : messages)
            deliver(std::string(m.headers) + "Message-ID: <" + m.id + "-" + mailbox +
                        "@example.com>\r\n",
                    mailbox);
        pass(mailbox, 1, words);
        auto conn = db();
        for (const Message& m : messages) {
            SCOPED_TRACE(m.id);
            auto row = storage::get_email_by_message_id(
                conn, "<" + std::string(m.id) + "-" + mailbox + "@example.com>");
            ASSERT_TRUE(row && *row);
            EXPECT_EQ((*row)->body_fetched, std::string(m.id) == "list");
            const std::string id = (*row)->id.to_string();
            EXPECT_EQ(storage::lookup_email_category(conn, id).value(),
                      m.expected.value_or(EmailCategory::Personal));
            auto recorded = storage::query_row(
                conn, "SELECT sender_email FROM email_categories WHERE email_id = ?1", {id},
                [](const storage::Row& r) { return r.text(0); });
            if (m.expected)
                EXPECT_EQ(recorded.value(), (*row)->from.email);
            else
                EXPECT_FALSE(recorded) << "a Personal message was recorded";
        }
    }
}

// The news of new mail (what the window announces) is of the mail that stays in view: not what
// a rule moved away or read, not what the shield keeps out of the inbox (unless the shield is
// off), and the newest first; the count is of those alone.
TEST_F(TriagePass, NewMailNewsLeavesOutWhatTheRulesAndTheShieldSortedOut) {
    add_invoice_rule();
    struct Case {
        bool shield_on;
        std::uint32_t new_unseen;
        std::vector<std::string> senders;  // of the summaries, the newest first
    };
    const Case cases[] = {{true, 2, {"Bo", "Ann"}}, {false, 3, {"Bo", "News", "Ann"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shield_on ? "the shield on" : "the shield off");
        const std::string tag = c.shield_on ? "on" : "off";
        deliver("From: Ann <ann@example.org>\r\nSubject: Lunch\r\nMessage-ID: <lunch-" + tag +
                "@example.org>\r\n");
        deliver(
            "From: News <news@shop.example>\r\nSubject: Weekly digest\r\n"
            "List-Unsubscribe: <mailto:leave@shop.example>\r\nMessage-ID: <digest-" +
            tag + "@shop.example>\r\n");
        deliver_invoice("n-" + tag);
        deliver("From: Bo <bo@example.org>\r\nSubject: Tea\r\nMessage-ID: <tea-" + tag +
                "@example.org>\r\n");
        triage::ShieldWords words;
        words.sorts_out_of_inbox = c.shield_on;
        auto outcome = pass_outcome("INBOX", 50, words);
        ASSERT_TRUE(outcome) << outcome.error().display();
        EXPECT_EQ(outcome->fetched, 4u);
        EXPECT_EQ(outcome->new_unseen, c.new_unseen);
        std::vector<std::string> senders;
        for (const auto& s : outcome->new_email_summaries) senders.push_back(s.sender);
        EXPECT_EQ(senders, c.senders);
    }
}

}  // namespace
}  // namespace wf::core::sync
