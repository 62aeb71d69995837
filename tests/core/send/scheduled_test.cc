// Scheduled sending on a SQLite file against the SMTP test server.
#include "core/send/scheduled.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/accounts/credentials.h"
#include "memory_secrets.h"
#include "smtp_server.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_scheduled.h"
#include "support/eventually.h"
#include "support/peers.h"
#include "support/temp_dir.h"
#include "wire/decode/sending.h"

namespace wf::core::send {
namespace {

using namespace std::chrono_literals;

struct ScheduledEvents : EventSink {
    void emit(std::string_view name, std::string payload) override {
        std::lock_guard lock(mutex);
        seen.emplace_back(std::string(name), std::move(payload));
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return seen.size();
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> seen;
};

TEST(RetryCount, ReadsTheAttemptOfARetryNote) {
    const std::pair<std::optional<std::string>, std::uint32_t> cases[] = {
        {std::nullopt, 0},         {"retry:2:failed to send: x", 2},
        {"retry:+7", 7},           {"retry:x:y", 0},
        {"retry::y", 0},           {"oops", 0},
        {"retry:99999999999:", 0},
    };
    for (const auto& [note, n] : cases)
        EXPECT_EQ(parse_retry_count(note), n) << note.value_or("none");
}

class ScheduledTest : public ::testing::Test {
  protected:
    void start(int refuse) {
        WF_NEEDS(testing::SmtpServer::missing());
        testing::SmtpServer::Options o;
        o.users = {{"alice", "alice-password"}};
        o.refuse_data = refuse;
        smtp_ = std::make_unique<testing::SmtpServer>(o);
        ca_ = std::make_unique<testing::ScopedEnv>("SSL_CERT_FILE", smtp_->ca_file().c_str());
        account_.id = Uuid::random_v4();
        account_.name = "Alice";
        account_.email = "alice@example.org";
        account_.incoming = ImapConfig{"127.0.0.1", 1, Security::Tls, "alice", false};
        account_.outgoing =
            SmtpConfig{"127.0.0.1", smtp_->smtps_port(), Security::Tls, "alice", false};
        auto db = storage::open_database(env_.database);
        ASSERT_TRUE(db);
        ASSERT_TRUE(storage::insert_account(*db, account_));
        ASSERT_TRUE(core::store_account_password(account_.id, "alice-password"));
    }

    Uuid schedule(const std::string& from, Instant at) {
        ComposeEmail e;
        e.from = {"Alice", from};
        e.message.to = {{std::nullopt, "bob@example.com"}};
        e.message.subject = "Later";
        e.message.body_text = "See you.";
        ScheduledEmailRecord row;
        row.id = Uuid::random_v4();
        row.account_id = account_.id;
        row.scheduled_at = at;
        row.raw_email_json = wire::serialize_compose_email(e);
        row.status = ScheduledEmailStatus::Pending;
        row.created_at = Instant::now();
        auto db = storage::open_database(env_.database);
        EXPECT_TRUE(storage::insert_scheduled_email(*db, row));
        return row.id;
    }

    ScheduledEmailRecord row(const Uuid& id) {
        auto db = storage::open_database(env_.database);
        return *storage::get_scheduled_email(*db, id);
    }

    void tick() { ASSERT_TRUE(send_due_scheduled_emails(env_, memory_)); }

    testing::TempDir dir_;
    testing::ScopedMemorySecrets secrets_;
    std::unique_ptr<testing::SmtpServer> smtp_;
    std::unique_ptr<testing::ScopedEnv> ca_;
    Account account_;
    ScheduledEvents events_;
    ScheduledEnvironment env_{dir_.path() / "wrenfold.db", &events_};
    ScheduledMemory memory_;
};

TEST_F(ScheduledTest, TwoRefusalsAreRetriedAndTheThirdAttemptDelivers) {
    start(2);
    if (IsSkipped()) return;
    const Uuid id = schedule("alice@example.org", Instant::now());
    const Uuid later =
        schedule("alice@example.org", Instant::from_sys(std::chrono::system_clock::now() + 1h));
    tick();
    EXPECT_EQ(row(id).error_message.value_or("").rfind(
                  "retry:1:failed to send: transient error (451)", 0),
              0u)
        << row(id).error_message.value_or("");
    tick();
    EXPECT_EQ(row(id).error_message.value_or("").rfind("retry:2:", 0), 0u);
    EXPECT_EQ(events_.count(), 0u);
    tick();
    EXPECT_EQ(row(id).status, ScheduledEmailStatus::Sent);
    EXPECT_EQ(smtp_->messages().size(), 1u);
    tick();  // nothing due any more
    EXPECT_EQ(smtp_->messages().size(), 1u);
    ASSERT_EQ(events_.count(), 1u);
    EXPECT_EQ(events_.seen[0].first, "scheduled-email-event");
    EXPECT_EQ(events_.seen[0].second,
              "{\"type\":\"sent\",\"id\":\"" + id.to_string() + "\",\"subject\":\"Later\"}");
    EXPECT_EQ(row(later).status, ScheduledEmailStatus::Pending) << "not due yet";
}

TEST_F(ScheduledTest, ThreeRefusalsFailWithOneEventAndAForeignSenderFailsAtOnce) {
    start(3);
    if (IsSkipped()) return;
    const Uuid id = schedule("alice@example.org", Instant::now());
    for (int i = 0; i < 3; ++i) tick();
    EXPECT_EQ(row(id).status, ScheduledEmailStatus::Failed);
    EXPECT_EQ(row(id).error_message.value_or("").rfind("retry:3:", 0), 0u);
    ASSERT_EQ(events_.count(), 1u);
    EXPECT_NE(events_.seen[0].second.find("\"type\":\"failed\""), std::string::npos);

    const Uuid foreign = schedule("mallory@example.net", Instant::now());
    tick();
    EXPECT_EQ(row(foreign).status, ScheduledEmailStatus::Failed);
    EXPECT_NE(row(foreign).error_message.value_or("").find("is not the address of this account"),
              std::string::npos);
    EXPECT_EQ(smtp_->messages().size(), 0u);
}

TEST_F(ScheduledTest, ACancelledRowIsNeverSentAndTheServiceTicksOnItsOwn) {
    start(0);
    if (IsSkipped()) return;
    const Uuid cancelled = schedule("alice@example.org", Instant::now());
    {
        auto db = storage::open_database(env_.database);
        ASSERT_TRUE(storage::cancel_scheduled_email_record(*db, cancelled));
    }
    const Uuid id = schedule("alice@example.org", Instant::now());
    {
        ScheduledSendService service(env_, 100ms);
        EXPECT_TRUE(wf::testing::eventually([&] { return events_.count() > 0; }, 4s));
    }
    EXPECT_EQ(row(id).status, ScheduledEmailStatus::Sent);
    EXPECT_EQ(row(cancelled).status, ScheduledEmailStatus::Cancelled);
    EXPECT_EQ(smtp_->messages().size(), 1u);
}

}  // namespace
}  // namespace wf::core::send
