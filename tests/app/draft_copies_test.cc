// A draft's one copy on the server, through the dispatcher against a private Dovecot that goes
// away and comes back: a draft saved while the server cannot be reached is kept and its copy
// waits in the account's queue (a later save replaces the waiting copy), a draft deleted or
// sent before its copy landed never appears there, two saves of one draft at once leave one
// copy and one row, and a message the undo-send queue keeps as a draft reaches Drafts too. Every
// draft is searchable while it is stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "account_harness.h"
#include "app/program/settings_file.h"
#include "core/paths.h"
#include "core/search_writer.h"
#include "core/sync/account_pass.h"
#include "dovecot_account.h"
#include "queue_carrier.h"
#include "search/index.h"
#include "send_queue_slot.h"
#include "storage/database.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "storage/repo_operations.h"
#include "support/dovecot.h"
#include "support/eventually.h"
#include "support/mailbox_state.h"
#include "support/peers.h"

namespace wf::app {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

using testing::eventually;

class DraftCopies : public ::testing::Test {
  protected:
    void SetUp() override {
        WF_NEEDS(testing::Dovecot::missing());
        // Its SMTP port has nothing listening: every send fails.
        ASSERT_NO_FATAL_FAILURE(testing::start_dovecot_with_alice(dovecot_, ca_, account_));
        ASSERT_EQ(dovecot_->doveadm({"mailbox", "create", "-u", "alice", "Drafts"}).status, 0);
        ASSERT_NO_FATAL_FAILURE(sync());
        auto db = storage::open_database(core::app_database_path()).value();
        auto drafts = storage::get_folder_by_special_type(db, account_.id, SpecialFolder::Drafts);
        ASSERT_TRUE(drafts && *drafts);
        drafts_ = **drafts;
    }

    // One account pass, as the engine's cycle runs it.
    void sync() {
        core::sync::AccountPassInputs in;
        in.account = account_;
        in.credentials = imap::Credentials::password(testing::kAlicePassword);
        in.database = core::app_database_path();
        in.config = sync_config_from(AppSettings{});
        ASSERT_TRUE(core::sync::sync_account(in));
    }

    std::string save_args(const std::string& draft, const std::string& subject,
                          bool upload = true) {
        return R"({"args":{"draftId":")" + draft + R"(","accountId":")" + account_.id.to_string() +
               R"(","to":[{"email":"bob@example.com"}],"cc":[],"bcc":[],"subject":")" + subject +
               R"(","bodyText":"Text of )" + subject + R"(","uploadToImap":)" +
               (upload ? "true" : "false") + "}}";
    }
    std::string delete_args(const std::string& draft) {
        return R"({"draftId":")" + draft + R"(","accountId":")" + account_.id.to_string() + "\"}";
    }

    // Subject → UID of each message in the server's Drafts.
    std::vector<std::pair<std::string, std::uint32_t>> server_drafts() {
        auto r = dovecot_->doveadm(
            {"fetch", "-u", "alice", "uid hdr.subject", "mailbox", "Drafts", "all"});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::pair<std::string, std::uint32_t>> out;
        std::istringstream lines(r.out);
        std::uint32_t uid = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("uid: ", 0) == 0)
                uid = static_cast<std::uint32_t>(std::stoul(line.substr(5)));
            if (line.rfind("hdr.subject: ", 0) == 0) out.emplace_back(line.substr(13), uid);
        }
        return out;
    }
    // The rows of the local Drafts folder.
    std::vector<Email> local_drafts() {
        auto db = storage::open_database(core::app_database_path()).value();
        std::vector<Email> out;
        const auto ids = storage::list_folder_email_ids_by_date(db, drafts_.id).value();
        for (const Uuid& id : ids)
            if (auto e = storage::get_email_by_id(db, id)) out.push_back(*e);
        return out;
    }
    std::size_t open_entries() {
        auto db = storage::open_database(core::app_database_path()).value();
        return storage::count_open_operations(db, account_.id).value();
    }
    int carry() { return testing::carry_queue(core::app_database_path(), account_, 60s); }
    // The ids the program's search index finds for the word, once it took in what it was handed.
    std::set<std::string> indexed(const std::string& word) {
        EXPECT_TRUE(core::search_writer()->flush(10s));
        std::set<std::string> out;
        auto index = search::open_index_read_only(core::search_index_dir());
        if (!index) return out;
        auto hits = search::search_free_text(*index, word, 100);
        EXPECT_TRUE(hits) << hits.error().display();
        if (hits)
            for (const auto& h : *hits) out.insert(h.email_id.to_string());
        return out;
    }

    testing::CommandHarness h_;
    std::unique_ptr<testing::Dovecot> dovecot_;
    std::unique_ptr<testing::ScopedEnv> ca_;
    Account account_;
    Folder drafts_;
};

