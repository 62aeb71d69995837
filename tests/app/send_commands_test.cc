// The scheduled-email, template, signature and tracking commands through the dispatcher on the
// program's own database in a private data directory.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "account_harness.h"
#include "app/program/app_state.h"
#include "app/program/settings_file.h"
#include "app/send_environment.h"
#include "core/accounts/credentials.h"
#include "core/paths.h"
#include "send_queue_slot.h"
#include "smtp_server.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "storage/repo_tracking.h"
#include "support/peers.h"
#include "util/time.h"

namespace wf::app {
namespace {

using wf::testing::CommandHarness;
using json = nlohmann::json;

struct Stored {
    Uuid account = Uuid::random_v4();
    Uuid drafts = Uuid::random_v4();
};

Stored store_account() {
    Stored s;
    auto db = storage::open_database(core::app_database_path()).value();
    Account a;
    a.id = s.account;
    a.name = "Alice";
    a.email = "alice@example.org";
    a.incoming = ImapConfig{"imap.example.org", 993, Security::Tls, "alice", false};
    a.outgoing = SmtpConfig{"smtp.example.org", 465, Security::Tls, "alice", false};
    EXPECT_TRUE(storage::insert_account(db, a));
    Folder f;
    f.id = s.drafts;
    f.account_id = a.id;
    f.name = f.path = "Drafts";
    f.special = SpecialFolder::Drafts;
    EXPECT_TRUE(storage::upsert_folder(db, f));
    return s;
}

std::string compose(const char* subject) {
    return json{{"from", {{"name", "Alice"}, {"email", "alice@example.org"}}},
                {"to", json::array({{{"email", "bob@example.com"}}})},
                {"cc", json::array()},
                {"bcc", json::array()},
                {"subject", subject},
                {"bodyText", "later"}}
        .dump();
}

using wf::testing::SetUpSendQueue;

TEST(ScheduledCommands, ScheduleListCancelIntoDraftsDeleteAndClear) {
    CommandHarness h;
    SetUpSendQueue queue(h.events);
    const Stored s = store_account();
    const std::string account = s.account.to_string();
    EXPECT_EQ(h.rejected("schedule_email",
                         R"({"accountId":"x","scheduledAt":"2027-01-01T10:00:00Z","email":)" +
                             compose("a") + "}")
                  .rfind("Invalid account_id: ", 0),
              0u);
    EXPECT_EQ(
        h.rejected("schedule_email", R"({"accountId":")" + account +
                                         R"(","scheduledAt":"soon","email":)" + compose("a") + "}")
            .rfind("Invalid scheduled_at: ", 0),
        0u);

    const json id = json::parse(
        h.ok("schedule_email", R"({"accountId":")" + account +
                                   R"(","scheduledAt":"2027-01-01 11:00:00+01:00","email":)" +
                                   compose("Later") + "}"));
    ASSERT_TRUE(id.is_string());
    const json listed =
        json::parse(h.ok("list_scheduled_emails", R"({"accountId":")" + account + R"("})"));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], id);
    EXPECT_EQ(listed[0]["scheduledAt"], "2027-01-01T10:00:00+00:00");
    EXPECT_EQ(listed[0]["fromAddress"], "Alice <alice@example.org>");
    EXPECT_EQ(listed[0]["recipients"], json::array({"bob@example.com"}));
    EXPECT_EQ(listed[0]["status"], "pending");
    EXPECT_TRUE(listed[0]["sentAt"].is_null());

    EXPECT_EQ(h.rejected("delete_scheduled_email", R"({"id":)" + id.dump() + "}"),
              "email not found or is still pending (use cancel instead)");
    EXPECT_EQ(h.ok("cancel_scheduled_email", R"({"id":)" + id.dump() + "}"), "null");
    EXPECT_EQ(h.rejected("cancel_scheduled_email", R"({"id":)" + id.dump() + "}"),
              "storage: cannot cancel scheduled email with status 'cancelled'");
    // The message came back as a draft.
    auto db = storage::open_database(core::app_database_path()).value();
    auto drafts = storage::query_row(
        db, "SELECT COUNT(*) FROM emails WHERE folder_id = ?1 AND subject = 'Later'",
        {s.drafts.to_string()}, [](const storage::Row& r) { return r.u32(0); });
    ASSERT_TRUE(drafts);
    EXPECT_EQ(*drafts, 1u);
    EXPECT_EQ(json::parse(h.ok("list_scheduled_emails")).size(), 0u)
        << "cancelled rows are not listed";
    EXPECT_EQ(h.ok("clear_scheduled_emails", R"({"accountId":")" + account + R"("})"), "1");
    // The setup step registered the undo-send queue: an id it never issued is no error.
    EXPECT_EQ(h.ok("cancel_pending_send", R"({"id":"x"})"), "false");
}

