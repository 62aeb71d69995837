// A store with one account and its INBOX, for the engine's tests on a real SQLite file.
#pragma once

#include <gtest/gtest.h>

#include "storage/repo_account.h"
#include "storage/repo_folder.h"

namespace wf::testing {

struct StoredInbox {
    Account account;
    Folder inbox;

    // Writes both into `db`; a failure fails the test.
    explicit StoredInbox(storage::Connection& db) {
        account.id = Uuid::random_v4();
        account.name = "A";
        account.email = "a@example.org";
        account.incoming = ImapConfig{"imap.example.org", 993, Security::Tls, "a", false};
        EXPECT_TRUE(storage::insert_account(db, account));
        inbox.id = Uuid::random_v4();
        inbox.account_id = account.id;
        inbox.name = inbox.path = "INBOX";
        inbox.special = SpecialFolder::Inbox;
        EXPECT_TRUE(storage::upsert_folder(db, inbox));
    }
};

}  // namespace wf::testing