// The server away while the composer is left: the draft is kept, its copy waits in the queue,
// a second save replaces the waiting copy, and once the server is back exactly the newest copy
// lands, its UID on the row, with no second row after a sync.
TEST_F(DraftCopies, ADraftSavedWhileTheServerIsAwayLandsOnceWhenItIsBack) {
    const std::string draft = Uuid::random_v4().to_string();
    dovecot_->stop();
    EXPECT_EQ(h_.ok("save_draft", save_args(draft, "First plan")), "null");
    EXPECT_EQ(h_.ok("save_draft", save_args(draft, "Second plan")), "null");
    EXPECT_EQ(h_.ok("save_draft", save_args(draft, "Typed on", false)), "null");
    EXPECT_EQ(open_entries(), 1u) << "one waiting copy, replaced by the later save";
    ASSERT_EQ(local_drafts().size(), 1u);
    EXPECT_EQ(local_drafts()[0].subject, "Typed on");

    dovecot_->restart();
    ASSERT_EQ(carry(), 0);
    auto on_server = server_drafts();
    ASSERT_EQ(on_server.size(), 1u);
    EXPECT_EQ(on_server[0].first, "Second plan");
    ASSERT_NO_FATAL_FAILURE(sync());
    auto rows = local_drafts();
    ASSERT_EQ(rows.size(), 1u) << "the landed copy is the draft's own row";
    EXPECT_EQ(rows[0].id.to_string(), draft);
    EXPECT_EQ(rows[0].imap_uid, on_server[0].second);

    // With the server there, a save replaces the landed copy at once.
    EXPECT_EQ(h_.ok("save_draft", save_args(draft, "Third plan")), "null");
    EXPECT_EQ(open_entries(), 0u);
    on_server = server_drafts();
    ASSERT_EQ(on_server.size(), 1u);
    EXPECT_EQ(on_server[0].first, "Third plan");
    EXPECT_EQ(local_drafts().at(0).imap_uid, on_server[0].second);
}

// What the composer does once a draft was sent or thrown away: delete_draft. A copy still
// waiting for the server never lands afterwards, and one that landed before goes too.
TEST_F(DraftCopies, ADraftDeletedBeforeItsWaitingCopyLandsNeverReachesTheServer) {
    struct Case {
        const char* name;
        bool landed_before;  // a copy reached the server before it went away
    };
    for (const Case& c : {Case{"never uploaded", false}, Case{"uploaded, then edited", true}}) {
        SCOPED_TRACE(c.name);
        const std::string draft = Uuid::random_v4().to_string();
        if (c.landed_before) {
            EXPECT_EQ(h_.ok("save_draft", save_args(draft, "Landed")), "null");
            ASSERT_EQ(server_drafts().size(), 1u);
        }
        dovecot_->stop();
        EXPECT_EQ(h_.ok("save_draft", save_args(draft, "Waiting")), "null");
        EXPECT_EQ(h_.ok("delete_draft", delete_args(draft)), "null");
        EXPECT_TRUE(local_drafts().empty());
        dovecot_->restart();
        ASSERT_EQ(carry(), 0);
        EXPECT_TRUE(server_drafts().empty()) << "a deleted draft is on the server";
        ASSERT_NO_FATAL_FAILURE(sync());
        EXPECT_TRUE(local_drafts().empty());
    }
}