TEST(ComposeCommands, SignaturesKeepOneDefaultAndTextsOfTheirErrors) {
    CommandHarness h;
    const Stored s = store_account();
    const std::string account = s.account.to_string();
    EXPECT_EQ(h.rejected("list_signatures", R"({"accountId":"abc"})"), "bad account_id");
    const json first = json::parse(h.ok(
        "create_signature", R"({"accountId":")" + account +
                                R"(","name":"Work","contentHtml":"<b>A</b>","isDefault":true})"));
    const json second = json::parse(h.ok(
        "create_signature",
        R"({"accountId":")" + account + R"(","name":"Home","contentHtml":"A","isDefault":true})"));
    const json listed =
        json::parse(h.ok("list_signatures", R"({"accountId":")" + account + R"("})"));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["id"], second["id"]) << "the new default first";
    EXPECT_EQ(listed[0]["is_default"], true);
    EXPECT_EQ(listed[1]["is_default"], false);
    EXPECT_EQ(
        h.rejected("set_default_signature", R"({"accountId":")" + Uuid::random_v4().to_string() +
                                                R"(","signatureId":)" + first["id"].dump() + "}"),
        "not found");
    EXPECT_EQ(h.rejected("set_default_signature", R"({"accountId":"x","signatureId":"y"})"),
              "bad account_id");
    const json renamed = json::parse(
        h.ok("update_signature_entry", R"({"id":)" + first["id"].dump() + R"(,"name":"Office"})"));
    EXPECT_EQ(renamed["name"], "Office");
    EXPECT_EQ(renamed["content_html"], "<b>A</b>");
    EXPECT_EQ(h.ok("delete_signature_entry", R"({"id":)" + first["id"].dump() + "}"), "null");
    EXPECT_EQ(h.rejected("delete_signature_entry", R"({"id":)" + first["id"].dump() + "}"),
              "not found");
    EXPECT_EQ(h.rejected("delete_template",
                         R"({"templateId":")" + Uuid::random_v4().to_string() + R"("})"),
              "not found");
}

