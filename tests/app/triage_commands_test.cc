// The triage commands through the dispatcher, on the program's own database in a private data
// directory: rules and running them before the engine starts, snooze, categories, the inbox
// shield and its switch, the rollup, blocked senders and the unsubscribe refusals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "account_harness.h"
#include "app/program/settings_file.h"
#include "core/paths.h"
#include "storage/repo_account.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "storage/repo_operations.h"
#include "storage/repo_sync_state.h"

namespace wf::app {
namespace {

using nlohmann::json;
using wf::testing::CommandHarness;

// Each test starts with one account and two folders, INBOX and Bills, written straight into the
// database the commands work on. Tests put mail in through storage, act through h_, and read the
// outcome back over db_, so a wrong answer and a wrong row can be told apart.
class TriageCommands : public ::testing::Test {
  protected:
    // db_ is opened in the initializer list, after h_ has set the data directory that the path is
    // taken from. The body may use account_, inbox_ and bills_, because every member is
    // initialized before it runs.
    TriageCommands() : db_(storage::open_database(core::app_database_path()).value()) {
        Account a;
        a.id = account_;
        a.name = "acct";
        a.email = "acct@example.org";
        a.incoming = ImapConfig{"imap.example.org", 993, Security::Tls, a.name, false};
        a.outgoing = SmtpConfig{"smtp.example.org", 587, Security::StartTls, a.name, false};
        EXPECT_TRUE(storage::insert_account(db_, a));
        // Neither folder gets a special role here; a test that depends on the Inbox or Trash role
        // has to upsert a folder carrying it.
        for (auto [id, path] : {std::pair{inbox_, "INBOX"}, std::pair{bills_, "Bills"}}) {
            Folder f;
            f.id = id;
            f.account_id = account_;
            f.name = f.path = path;
            EXPECT_TRUE(storage::upsert_folder(db_, f));
        }
        // An IMAP UID means something only together with its mailbox's UIDVALIDITY. The 77
        // recorded here is what a queued move out of INBOX must carry.
        EXPECT_TRUE(storage::set_uidvalidity(db_, account_, "INBOX", 77));
    }

    // Stores an INBOX message the way a sync would and returns its id as text, the form the
    // commands take. The Message-ID is built from the random id, so messages with the same subject
    // and sender still differ.
    std::string add(std::string subject, std::string sender, std::optional<std::uint32_t> uid,
                    std::optional<std::string> list_unsub = {}) {
        Email e;
        e.id = Uuid::random_v4();
        e.account_id = account_;
        e.folder_id = inbox_;
        e.from = Address{std::nullopt, std::move(sender)};
        e.subject = std::move(subject);
        e.date = parse_rfc3339("2026-12-16T08:00:00Z").value();
        e.imap_uid = uid;
        e.message_id = "<" + e.id.to_string() + "@example.net>";
        e.list_unsubscribe = std::move(list_unsub);
        auto r = storage::insert_synced_email(db_, e);
        // The result carries a bool besides its error state, so both must hold before a test may
        // rely on the row.
        EXPECT_TRUE(r && *r);
        return e.id.to_string();
    }
    // Reads the row anew on each call, so an Email kept from before a command does not show what
    // the command changed. The id is dereferenced unchecked and must be valid UUID text, as add()
    // returns it.
    Email stored(const std::string& id) {
        return storage::get_email_by_id(db_, *Uuid::parse(id)).value();
    }
    // Builds the whole argument object for create_rule, with a fresh id each time and the rule
    // enabled and bound to the fixture's account. Conditions and actions are passed through as
    // given, so a test can also hand in an empty list.
    std::string rule_json(const std::string& name, const json& conditions, const json& actions,
                          bool stop = false) {
        return json{{"rule",
                     {{"id", Uuid::random_v4().to_string()},
                      {"account_id", account_.to_string()},
                      {"name", name},
                      {"conditions", conditions},
                      {"actions", actions},
                      {"enabled", true},
                      {"stop_processing", stop}}}}
            .dump();
    }
    std::string account_args() const { return json{{"accountId", account_.to_string()}}.dump(); }

