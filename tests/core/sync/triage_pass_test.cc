// Rules and the inbox shield on new mail of the folder pass against a private Dovecot, with
// doveadm as the delivering client: a rule's move and flag reach the server through the
// account's worker and the next sync keeps them; the passes commands start also classify.
#include <gtest/gtest.h>

#include "core/sync/account_pass.h"
#include "core/sync/folder_on_request.h"
#include "core/sync/folder_pass.h"
#include "core/sync/operation_worker.h"
#include "storage/repo_category.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "storage/repo_operations.h"
#include "storage/repo_rule.h"
#include "sync_fixture.h"

namespace wf::core::sync {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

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

    void pass(const std::string& path) {
        ImapConnectionPool pool(std::get<ImapConfig>(account_.incoming),
                                imap::Credentials::password("alice-password"), 1);
        FolderPassInputs in;
        in.database = database();
        in.account_id = account_.id;
        in.folder = folder(path);
        in.pool = &pool;
        auto r = folder_sync_pass(in);
        ASSERT_TRUE(r) << r.error().display();
    }

    void deliver(const std::string& headers) {
        const std::string m = headers +
                              "To: alice@example.org\r\nDate: Tue, 15 Dec 2026 10:00:00 "
                              "+0000\r\n\r\nHello.\r\n";
        ASSERT_EQ(dovecot_->doveadm({"save", "-u", "alice", "-m", "INBOX"}, m).status, 0);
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

    {
        AccountWorkerContext c;
        c.account = account_;
        c.database = database();
        c.second = 20ms;
        auto worker = std::make_shared<OperationWorker>(database());
        std::jthread run([&](std::stop_token s) { worker->run(c, s); });
        EXPECT_TRUE(eventually([&] {
            auto conn = db();
            return storage::count_open_operations(conn, account_.id).value() == 0;
        }));
    }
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
    // Personal results are not recorded by the pass.
    auto rows = conn.prepare("SELECT count(*) FROM email_categories").value();
    EXPECT_EQ(rows.query_row({}, [](const storage::Row& row) { return row.i64(0); }).value(), 1);
}

}  // namespace
}  // namespace wf::core::sync
