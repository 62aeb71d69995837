// The resync of chosen e-mails against a private Dovecot: header mode takes the server's
// envelope and flags, full mode the body and keeps the stored flags, a changed UIDVALIDITY
// leaves the rows alone, and a missing row ends the call before any server contact.
#include "core/sync/resync.h"

#include <gtest/gtest.h>

#include "core/sync/account_pass.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "storage/repo_sync_state.h"
#include "support/log_capture.h"
#include "sync_fixture.h"

namespace wf::core::sync {
namespace {

class Resync : public testing::SyncFixture {
  protected:
    // The account synced by a pass, then its INBOX rows (UIDs 1..n) made stale: another
    // subject, no flags.
    std::vector<Uuid> stored_inbox_rows(const Account& a, int n) {
        AccountPassInputs in;
        in.account = a;
        in.credentials = imap::Credentials::password(a.name + "-password");
        in.database = database();
        in.config = sync_config_from(AppSettings{});
        EXPECT_TRUE(sync_account(in));
        auto conn = db();
        const Folder inbox = storage::get_folder_by_path(conn, a.id, "INBOX").value().value();
        std::vector<Uuid> ids;
        for (int i = 1; i <= n; ++i) {
            auto row = storage::get_email_by_uid(conn, inbox.id, static_cast<std::uint32_t>(i));
            EXPECT_TRUE(row && *row) << "UID " << i;
            if (!row || !*row) continue;
            Email e = **row;
            e.subject = "stale";
            e.flags = EmailFlags{};
            EXPECT_TRUE(storage::update_email_headers(conn, e.id, e));
            ids.push_back(e.id);
        }
        return ids;
    }
};

TEST_F(Resync, HeaderModeTakesTheServersEnvelopeAndFlags) {
    Account a = add_account("alice");
    save_message("alice", "INBOX", "first");
    save_message("alice", "INBOX", "second", /*seen=*/true);
    auto ids = stored_inbox_rows(a, 2);
    testing::LogCapture logs;
    auto n = resync_selected_emails(database(), ids, /*full=*/false, HostLimiter(2));
    ASSERT_TRUE(n) << n.error().display();
    EXPECT_EQ(*n, 2u);
    auto conn = db();
    auto first = storage::get_email_by_id(conn, ids[0]).value();
    auto second = storage::get_email_by_id(conn, ids[1]).value();
    EXPECT_EQ(first.subject, "first");
    EXPECT_FALSE(first.flags.seen);
    EXPECT_EQ(second.subject, "second");
    EXPECT_TRUE(second.flags.seen);
    EXPECT_EQ(logs.count("resync_emails: updated 2 of 2 emails (full=false)"), 1u);
}

TEST_F(Resync, FullModeWritesTheBodyAndKeepsTheStoredFlags) {
    Account a = add_account("alice");
    save_message("alice", "INBOX", "only", /*seen=*/true);
    auto ids = stored_inbox_rows(a, 1);
    {
        auto conn = db();
        Email e = storage::get_email_by_id(conn, ids[0]).value();
        e.flags.starred = true;
        ASSERT_TRUE(storage::update_email_headers(conn, ids[0], e));
    }
    ASSERT_EQ(resync_selected_emails(database(), ids, /*full=*/true, std::nullopt).value(), 1u);
    auto conn = db();
    auto e = storage::get_email_by_id(conn, ids[0]).value();
    EXPECT_EQ(e.subject, "only");
    EXPECT_TRUE(e.body_fetched);
    ASSERT_TRUE(e.body_text);
    EXPECT_NE(e.body_text->find("Hello."), std::string::npos);
    EXPECT_TRUE(e.flags.starred);  // never cleared by a fetch that carries no flags
    EXPECT_FALSE(e.flags.seen);
}

TEST_F(Resync, AChangedUidValidityLeavesTheRowsAlone) {
    Account a = add_account("alice");
    save_message("alice", "INBOX", "new");
    auto ids = stored_inbox_rows(a, 1);
    {
        auto conn = db();
        ASSERT_TRUE(storage::set_uidvalidity(conn, a.id, "INBOX", 12345));
    }
    testing::LogCapture logs;
    EXPECT_EQ(resync_selected_emails(database(), ids, false, std::nullopt).value(), 0u);
    EXPECT_EQ(logs.count("Skipping resync of INBOX: its UIDVALIDITY changed since the last sync"),
              1u);
    auto conn = db();
    EXPECT_EQ(storage::get_email_by_id(conn, ids[0]).value().subject, "stale");
}

TEST_F(Resync, AMissingRowEndsTheCallBeforeAnyServerContact) {
    Account a = add_account("alice");
    save_message("alice", "INBOX", "x");
    auto ids = stored_inbox_rows(a, 1);
    ids.push_back(Uuid::random_v4());
    dovecot_->stop();  // nothing may be asked of the server
    auto n = resync_selected_emails(database(), ids, false, std::nullopt);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().display(), "storage: not found");
    EXPECT_EQ(resync_selected_emails(database(), {}, false, std::nullopt).value(), 0u);
}

}  // namespace
}  // namespace wf::core::sync