    CommandHarness h_;  // first: it points the data directory at a private folder
    // Being declared after h_, the connection is also destroyed before it, while the private data
    // directory's owner still exists.
    storage::Connection db_;
    Uuid account_ = Uuid::random_v4(), inbox_ = Uuid::random_v4(), bills_ = Uuid::random_v4();
};

// Running rules has two halves: the local rows change at once, and the matching server work is
// left in the operation queue. The test checks both, then that a disabled rule does nothing.
TEST_F(TriageCommands, RulesRunBeforeTheEngineQueueTheirServerSide) {
    const std::string invoice = add("Invoice for March", "shop@x.example", 5);
    const std::string other = add("Hello", "friend@x.example", 6);
    // The condition says "invoice" and the subject "Invoice for March", so the match must ignore
    // case. The action names the target folder by id, while the queued operation below names it by
    // path.
    h_.ok("create_rule", rule_json("Bills", json::array({{{"Subject", {{"Contains", "invoice"}}}}}),
                                   json::array({{{"MoveTo", bills_.to_string()}}, "MarkRead"})));
    // The refusal must name the faulty argument, and the list of one rule that follows shows that
    // the refused rule was not stored.
    EXPECT_NE(h_.rejected("create_rule", R"({"rule":{"id":"x","name":"n"}})").find("`rule`"),
              std::string::npos);
    auto listed = json::parse(h_.ok("list_rules"));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["name"], "Bills");

    // The count is of messages, not actions: one message that is both moved and marked read gives
    // 1.
    EXPECT_EQ(h_.ok("run_rules_on_account", account_args()), "1");
    const Email moved = stored(invoice);
    EXPECT_EQ(moved.folder_id, bills_);
    // UID 5 belonged to INBOX, and the server assigns a new one in Bills, so the moved row must
    // not keep the old number.
    EXPECT_FALSE(moved.imap_uid);
    EXPECT_TRUE(moved.flags.seen);
    EXPECT_EQ(stored(other).folder_id, inbox_);
    // No engine runs yet: the operations wait in the queue for the worker's start.
    auto open = storage::list_open_operations(db_, account_).value();
    ASSERT_EQ(open.readable.size(), 2u);
    // The flag change comes first in the queue although the rule lists MoveTo before MarkRead. It
    // addresses the message in INBOX, where the server would no longer find it once the move had
    // been carried out.
    const auto* flag = std::get_if<storage::FlagChangeOp>(&open.readable[0].payload.value);
    ASSERT_TRUE(flag);
    EXPECT_EQ(flag->folder_path, "INBOX");
    EXPECT_TRUE(flag->seen);
    const auto* move = std::get_if<storage::MoveOp>(&open.readable[1].payload.value);
    ASSERT_TRUE(move);
    EXPECT_EQ(move->target_folder, "Bills");
    EXPECT_EQ(move->uids, std::vector<std::uint32_t>{5});
    EXPECT_EQ(move->uid_validity, 77u);