// Two saves of one draft arriving together (a composer closing while the same draft opens
// again): whichever lands last, the server keeps one copy and the store one row, also after the
// next sync.
TEST_F(DraftCopies, TwoSavesAtOnceLeaveOneCopyAndOneRow) {
    const std::string draft = Uuid::random_v4().to_string();
    EXPECT_EQ(h_.ok("save_draft", save_args(draft, "Start")), "null");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::thread> savers;
        std::vector<CommandAnswer> answers(2);
        for (int i = 0; i < 2; ++i)
            savers.emplace_back([&, i] {
                answers[i] =
                    h_.call("save_draft", save_args(draft, "Round " + std::to_string(round) +
                                                               " save " + std::to_string(i)));
            });
        for (auto& t : savers) t.join();
        for (const auto& a : answers) EXPECT_TRUE(a.ok) << a.body;
        ASSERT_EQ(carry(), 0);
        ASSERT_NO_FATAL_FAILURE(sync());
        const auto on_server = server_drafts();
        const auto rows = local_drafts();
        ASSERT_EQ(on_server.size(), 1u);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].id.to_string(), draft);
        EXPECT_EQ(rows[0].imap_uid, on_server[0].second);
    }
}

// A draft is searchable from its first save, by what it says now, until it is deleted.
TEST_F(DraftCopies, ADraftIsSearchableFromItsFirstSaveUntilItIsDeleted) {
    const std::string draft = Uuid::random_v4().to_string();
    EXPECT_EQ(h_.ok("save_draft", save_args(draft, "Quokka plans", false)), "null");
    EXPECT_EQ(indexed("quokka"), std::set<std::string>{draft});
    EXPECT_EQ(h_.ok("save_draft", save_args(draft, "Wombat plans", false)), "null");
    EXPECT_EQ(indexed("wombat"), std::set<std::string>{draft});
    EXPECT_TRUE(indexed("quokka").empty());
    EXPECT_EQ(h_.ok("delete_draft", delete_args(draft)), "null");
    EXPECT_TRUE(indexed("wombat").empty());
}

using testing::SetUpSendQueue;

// A delayed send that fails, and a message still held when the program stops, are kept as
// drafts that reach the server's Drafts with their files, as a draft left in the composer does.
TEST_F(DraftCopies, AMessageTheUndoQueueKeepsReachesTheServersDrafts) {
    ASSERT_TRUE(
        update_settings_json(h_.data_dir(), [](AppSettings& a) { a.undo_send_delay_seconds = 1; }));
    auto send_args = [&](const std::string& subject) {
        return R"({"args":{"accountId":")" + account_.id.to_string() +
               R"(","to":[{"email":"bob@example.com"}],"cc":[],"bcc":[],"subject":")" + subject +
               R"(","bodyText":"Hello","attachments":[{"filename":"plan.txt",)"
               R"("mimeType":"text/plain","data":"cGxhbg=="}]}})";
    };
    auto queue = std::make_unique<SetUpSendQueue>(h_.events);
    ASSERT_TRUE(json::parse(h_.ok("send_email_with_delay", send_args("Failed later"))).is_string());
    ASSERT_TRUE(eventually([&] {
        for (const auto& [name, payload] : h_.events.events())
            if (name == "send-failed") return true;
        return false;
    }));
    ASSERT_TRUE(json::parse(h_.ok("send_email_with_delay", send_args("Held at exit"))).is_string());
    queue.reset();  // the program stops while the second is held

    ASSERT_EQ(carry(), 0);
    std::vector<std::string> subjects;
    for (const auto& [subject, uid] : server_drafts()) subjects.push_back(subject);
    std::sort(subjects.begin(), subjects.end());
    EXPECT_EQ(subjects, (std::vector<std::string>{"Failed later", "Held at exit"}));
    ASSERT_NO_FATAL_FAILURE(sync());
    const auto rows = local_drafts();
    ASSERT_EQ(rows.size(), 2u) << "each kept draft is one row, its copy on it";
    for (const Email& row : rows) {
        EXPECT_TRUE(row.imap_uid) << row.subject;
        ASSERT_EQ(row.attachments.size(), 1u) << row.subject;
        EXPECT_EQ(row.attachments[0].filename, "plan.txt");
    }
    std::set<std::string> kept;
    for (const Email& row : rows) kept.insert(row.id.to_string());
    std::set<std::string> searchable = indexed("later");
    for (const std::string& id : indexed("exit")) searchable.insert(id);
    EXPECT_EQ(searchable, kept) << "each kept draft is searchable";
    auto raw = dovecot_->doveadm({"fetch", "-u", "alice", "text", "mailbox", "Drafts", "all"});
    EXPECT_NE(raw.out.find("plan.txt"), std::string::npos) << raw.out;
}

