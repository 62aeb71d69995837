// Operation kinds: their display texts, the passing-failure rule, the stored form in the
// operations queue, and the status records a running operation publishes.
#include <gtest/gtest.h>

#include "core/core_error.h"
#include "core/queue/operations.h"
#include "core/sync/worker_status.h"
#include "storage/repo_operations.h"

namespace wf::core::sync {
namespace {

// The number in brackets is the length of the UID list, so {1, 2, 3} reads as (3) and {9} as (1).
// DraftCopy has two texts: with a new Message-ID and bytes it reads SaveDraft, with both empty
// DeleteDraft, though both cases carry UID 4 and an earlier Message-ID. SetFlags and AppendMessage
// name the folder but not the message.
TEST(BucketOp, DisplayTexts) {
    struct Case {
        queue::BucketOp op;
        const char* text;
    };
    const Case cases[] = {
        {{queue::CreateFolder{"Work"}}, "CreateFolder Work"},
        {{queue::DeleteFolder{"Old"}}, "DeleteFolder Old"},
        {{queue::RenameFolder{"Work", "Archive/Work"}}, "RenameFolder Work \u2192 Archive/Work"},
        {{queue::RefreshFolders{}}, "RefreshFolders"},
        {{queue::SetFlags{"INBOX", "<m@x>", true, std::nullopt}}, "SetFlags INBOX"},
        {{queue::MoveMessages{"INBOX", "Archive", {1, 2, 3}}},
         "MoveMessages INBOX\u2192Archive (3)"},
        {{queue::DeleteMessages{"Trash", {9}}}, "DeleteMessages Trash (1)"},
        {{queue::MarkAllSeen{"INBOX", true}}, "MarkAllseen INBOX"},
        {{queue::MarkAllSeen{"INBOX", false}}, "MarkAllUnseen INBOX"},
        {{queue::EmptyFolder{"Junk"}}, "EmptyFolder Junk"},
        {{queue::AppendMessage{"Sent", "<m@x>", "(\\Seen)", "bytes"}}, "AppendMessage Sent"},
        {{queue::DraftCopy{"Drafts", "d-1", "<c2@x>", "bytes", {4}, 7, {"<c1@x>"}}},
         "SaveDraft Drafts"},
        {{queue::DraftCopy{"Drafts", "d-1", "", "", {4}, 7, {"<c1@x>"}}}, "DeleteDraft Drafts"},
    };
    for (const auto& c : cases) EXPECT_EQ(display_text(c.op), c.text);
}

// Another attempt is decided on what failed, never on the words of the text: errors as the
// IMAP client, the store and the keyring make them, several with texts that name a time-out or
// a connection while the server refused, or the other way round.
TEST(BucketOp, PassingFailuresAreDecidedOnTheErrorsKind) {
    using Cause = imap::ImapError::Cause;
    // Converts the client's error first and puts the step's words in front afterwards, so these
    // cases also check that the cause outlives the rewording.
    auto step = [](const char* prefix, imap::ImapError e) {
        return CoreError::from(std::move(e)).without_prefix().with_context(prefix);
    };
    struct Case {
        CoreError error;
        bool passing;
    };
    // A protocol error whose text says TIMEOUT is final when its cause is Refused, while one with
    // the cause TimedOut may be tried again. Refused alone doesn't settle it either: on an
    // authentication error it still counts as passing. A locked database passes but a migration
    // error doesn't, and a password missing from the key store passes while a message missing from
    // its folder doesn't.
    const Case cases[] = {
        {step("UID MOVE failed: ", imap::ImapError::timeout()), true},
        {step("STORE flags failed: ",
              imap::ImapError::protocol("uid_store_flags timed out after 120s")
                  .with_cause(Cause::TimedOut)),
         true},
        {step("SELECT failed: ",
              imap::ImapError::protocol("io: Connection reset by peer").with_cause(Cause::Network)),
         true},
        {step("SELECT failed: ",
              imap::ImapError::protocol("no response: [UNAVAILABLE] Backend down")
                  .with_cause(Cause::Unavailable)),
         true},
        {step("SELECT failed: ", imap::ImapError::protocol("no response: TIMEOUT on backend")
                                     .with_cause(Cause::Refused)),
         false},
        {step("DELETE failed: ",
              imap::ImapError::protocol("no response: [NONEXISTENT] Mailbox doesn't exist")
                  .with_cause(Cause::Refused)),
         false},
        {step("SELECT failed: ", imap::ImapError::protocol("bad response: connection closed")
                                     .with_cause(Cause::Refused)),
         false},
        {CoreError::from(imap::ImapError::authentication("[AUTHENTICATIONFAILED] no")
                             .with_cause(Cause::Refused))
             .with_context("Connection failed: "),
         true},
        {CoreError::from(storage::StorageError(storage::SqlError::engine(5, "database is locked")))
             .without_prefix()
             .with_context("Failed to open DB: "),
         true},
        {CoreError::from(storage::StorageError::migration("network of closed eof"))
             .without_prefix()
             .with_context("Failed to open DB: "),
         false},
        {CoreError::from(KeyStoreError::not_found("a1")), true},
        {CoreError::other("<m@x> not found in INBOX by its Message-ID")
             .with_category(ErrorCategory::NotFound),
         false},
        {CoreError::other("JMAP accounts not supported for IMAP operations"), false},
    };
    // The cases have no names, so a mismatch prints the error's text to tell which one it was.
    for (const auto& c : cases)
        EXPECT_EQ(queue::is_passing_failure(c.error), c.passing) << c.error.display();
}

// Every kind survives its stored form, UIDVALIDITY and Message-IDs included, so a queue left
// by an earlier run is carried as it was queued.
TEST(BucketOp, StoredFormRoundTrips) {
    // These hold values a stored form easily loses: 4294967295, the largest 32-bit UID; a flag
    // left unset, which must not come back as false; an empty Message-ID that keeps its place in
    // the list; an empty UID list. The bytes \x80 and \xff are not valid UTF-8 here, so JSON text
    // cannot carry them as they are. The length 15 is 10 for the subject line, 4 for the two line
    // ends and 1 for that byte.
    const queue::BucketOp ops[] = {
        {queue::CreateFolder{"Neu/zażółć"}},
        {queue::DeleteFolder{"Old"}},
        {queue::RenameFolder{"A", "B"}},
        {queue::RefreshFolders{}},
        {queue::SetFlags{"INBOX", "m@x", false, true}},
        {queue::SetFlags{"INBOX", "m@x", true, std::nullopt}},
        {queue::MoveMessages{"INBOX", "Archive", {1, 4294967295u}, 77, {"a@x", ""}}},
        {queue::MoveMessages{"INBOX", "Archive", {}}},
        {queue::DeleteMessages{"Trash", {5}, 0, {}}},
        {queue::DeleteMessages{"Trash", {5, 6}, 9, {"p@x", "q@x"}}},
        {queue::MarkAllSeen{"INBOX", false}},
        {queue::EmptyFolder{"Junk"}},
        {queue::AppendMessage{"Sent", "<m@x>", "(\\Seen)",
                              std::string("Subject: x\r\n\r\n\x80", 15)}},
        {queue::DraftCopy{"Drafts",
                          "d-1",
                          "<c2@x>",
                          std::string("Subject: d\r\n\r\n\xff", 15),
                          {4, 4294967295u},
                          7,
                          {"<c1@x>", "<c0@x>"}}},
        {queue::DraftCopy{"Entw\u00fcrfe", "d-2", "", "", {}, 0, {}}},
    };
    for (const auto& op : ops) {
        // The text itself is not compared, so this test doesn't fix its layout, only that both
        // directions agree.
        const std::string text = storage::serialize_pending_op(to_pending_op(op));
        auto back = storage::parse_pending_op(text);
        // Must end the test on failure, as the next line dereferences the result.
        ASSERT_TRUE(back) << text << ": " << back.error().display();
        EXPECT_EQ(queue::from_pending_op(*back), op) << text;
    }
}

TEST(BucketOp, UnreadableStoredForms) {
    // A missing UID list is an error, although an empty one is accepted in the round trip above.
    // Message-IDs may be left out, but two UIDs with one Message-ID are refused, since the lists
    // could no longer be paired. A flag change has to name at least one flag. The last text needs
    // the delimiter j because its "()" contains the two characters that would end a plain raw
    // string.
    const char* texts[] = {
        "not json",
        R"({"type":"teleport"})",
        R"({"type":"move","source_folder":"A","target_folder":"B"})",
        R"({"type":"move","source_folder":"A","target_folder":"B","uids":[-1]})",
        R"({"type":"delete","folder_path":"A","uids":[1,2],"message_ids":["x"]})",
        R"({"type":"flag_change","folder_path":"A","message_id":"m"})",
        R"j({"type":"append","folder_path":"Sent","message_id":"<m@x>","flags":"()","message":"%%"})j",
    };
    for (const char* t : texts) EXPECT_FALSE(storage::parse_pending_op(t)) << t;
}

// Follows one tracker through an empty step list, a list with a failure, and a second list that
// replaces the first. Records are read back through the cell, as a reader of the status would see
// them.
TEST(StatusTracker, StepsAndPublications) {
    Latest<WorkerStatus> cell;
    Signal wakeup;
    WorkerStatus base;
    base.account_id = "a";
    base.completed = 3;
    StatusTracker t(base, "SetFlags INBOX", OpPriority::User, cell, wakeup);

    t.publish_status();  // an empty step list is still an executing record
    // Kept in a variable because the pointer taken from it below points inside this record.
    WorkerStatus now = cell.read().first;
    auto* e = std::get_if<WorkerState::Executing>(&now.worker_state.value);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->steps.empty());
    EXPECT_EQ(e->op, "SetFlags INBOX");
    // The counter comes from the base record, so publishing a step must not reset it.
    EXPECT_EQ(now.completed, 3u);