    // The rule goes back exactly as list_rules gave it but for one field, so the two commands must
    // agree on the JSON form.
    auto rule = listed[0];
    rule["enabled"] = false;
    h_.ok("update_rule", json{{"rule", rule}}.dump());
    EXPECT_EQ(h_.ok("run_rules_on_account", account_args()), "0");
    h_.ok("delete_rule", json{{"ruleId", rule["id"]}}.dump());
    // Deleting the same rule again is an error, not a silent success.
    EXPECT_EQ(h_.rejected("delete_rule", json{{"ruleId", rule["id"]}}.dump()), "not found");
}

// The move puts the message into a folder that the same run may still have to visit. Were it
// picked up again there, the count would be 2 or a second operation would be queued; one message
// must give one move.
TEST_F(TriageCommands, AMessageMovedIntoAFolderListedLaterIsActedOnOnce) {
    const Uuid receipts = Uuid::random_v4();
    Folder f;
    f.id = receipts;
    f.account_id = account_;
    f.name = f.path = "Receipts";  // listed after INBOX
    ASSERT_TRUE(storage::upsert_folder(db_, f));
    const std::string receipt = add("Your receipt", "shop@x.example", 7);
    h_.ok("create_rule",
          rule_json("Receipts", json::array({{{"Subject", {{"Contains", "receipt"}}}}}),
                    json::array({{{"MoveTo", receipts.to_string()}}})));
    EXPECT_EQ(h_.ok("run_rules_on_account", account_args()), "1");
    EXPECT_EQ(stored(receipt).folder_id, receipts);
    auto open = storage::list_open_operations(db_, account_).value();
    ASSERT_EQ(open.readable.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<storage::MoveOp>(open.readable[0].payload.value));
}

// A rule may name any folder id, but a queued move works within one account's mailboxes. The
// foreign target is dropped from the plan, and the message keeps its folder and UID.
TEST_F(TriageCommands, AMoveToAnotherAccountsFolderIsRefused) {
    Account b;
    b.id = Uuid::random_v4();
    b.name = "other";
    b.email = "other@example.org";
    b.incoming = ImapConfig{"imap.example.org", 993, Security::Tls, b.name, false};
    b.outgoing = SmtpConfig{"smtp.example.org", 587, Security::StartTls, b.name, false};
    ASSERT_TRUE(storage::insert_account(db_, b));
    Folder theirs;
    theirs.id = Uuid::random_v4();
    theirs.account_id = b.id;
    // The path equals that of this account's own Bills folder, so a check by path alone would not
    // notice that the folder belongs to someone else.
    theirs.name = theirs.path = "Bills";
    ASSERT_TRUE(storage::upsert_folder(db_, theirs));
    const std::string id = add("Invoice", "shop@x.example", 9);
    // With no conditions the rule still applies to the message, and Star is there to show that
    // dropping the move does not drop the other action.
    h_.ok("create_rule", rule_json("Elsewhere", json::array(),
                                   json::array({{{"MoveTo", theirs.id.to_string()}}, "Star"})));
    EXPECT_EQ(h_.ok("run_rules_on_account", account_args()), "1");
    const Email kept = stored(id);
    EXPECT_EQ(kept.folder_id, inbox_);
    // The UID has to stay, since the message has not left INBOX and the queued flag change is for
    // that mailbox.
    EXPECT_EQ(kept.imap_uid, 9u);
    EXPECT_TRUE(kept.flags.starred);  // the rest of the plan still applies
    auto open = storage::list_open_operations(db_, account_).value();
    ASSERT_EQ(open.readable.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<storage::FlagChangeOp>(open.readable[0].payload.value));
    // The other account's queue must stay empty too; the move may not be handed over to it.
    EXPECT_EQ(storage::count_open_operations(db_, b.id).value(), 0u);
}

TEST_F(TriageCommands, SnoozedMailIsListedApartUntilItWakes) {
    const std::string id = add("Later", "friend@x.example", 1);
    h_.ok("snooze_email", json{{"emailId", id}, {"duration", "5m"}}.dump());
    auto snoozed = json::parse(h_.ok("list_snoozed_emails", account_args()));
    ASSERT_EQ(snoozed.size(), 1u);
    EXPECT_EQ(snoozed[0]["id"], id);
    // Without an accountId the list is not narrowed to one account.
    EXPECT_EQ(json::parse(h_.ok("list_snoozed_emails")).size(), 1u);
    EXPECT_TRUE(storage::list_folder_emails(db_, inbox_, 50, 0, false, {}).value().empty());
    // "5m" and "1h" are accepted in this test, but "1d" is not: durations come from a fixed set of
    // words and are not computed from a number and a unit.
    EXPECT_EQ(h_.rejected("snooze_email", json{{"emailId", id}, {"duration", "1d"}}.dump()),
              "Unknown duration: 1d");
    // The duration here is a known one, so the refusal can come only from the missing message.
    EXPECT_EQ(
        h_.rejected("snooze_email",
                    json{{"emailId", Uuid::random_v4().to_string()}, {"duration", "1h"}}.dump()),
        "storage: not found");
    // Only the start is compared, as what follows is the detail of the parse error. rfind with
    // position 0 looks nowhere but at the start, so 0 means the text begins with the prefix.
    EXPECT_EQ(h_.rejected("list_snoozed_emails", R"({"accountId":"nope"})")
                  .rfind("Invalid account_id: ", 0),
              0u);
}

// A wake time of the user's own: stored as given, in UTC; a time already past, or a text that
// is no time, is refused and leaves the message in its folder.
TEST_F(TriageCommands, SnoozedUntilATimeOfTheUsersOwn) {
    const std::string id = add("Next month", "friend@x.example", 1);
    struct Refused {
        const char* until;
        const char* starts;
    };
    // Each row fails for its own reason: a time gone by, a text that is no time, and a time
    // without a UTC offset, which does not name one moment.
    for (const Refused& r :
         {Refused{"2001-02-03T04:05:06Z", "The wake time 2001-02-03T04:05:06Z has passed"},
          Refused{"tomorrow", "Invalid wake time: "},
          Refused{"2031-05-06T09:30:00", "Invalid wake time: "}}) {
        EXPECT_EQ(
            h_.rejected("snooze_email_until", json{{"emailId", id}, {"until", r.until}}.dump())
                .rfind(r.starts, 0),
            0u)
            << r.until;
    }
    EXPECT_EQ(storage::list_folder_emails(db_, inbox_, 50, 0, false, {}).value().size(), 1u);

    h_.ok("snooze_email_until",
          json{{"emailId", id}, {"until", "2031-05-06T09:30:00+02:00"}}.dump());
    EXPECT_TRUE(storage::list_folder_emails(db_, inbox_, 50, 0, false, {}).value().empty());
    auto snoozed = json::parse(h_.ok("list_snoozed_emails", account_args()));
    ASSERT_EQ(snoozed.size(), 1u);
    const auto wake = stored(id).snooze_until;
    ASSERT_TRUE(wake.has_value());
    // 09:30 at an offset of +02:00 is 07:30 in UTC, so the offset must be applied and not just cut
    // off.
    EXPECT_EQ(format_rfc3339(*wake, UtcSuffix::Z), "2031-05-06T07:30:00Z");
    EXPECT_EQ(h_.rejected("snooze_email_until", json{{"emailId", Uuid::random_v4().to_string()},
                                                     {"until", "2031-05-06T09:30:00Z"}}
                                                    .dump()),
              "storage: not found");
}

// The steps build on each other: the scan assigns categories, the user's choice then overrides
// one, and the rollup is asked for only after both messages have left "personal".
TEST_F(TriageCommands, CategoriesTheShieldAndTheRollup) {
    const std::string news = add("Weekly digest", "news@list.example", 1, "<https://l.example/u>");
    const std::string mine = add("Dinner?", "friend@x.example", 2);
    // Before the scan the newsletter is answered as personal despite its List-Unsubscribe header;
    // the category is not worked out while reading.
    EXPECT_EQ(h_.ok("get_email_category", json{{"emailId", news}}.dump()), "\"personal\"");
    // Both messages are scanned, and only the one with the List-Unsubscribe header is counted as
    // non-personal.
    EXPECT_EQ(json::parse(h_.ok("scan_inbox_for_shield", account_args())),
              (json{{"total", 2}, {"non_personal", 1}}));
    EXPECT_EQ(h_.ok("get_email_category", json{{"emailId", news}}.dump()), "\"newsletter\"");
    auto report = json::parse(h_.ok("debug_inbox_shield", account_args()));
    EXPECT_EQ(report["total_emails"], 2);
    EXPECT_EQ(report["newsletter_marketing_samples"].size(), 1u);
    // The newsletter's unsubscribe line is its List-Unsubscribe header; its text never says so.
    EXPECT_EQ(report["emails_with_unsub_snippet"], 1);

    // Category words are matched exactly, so the capital N is enough for a refusal that names the
    // argument.
    EXPECT_NE(
        h_.rejected(
              "set_email_category",
              json{{"emailId", mine}, {"category", "Newsletter"}, {"applyToSender", false}}.dump())
            .find("`category`"),
        std::string::npos);
    h_.ok("set_email_category",
          json{{"emailId", mine}, {"category", "marketing"}, {"applyToSender", true}}.dump());
    // An empty accountIds list does not mean "no account": the one message just set to marketing
    // is still counted, and it is unread.
    EXPECT_EQ(
        json::parse(h_.ok("count_emails_by_category",
                          json{{"accountIds", json::array()}, {"category", "marketing"}}.dump())),
        (json{{"total", 1}, {"unread", 1}}));
    auto listed =
        json::parse(h_.ok("list_emails_by_category", json{{"accountIds", {account_.to_string()}},
                                                          {"category", "newsletter"},
                                                          {"pageSize", 10},
                                                          {"offset", 0}}
                                                         .dump()));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], news);

    auto digests = json::parse(
        h_.ok("get_daily_rollup", json{{"accountId", account_.to_string()}, {"date", ""}}.dump()));
    // Two senders now have non-personal mail, the newsletter's and the one recategorised by hand,
    // and two digests come back.
    ASSERT_EQ(digests.size(), 2u);
    const std::string digest = digests[0]["id"];
    h_.ok("mark_rollup_read", json{{"digestId", digest}}.dump());
    auto again = json::parse(
        h_.ok("get_daily_rollup", json{{"accountId", account_.to_string()}, {"date", ""}}.dump()));
    bool found = false;
    // The digest is looked up by id, so the test does not depend on the order in which the second
    // answer lists them.
    for (const auto& d : again)
        if (d["id"] == digest) found = d["is_read"] == true;
    EXPECT_TRUE(found) << again.dump();
    h_.ok("toggle_rollup_sender", R"({"senderEmail":"news@list.example","enabled":false})");
    auto senders = json::parse(h_.ok("list_rollup_senders"));
    // A sender switched off stays in the list, so that it can be switched on again.
    ASSERT_EQ(senders.size(), 2u);

    h_.ok("toggle_inbox_shield", R"({"enabled":false})");
    // Read back from the settings file, which shows that the switch was saved and not merely held
    // in memory.
    EXPECT_FALSE(load_settings_json(core::data_dir_path()).inbox_shield_enabled);
}