// A scheduled message cancelled goes back into Drafts as a draft to take up again, with its
// files and the message it answers, and reaches the server's Drafts once, as a draft left in
// the composer does.
TEST_F(DraftCopies, AScheduledMessageCancelledIntoDraftsReachesTheServersDraftsOnce) {
    const json id = json::parse(h_.ok(
        "schedule_email",
        R"({"accountId":")" + account_.id.to_string() +
            R"(","scheduledAt":"2099-01-01T10:00:00Z","email":{"from":{"email":"alice@example.org",)"
            R"("name":"Alice"},"to":[{"email":"bob@example.com"}],"cc":[],"bcc":[],)"
            R"("subject":"Not yet","bodyText":"Wait for it","inReplyTo":"<asked@example.com>",)"
            R"("references":["<asked@example.com>"],"attachments":[{"filename":"plan.txt",)"
            R"("mimeType":"text/plain","data":"cGxhbg=="}]}})"));
    ASSERT_TRUE(id.is_string());
    const std::uint32_t count_before = drafts_.total_count;
    EXPECT_EQ(h_.ok("cancel_scheduled_email", R"({"id":)" + id.dump() + "}"), "null");
    bool changed = false;
    for (const auto& [name, payload] : h_.events.events()) changed |= name == "draft-changed";
    EXPECT_TRUE(changed);
    EXPECT_EQ(open_entries(), 1u) << "its copy waits for the account's worker";

    ASSERT_EQ(carry(), 0);
    auto on_server = server_drafts();
    ASSERT_EQ(on_server.size(), 1u);
    EXPECT_EQ(on_server[0].first, "Not yet");
    auto raw = dovecot_->doveadm({"fetch", "-u", "alice", "text", "mailbox", "Drafts", "all"});
    EXPECT_NE(raw.out.find("plan.txt"), std::string::npos) << raw.out;
    ASSERT_NO_FATAL_FAILURE(sync());
    EXPECT_EQ(server_drafts().size(), 1u);
    const auto rows = local_drafts();
    ASSERT_EQ(rows.size(), 1u) << "the landed copy is the draft's own row";
    EXPECT_EQ(rows[0].imap_uid, on_server[0].second);
    EXPECT_EQ(rows[0].in_reply_to, "<asked@example.com>");
    ASSERT_EQ(rows[0].attachments.size(), 1u);
    EXPECT_EQ(rows[0].attachments[0].filename, "plan.txt");
    EXPECT_EQ(indexed("yet"), std::set<std::string>{rows[0].id.to_string()});
    auto db = storage::open_database(core::app_database_path()).value();
    EXPECT_EQ(storage::get_folder(db, drafts_.id).value().total_count, count_before + 1);

    // Cancelled once: a second cancel is refused and leaves Drafts as it is.
    EXPECT_EQ(h_.rejected("cancel_scheduled_email", R"({"id":)" + id.dump() + "}"),
              "storage: cannot cancel scheduled email with status 'cancelled'");
    EXPECT_EQ(local_drafts().size(), 1u);
    EXPECT_EQ(open_entries(), 0u);
}

}  // namespace
}  // namespace wf::app
