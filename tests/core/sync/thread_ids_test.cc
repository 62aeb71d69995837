// Thread ids on a real SQLite file: replies share their parent's thread whether they are read
// before or after it, a thread stored earlier is joined, unrelated mail keeps its own.
#include <gtest/gtest.h>

#include "core/sync/folder_steps.h"
#include "storage/repo_account.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "stored_inbox.h"
#include "support/temp_dir.h"

namespace wf::core::sync {
namespace {

// Six messages go into one folder, a single call threads them, and the rows are then read back.
// The exact thread id is checked only where one was stored beforehand; the other checks compare
// rows with each other.
TEST(ThreadIds, RepliesJoinTheirParentsThreadAndUnrelatedMailKeepsItsOwn) {
    testing::TempDir dir;
    auto db = storage::open_database(dir.path() / "wrenfold.db").value();
    const testing::StoredInbox stored(db);
    const Account& a = stored.account;
    const Folder& f = stored.inbox;
    std::uint32_t uid = 0;
    // Without `thread` the row is stored unthreaded, which leaves it for compute_thread_ids to
    // fill in.
    auto add = [&](std::string mid, std::optional<std::string> reply_to,
                   std::vector<std::string> refs, std::int64_t minutes,
                   std::optional<std::string> thread = std::nullopt) {
        Email e;
        e.id = Uuid::random_v4();
        e.account_id = a.id;
        e.folder_id = f.id;
        // Copied before the next line moves `mid` away; in the other order the subject would be
        // taken from a moved-from string.
        e.subject = mid;
        e.message_id = std::move(mid);
        e.in_reply_to = std::move(reply_to);
        e.references = std::move(refs);
        // A larger `minutes` means newer mail: 10 gives 1'700'000'600, ten minutes after `old`.
        e.date = Instant{1'700'000'000 + minutes * 60, 0};
        e.imap_uid = ++uid;
        e.thread_id = std::move(thread);
        // EXPECT, not ASSERT: a fatal assertion returns without a value, which a lambda returning
        // an id cannot do.
        EXPECT_TRUE(storage::insert_synced_email(db, e));
        return e.id;
    };
    auto thread_of = [&](const Uuid& id) {
        return storage::get_email_by_id(db, id).value().thread_id;
    };
    const Uuid old = add("<old@x>", std::nullopt, {}, 0, std::string("<old@x>"));
    const Uuid root = add("<root@x>", std::nullopt, {}, 10);
    const Uuid reply = add("<reply@x>", "<root@x>", {"<root@x>"}, 20);  // newer: read first
    const Uuid deep = add("<deep@x>", "<reply@x>", {"<root@x>", "<reply@x>"}, 30);
    const Uuid late = add("<late@x>", "<old@x>", {"<old@x>"}, 40);
    const Uuid other = add("<other@x>", std::nullopt, {}, 50);

    auto written = compute_thread_ids(db, 100);
    ASSERT_TRUE(written) << written.error().display();
    // Six rows less `old`, which came with its thread.
    EXPECT_EQ(*written, 5u);
    // Checked first because two empty optionals compare equal, so the comparisons below would pass
    // with nothing threaded.
    ASSERT_TRUE(thread_of(root));
    EXPECT_EQ(thread_of(reply), thread_of(root));
    EXPECT_EQ(thread_of(deep), thread_of(root));
    EXPECT_EQ(thread_of(late), std::optional<std::string>("<old@x>"));  // the stored thread
    EXPECT_EQ(thread_of(old), std::optional<std::string>("<old@x>"));
    // An empty optional differs from any thread id, so EXPECT_NE alone would pass for a message
    // left without one.
    ASSERT_TRUE(thread_of(other));
    EXPECT_NE(thread_of(other), thread_of(root));
    EXPECT_EQ(compute_thread_ids(db, 100).value(), 0u);  // nothing left unthreaded
}

}  // namespace
}  // namespace wf::core::sync