// The inbox's badge counts what its list shows: with the shield on, the unread newsletters it
// keeps in Triage and the mail snoozed away are not promised; with it off, every unread message.
TEST_F(TriageCommands, TheInboxCountsWhatItsListShows) {
    // This has the id of the fixture's INBOX, so the upsert updates that row, giving it the Inbox
    // role, and the messages added below belong to it.
    Folder inbox;
    inbox.id = inbox_;
    inbox.account_id = account_;
    inbox.name = inbox.path = "INBOX";
    inbox.special = SpecialFolder::Inbox;
    ASSERT_TRUE(storage::upsert_folder(db_, inbox));
    add("Weekly digest", "news@list.example", 1, "<https://l.example/u>");
    add("Deals", "deals@shop.example", 2, "<mailto:u@shop.example>");
    add("Dinner?", "friend@x.example", 3);
    const std::string later = add("Later", "boss@x.example", 4);
    const std::string read = add("Read already", "boss@x.example", 5);
    h_.ok("mark_emails_read", json{{"emailIds", {read}}, {"read", true}}.dump());
    // The wake time has to lie ahead of the clock, since the command refuses one that has passed.
    h_.ok("snooze_email_until", json{{"emailId", later}, {"until", "2031-05-06T09:30:00Z"}}.dump());
    // Without the scan the two newsletters would still count as personal, and the shield would
    // have nothing to hold back.
    h_.ok("scan_inbox_for_shield", account_args());
    // Runs a command that answers with a list of folders and picks out the inbox's unread count.
    // ASSERT macros cannot be used in a lambda that returns a value, hence ADD_FAILURE and -1,
    // which no real count equals.
    auto inbox_unread = [&](const std::string& command, const std::string& args) {
        for (const auto& f : json::parse(h_.ok(command, args)))
            if (f["id"] == inbox_.to_string()) return f["unread_count"].get<int>();
        ADD_FAILURE() << "no inbox in " << command;
        return -1;
    };
    // The switch is set explicitly, so the counts do not hang on its default, and the other
    // settings are written back as they were loaded.
    AppSettings settings = load_settings_json(core::data_dir_path());
    settings.inbox_shield_enabled = true;
    ASSERT_TRUE(save_settings_json(core::data_dir_path(), settings));
    // Of the five messages, two are newsletters held back by the shield, one is snoozed and one is
    // read, which leaves "Dinner?" alone. The three commands must agree on that number.
    EXPECT_EQ(inbox_unread("refresh_folder_counts", "{}"), 1);
    EXPECT_EQ(inbox_unread("list_all_folders", "{}"), 1);
    EXPECT_EQ(inbox_unread("list_folders", account_args()), 1);
    EXPECT_EQ(
        json::parse(h_.ok("count_emails",
                          json{{"folderId", inbox_.to_string()}, {"excludeShield", true}}.dump())),
        2)
        << "the list shows the unread one and the read one";
    h_.ok("toggle_inbox_shield", R"({"enabled":false})");
    // With the shield off, only the read message is left out: 5 - 1 = 4, the snoozed one included.
    EXPECT_EQ(inbox_unread("refresh_folder_counts", "{}"), 4);
}