    // Six calls follow and each wakes the readers once, even the one that names an unknown step.
    const auto before = wakeup.count();
    t.set_steps({"Connect", "SELECT", "STORE seen", "STORE flagged"});
    t.start_step("Connect");
    t.start_step("SELECT");
    t.start_step("no such step");  // settles the running step, marks nothing
    t.skip_step("STORE flagged");
    t.fail_step("STORE seen");
    EXPECT_EQ(wakeup.count(), before + 6);
    now = cell.read().first;
    // Fetched again, since assigning to the record may have replaced what the old pointer referred
    // to.
    e = std::get_if<WorkerState::Executing>(&now.worker_state.value);
    ASSERT_NE(e, nullptr);
    // Connect became Done when SELECT started, and SELECT when the unknown step did. STORE seen
    // was never started, yet failing it by name is enough.
    const std::vector<StepStatus> want = {{"Connect", OpStatus::Done},
                                          {"SELECT", OpStatus::Done},
                                          {"STORE seen", OpStatus::Failed},
                                          {"STORE flagged", OpStatus::Skipped}};
    EXPECT_EQ(e->steps, want);

    t.set_steps({"Connect", "LIST folders", "Sync DB"});
    // Starting the last step directly leaves the earlier ones Pending: only a step that was
    // running is settled as Done.
    t.start_step("Sync DB");
    t.settle();
    EXPECT_EQ(t.steps().back().status, OpStatus::Done);
    EXPECT_EQ(t.steps().front().status, OpStatus::Pending);
}

TEST(RecentOps, KeepsTheNewestFifty) {
    RecentOps recent;
    // One more than the limit: "0" to "50" go in, "0" drops out, and "50" down to "1" remain.
    for (int i = 0; i < 51; ++i) {
        OpRecord r;
        r.op = std::to_string(i);
        recent.add(r);
    }
    auto list = recent.newest_first();
    // Stops here on a wrong size, because front and back may not be called on an empty list.
    ASSERT_EQ(list.size(), 50u);
    EXPECT_EQ(list.front().op, "50");
    EXPECT_EQ(list.back().op, "1");
}

}  // namespace
}  // namespace wf::core::sync