TEST(ComposeCommands, TrackingEventsCountOpensAndClicks) {
    CommandHarness h;
    const Stored s = store_account();
    {
        auto db = storage::open_database(core::app_database_path()).value();
        TrackedEmail t;
        t.id = Uuid::random_v4();
        t.message_id = "<m1@wrenfold.local>";
        t.tracking_id = "tid-1";
        t.account_id = s.account;
        t.subject = "Hi";
        t.recipients = "bob@example.com";
        t.sent_at = format_rfc3339(Instant::now(), UtcSuffix::PlusZero);
        ASSERT_TRUE(storage::insert_tracked_email(db, t));
    }
    EXPECT_EQ(h.rejected("record_tracking_event", R"({"trackingId":"tid-1","eventType":"Open"})"),
              "unknown event_type: Open");
    h.ok("record_tracking_event", R"({"trackingId":"tid-1","eventType":"open"})");
    h.ok("record_tracking_event", R"({"trackingId":"tid-1","eventType":"open"})");
    h.ok("record_tracking_event", R"({"trackingId":"tid-1","eventType":"click"})");
    EXPECT_EQ(h.rejected("record_tracking_event", R"({"trackingId":"nobody","eventType":"open"})")
                  .rfind("database error: ", 0),
              0u);
    const json status =
        json::parse(h.ok("get_tracking_status", R"({"messageId":"<m1@wrenfold.local>"})"));
    EXPECT_EQ(status["open_count"], 2);
    EXPECT_EQ(status["click_count"], 1);
    EXPECT_EQ(h.ok("get_tracking_status", R"({"messageId":"<other@x>"})"), "null");
    EXPECT_EQ(json::parse(h.ok("list_tracked_emails", R"({"accountId":")" + s.account.to_string() +
                                                          R"(","limit":0,"offset":0})"))
                  .size(),
              0u);
    EXPECT_EQ(h.rejected("list_tracked_emails", R"({"accountId":"x","limit":1,"offset":0})"),
              "bad account_id");
}

// send_email through the dispatcher as the CLI calls it: delivered once, the answer null. A
// delayed send needs no running engine: the pending id at once, the message when the delay
// ends; a cancelled one never leaves.
TEST(SendCommands, SendEmailDeliversThroughTheDispatcher) {
    WF_NEEDS(wf::testing::SmtpServer::missing());
    CommandHarness h;
    SetUpSendQueue queue(h.events);
    wf::testing::SmtpServer::Options o;
    o.users = {{"alice", "alice-password"}};
    wf::testing::SmtpServer smtp(o);
    wf::testing::ScopedEnv ca("SSL_CERT_FILE", smtp.ca_file().c_str());
    const Stored s = store_account();
    {
        auto db = storage::open_database(core::app_database_path()).value();
        auto a = storage::get_account(db, s.account).value();
        a.outgoing = SmtpConfig{"127.0.0.1", smtp.smtps_port(), Security::Tls, "alice", false};
        ASSERT_TRUE(storage::update_account_record(db, a));
    }
    ASSERT_TRUE(core::store_account_password(s.account, "alice-password"));
    auto args = [&](const char* subject) {
        return R"({"args":{"accountId":")" + s.account.to_string() +
               R"(","to":[{"email":"bob@example.com"}],"cc":[],"bcc":[],"subject":")" + subject +
               R"(","bodyText":"Hello"}})";
    };
    EXPECT_EQ(h.ok("send_email", args("Hi")), "null");
    ASSERT_EQ(smtp.messages().size(), 1u);
    EXPECT_EQ(smtp.messages()[0].rcpt_tos, std::vector<std::string>{"bob@example.com"});

    ASSERT_TRUE(
        update_settings_json(h.data_dir(), [](AppSettings& a) { a.undo_send_delay_seconds = 1; }));
    const auto held_at = std::chrono::steady_clock::now();
    const json undone = json::parse(h.ok("send_email_with_delay", args("Undone")));
    const json later = json::parse(h.ok("send_email_with_delay", args("Later")));
    ASSERT_TRUE(undone.is_string() && later.is_string());
    EXPECT_EQ(later.get<std::string>().size(), 36u);
    EXPECT_NE(undone, later);
    EXPECT_EQ(h.ok("cancel_pending_send", R"({"id":)" + undone.dump() + "}"), "true");
    EXPECT_EQ(h.ok("cancel_pending_send", R"({"id":)" + undone.dump() + "}"), "false");
    EXPECT_EQ(smtp.messages().size(), 1u) << "held, not sent yet";
    ASSERT_TRUE(wf::app::wait_for_held_sends(std::chrono::seconds(30)));
    EXPECT_GE(std::chrono::steady_clock::now() - held_at, std::chrono::seconds(1));
    const auto sent = smtp.messages();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[1].data.find("Subject: Later\r\n"), std::string::npos) << sent[1].data;
}

}  // namespace
}  // namespace wf::app