TEST_F(TriageCommands, BlockedSendersAndTheirRule) {
    const json args{{"address", "spam@x.example"}, {"accountId", account_.to_string()}};
    // Blocking the same address twice must give the same answer and leave one entry and one rule,
    // so a repeated click does no harm.
    auto first = json::parse(h_.ok("block_sender", args.dump()));
    auto second = json::parse(h_.ok("block_sender", args.dump()));
    EXPECT_EQ(first, second);
    EXPECT_EQ(json::parse(h_.ok("list_blocked_senders", account_args())).size(), 1u);
    EXPECT_EQ(json::parse(h_.ok("list_rules")).size(), 1u);
    // Without a Trash folder the blocked mail is kept as it is: nothing would take it back.
    const std::string spam = add("Buy", "Spam@X.example", 3);
    // The count is 1 although nothing changes: the message matched the rule, and only the step
    // into Trash had nowhere to go.
    EXPECT_EQ(h_.ok("run_rules_on_account", account_args()), "1");
    EXPECT_EQ(stored(spam).folder_id, inbox_);
    EXPECT_EQ(stored(spam).flags, EmailFlags{});
    EXPECT_EQ(storage::count_open_operations(db_, account_).value(), 0u);
    // With one, it goes there as the user's delete sends it, on the server too.
    Folder trash;
    trash.id = Uuid::random_v4();
    trash.account_id = account_;
    trash.name = trash.path = "Trash";
    trash.special = SpecialFolder::Trash;
    ASSERT_TRUE(storage::upsert_folder(db_, trash));
    // The earlier run left the message in INBOX with its UID, so this run finds it again and can
    // now queue a move for UID 3.
    EXPECT_EQ(h_.ok("run_rules_on_account", account_args()), "1");
    EXPECT_EQ(stored(spam).folder_id, trash.id);
    // The message is moved, not flagged as deleted; a deleted flag as well would mark the copy in
    // Trash.
    EXPECT_FALSE(stored(spam).flags.deleted);
    auto open = storage::list_open_operations(db_, account_).value();
    ASSERT_EQ(open.readable.size(), 1u);
    const auto* move = std::get_if<storage::MoveOp>(&open.readable[0].payload.value);
    ASSERT_TRUE(move);
    EXPECT_EQ(move->source_folder, "INBOX");
    EXPECT_EQ(move->target_folder, "Trash");
    EXPECT_EQ(move->uids, std::vector<std::uint32_t>{3});

    EXPECT_EQ(h_.rejected("block_sender", R"({"address":"a","accountId":"x"})"), "bad account_id");
    EXPECT_EQ(h_.rejected("unblock_sender", R"({"id":"x"})"), "bad id");
    h_.ok("unblock_sender", json{{"id", first["id"]}}.dump());
    // The rule that blocking created goes together with the entry; left behind, it would go on
    // sending the sender's mail to Trash.
    EXPECT_EQ(json::parse(h_.ok("list_rules")).size(), 0u);
    EXPECT_EQ(h_.rejected("unblock_sender", json{{"id", first["id"]}}.dump()), "not found");
}

// Two kinds of failure are kept apart: a malformed or unknown email id rejects the command, while
// a message that offers no usable way to unsubscribe gets a normal answer of type "Failed" with a
// reason.
TEST_F(TriageCommands, UnsubscribeAnswersWhatItCannotDo) {
    const std::string plain = add("N", "n@x.example", 1, "<http://list.example/u>");
    // This link is https, so it gets past the check that stops the first one and has to be refused
    // for its loopback address.
    const std::string local = add("N", "n@x.example", 2, "<https://127.0.0.1:9/u>");
    const std::string none = add("N", "n@x.example", 3);
    // The header comes back as it was stored, angle brackets included, and a message without one
    // gives a JSON null, not an error.
    EXPECT_EQ(h_.ok("check_unsubscribe_header", json{{"emailId", plain}}.dump()),
              "\"<http://list.example/u>\"");
    EXPECT_EQ(h_.ok("check_unsubscribe_header", json{{"emailId", none}}.dump()), "null");
    EXPECT_EQ(h_.rejected("check_unsubscribe_header", R"({"emailId":"x"})"), "bad email_id");
    EXPECT_EQ(h_.rejected("unsubscribe_sender", R"({"emailId":"x"})"), "bad email_id");
    EXPECT_EQ(
        h_.rejected("unsubscribe_sender", json{{"emailId", Uuid::random_v4().to_string()}}.dump()),
        "email not found");
    struct Row {
        std::string id;
        std::string reason_part;
    } rows[] = {{plain, "not https"},
                {local, "local or private address"},
                {none, "No List-Unsubscribe header found"}};
    for (const Row& r : rows) {
        auto answer = json::parse(h_.ok("unsubscribe_sender", json{{"emailId", r.id}}.dump()));
        EXPECT_EQ(answer["type"], "Failed");
        // Only part of the reason is compared, so the wording around it may change without
        // breaking the test.
        EXPECT_NE(answer["reason"].get<std::string>().find(r.reason_part), std::string::npos)
            << answer.dump();
    }
}

}  // namespace
}  // namespace wf::app
