// What happens to a delivered message when things go wrong around it, against the private
// Dovecot and the SMTP test server: a Sent copy the server would not take waits in the
// account's operation queue and lands once; a scheduled message left claimed by a run that died
// is looked for in Sent before it is delivered again; a scheduled message goes out with
// everything send_email would send.
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <thread>

#include "core/queue/operation_worker.h"
#include "core/send/scheduled.h"
#include "core/send/send.h"
#include "imap/client.h"
#include "send_fixture.h"
#include "storage/repo_account.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "storage/repo_operations.h"
#include "storage/repo_scheduled.h"
#include "support/eventually.h"
#include "util/base64.h"
#include "wire/decode/sending.h"

namespace wf::core::send {
namespace {

using namespace std::chrono_literals;

using testing::eventually;

// A port nothing listens on.
std::uint16_t refused_port() {
    testing::SilentPort silent;
    return silent.port();  // closed when `silent` goes
}

// What the sends hand to the search index.
class RecordingIndex final : public sync::IndexFeed {
  public:
    void index(std::vector<Email> emails) override {
        std::lock_guard lock(mutex_);
        for (Email& e : emails) indexed_.push_back(std::move(e));
    }
    void index_headers(search::HeaderDocs) override {}
    void update_flags(std::vector<search::FlagUpdate>) override {}
    void remove(std::vector<Uuid>) override {}
    std::vector<Email> indexed() {
        std::lock_guard lock(mutex_);
        return indexed_;
    }

  private:
    std::mutex mutex_;  // guards indexed_
    std::vector<Email> indexed_;
};

class FilingTest : public SendServerFixture {
  protected:
    void SetUp() override {
        SendServerFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        scheduled_.database = database();
        scheduled_.events = &events_;
        scheduled_.send_environment = [this] { return env_; };
    }

    // The bodies of the Sent messages on the server carrying this Message-ID.
    std::vector<std::string> in_sent(const std::string& message_id) {
        auto r = dovecot_->doveadm({"fetch", "-u", "alice", "text", "mailbox", "Sent", "header",
                                    "Message-ID", message_id});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> out;
        std::size_t at = 0;
        while ((at = r.out.find("text:\n", at)) != std::string::npos) {
            at += 6;
            const std::size_t next = r.out.find("\ftext:\n", at);
            out.push_back(
                r.out.substr(at, next == std::string::npos ? std::string::npos : next - at));
        }
        return out;
    }

    void set_imap_port(std::uint16_t port) {
        std::get<ImapConfig>(account_.incoming).port = port;
        auto conn = db();
        ASSERT_TRUE(storage::update_account_record(conn, account_));
    }

    std::vector<storage::QueuedOperation> open_ops() {
        auto conn = db();
        auto open = storage::list_open_operations(conn, account_.id);
        EXPECT_TRUE(open);
        return open ? open->readable : std::vector<storage::QueuedOperation>{};
    }

    // Runs the account's operation worker until its queue is empty (bounded).
    void carry_queue() {
        sync::AccountWorkerContext c;
        c.account = account_;
        c.database = database();
        c.host_limiter = sync::HostLimiter(2);
        c.second = 20ms;
        auto worker = std::make_shared<queue::OperationWorker>(database());
        std::jthread thread([&](std::stop_token s) { worker->run(c, s); });
        EXPECT_TRUE(eventually([&] { return open_ops().empty(); })) << "queue not carried";
        thread.request_stop();
    }

    SendEmailArgs args() const {
        SendEmailArgs a;
        a.account_id = account_.id;
        a.message.to = {{"Bob", "bob@example.com"}};
        a.message.subject = "Figures";
        a.message.body_text = "Attached.";
        a.message.attachments = {{"a.csv", "text/csv", base64_encode("a,b\n"), std::nullopt}};
        return a;
    }

    Uuid schedule(const ComposeEmail& e, std::optional<Instant> claimed_at = std::nullopt) {
        ScheduledEmailRecord row;
        row.id = Uuid::random_v4();
        row.account_id = account_.id;
        row.scheduled_at = Instant::now();
        row.raw_email_json = wire::serialize_compose_email(e);
        row.status = ScheduledEmailStatus::Pending;
        row.created_at = Instant::now();
        auto conn = db();
        EXPECT_TRUE(storage::insert_scheduled_email(conn, row));
        if (claimed_at) {
            EXPECT_TRUE(storage::claim_scheduled_email(conn, row.id, *claimed_at));
        }
        return row.id;
    }

    ComposeEmail compose() const {
        ComposeEmail e;
        e.from = {"Alice", account_.email};
        e.message.to = {{std::nullopt, "bob@example.com"}};
        e.message.subject = "Later";
        e.message.body_text = "See you.";
        return e;
    }

    ScheduledEmailRecord row(const Uuid& id) {
        auto conn = db();
        return *storage::get_scheduled_email(conn, id);
    }

    void append_to_sent(const std::string& message) {
        auto client = imap::imap_connect_login(std::get<ImapConfig>(account_.incoming),
                                               imap::Credentials::password("alice-password"));
        ASSERT_TRUE(client) << client.error().display();
        ASSERT_TRUE(imap::append_message(*client, "Sent", "(\\Seen)", message));
        (void)imap::imap_logout(*client);
    }

    ScheduledEnvironment scheduled_;
    ScheduledMemory memory_;
};

TEST_F(FilingTest, ASentCopyTheServerDidNotTakeStaysQueuedAndLandsOnce) {
    const std::uint16_t imap_port = std::get<ImapConfig>(account_.incoming).port;
    set_imap_port(refused_port());
    auto sent = send_email(env_, args());
    ASSERT_TRUE(sent) << sent.error();
    ASSERT_TRUE(sent->has_value()) << "the local copy is filed all the same";
    const std::string message_id = *(*sent)->message_id;
    const auto delivered = smtp_->messages();
    ASSERT_EQ(delivered.size(), 1u);

    // The copy is not only in the log: it waits in the queue with the delivered bytes.
    auto ops = open_ops();
    ASSERT_EQ(ops.size(), 1u);
    const auto* append = std::get_if<storage::AppendOp>(&ops[0].payload.value);
    ASSERT_NE(append, nullptr);
    EXPECT_EQ(append->folder_path, "Sent");
    EXPECT_EQ(append->message_id, message_id);
    EXPECT_EQ(lf_lines(append->message), lf_lines(delivered[0].data));
    EXPECT_TRUE(in_sent(message_id).empty());

    set_imap_port(imap_port);
    carry_queue();
    auto copies = in_sent(message_id);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(lf_lines(copies[0]), lf_lines(delivered[0].data));

    // A run that died after the server took the copy but before the entry went carries it again:
    // the copy already there is found, not appended a second time.
    ASSERT_TRUE(queue::persist_user_operation(database(), account_.id,
                                              queue::from_pending_op(ops[0].payload)));
    carry_queue();
    EXPECT_EQ(in_sent(message_id).size(), 1u);
}

TEST_F(FilingTest, ASentCopyThatLandsAtOnceLeavesNothingQueued) {
    auto index = std::make_shared<RecordingIndex>();
    env_.index = index;
    auto sent = send_email(env_, args());
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(in_sent(*(*sent)->message_id).size(), 1u);
    EXPECT_TRUE(open_ops().empty());
    // The local Sent copy is searchable as soon as it is stored.
    const auto indexed = index->indexed();
    ASSERT_EQ(indexed.size(), 1u);
    EXPECT_EQ(indexed[0].id, (*sent)->id);
    EXPECT_EQ(indexed[0].subject, (*sent)->subject);
}

TEST_F(FilingTest, AStaleClaimIsLookedForInSentBeforeItIsDeliveredAgain) {
    const Instant stale = Instant::from_sys(std::chrono::system_clock::now() -
                                            storage::kScheduledClaimStaleAfter - 1min);
    const Instant live = Instant::from_sys(std::chrono::system_clock::now() - 2min);
    struct Case {
        const char* what;
        std::optional<Instant> claimed_at;
        bool copy_in_sent;  // the run that died got the message out (and the server filed it)
        bool was_ending;    // the run died after the server could have the whole message
        std::size_t deliveries;
        ScheduledEmailStatus status;
    };
    using enum ScheduledEmailStatus;
    const Case cases[] = {
        {"delivered by the dead run", stale, true, false, 0, Sent},
        {"not delivered by the dead run", stale, false, false, 1, Sent},
        {"claimed by a live run", live, false, false, 0, Pending},
        {"never claimed", std::nullopt, false, false, 1, Sent},
        // Whether the server kept it cannot be told: the user is told, it is not sent twice.
        {"dead while ending it, not in Sent", stale, false, true, 0, Failed},
        {"dead while ending it, in Sent", stale, true, true, 0, Sent},
    };
    std::size_t delivered_before = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        events_.seen.clear();
        const Uuid id = schedule(compose(), c.claimed_at);
        if (c.was_ending) {
            auto conn = db();
            ASSERT_TRUE(storage::note_scheduled_delivering(conn, id, "delivering"));
        }
        const std::string message_id = scheduled_message_id(id, "alice@example.org");
        if (c.copy_in_sent)
            append_to_sent(
                "From: Alice <alice@example.org>\r\nTo: bob@example.com\r\n"
                "Subject: Later\r\nMessage-ID: " +
                message_id + "\r\n\r\nSee you.\r\n");
        ASSERT_TRUE(send_due_scheduled_emails(scheduled_, memory_));
        carry_queue();

        const auto delivered = smtp_->messages();
        EXPECT_EQ(delivered.size() - delivered_before, c.deliveries);
        delivered_before = delivered.size();
        const ScheduledEmailRecord after = row(id);
        EXPECT_EQ(after.status, c.status);
        const bool sent = c.status == Sent;
        if (sent) {
            EXPECT_FALSE(after.error_message) << *after.error_message;
        }
        if (c.status == Failed) {
            EXPECT_EQ(after.error_message.value_or(""),
                      "The program stopped while the server was taking this message: it may "
                      "have been delivered, so it was not sent again");
        }
        EXPECT_EQ(in_sent(message_id).size(), sent ? 1u : 0u) << "one Sent copy, never two";
        EXPECT_EQ(events_.named("scheduled-email-event").size(), c.status == Pending ? 0u : 1u);
        auto conn = db();
        auto local = storage::get_email_by_message_id(conn, message_id);
        EXPECT_EQ(local && local->has_value(), sent) << "the local Sent copy";
        if (c.deliveries == 1) {
            EXPECT_NE(delivered.back().data.find("Message-ID: " + message_id), std::string::npos);
        }
    }
}

TEST_F(FilingTest, AReplyMarksTheOriginalAnsweredOnTheServerInOneWorkerRound) {
    // The original as the server and the store both hold it (the parser keeps the brackets).
    const std::string original_id = "<orig-3@example.com>";
    ASSERT_EQ(dovecot_
                  ->doveadm({"save", "-u", "alice", "-m", "INBOX"},
                            "From: bob@example.com\r\nTo: alice@example.org\r\n"
                            "Message-ID: " +
                                original_id + "\r\nSubject: Question\r\n\r\nWell?\r\n")
                  .status,
              0);
    const Email original = store_message_to_answer(original_id);
    ASSERT_FALSE(HasFailure());
    SendEmailArgs a = args();
    a.message.in_reply_to = original_id;
    a.message.references = {original_id};
    std::vector<Uuid> woken;
    env_.wake_operations = [&](const Uuid& account) { woken.push_back(account); };
    auto sent = send_email(env_, a);
    ASSERT_TRUE(sent) << sent.error();
    auto conn = db();
    auto marked = storage::get_email_by_id(conn, original.id);
    ASSERT_TRUE(marked);
    EXPECT_TRUE(marked->flags.answered);
    // The worker was told at once, and one round carries the mark.
    EXPECT_EQ(woken, std::vector<Uuid>{account_.id});
    ASSERT_NO_FATAL_FAILURE(carry_queue());
    auto flags = dovecot_->doveadm(
        {"fetch", "-u", "alice", "flags", "mailbox", "INBOX", "header", "Message-ID", original_id});
    ASSERT_EQ(flags.status, 0) << flags.err;
    EXPECT_NE(flags.out.find("\\Answered"), std::string::npos) << flags.out;
    EXPECT_EQ(flags.out.find("\\Seen"), std::string::npos) << "only the answered mark changes";
}

TEST_F(FilingTest, AScheduledMessageGoesOutWithEverythingSendEmailSends) {
    const Email original = store_message_to_answer("orig-7@example.com");
    ASSERT_FALSE(HasFailure());
    ComposeEmail e = compose();
    e.message.body_html = "<p>See <img src=\"cid:logo-1@wrenfold\"> you.</p>";
    e.message.attachments = {
        {"Résumé.pdf", "application/pdf", base64_encode(std::string(2000, '\x7f')), std::nullopt},
        {"logo.png", "image/png", base64_encode("\x89PNG fake"), std::string("logo-1@wrenfold")}};
    e.message.in_reply_to = "orig-7@example.com";
    e.message.references = {"root-1@example.com", "orig-7@example.com"};
    const Uuid id = schedule(e);
    ASSERT_TRUE(send_due_scheduled_emails(scheduled_, memory_));

    const auto delivered = smtp_->messages();
    ASSERT_EQ(delivered.size(), 1u);
    const std::string& data = delivered[0].data;
    for (const char* part :
         {"In-Reply-To: <orig-7@example.com>", "References: <root-1@example.com>",
          "multipart/related", "Content-ID: <logo-1@wrenfold>", "multipart/mixed",
          "R%C3%A9sum%C3%A9.pdf"})
        EXPECT_NE(data.find(part), std::string::npos) << part;
    EXPECT_EQ(row(id).status, ScheduledEmailStatus::Sent);
    const std::string message_id = scheduled_message_id(id, "alice@example.org");
    auto copies = in_sent(message_id);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(lf_lines(copies[0]), lf_lines(data)) << "the Sent copy is the delivered message";
    auto conn = db();
    auto answered = storage::get_email_by_id(conn, original.id);
    ASSERT_TRUE(answered);
    EXPECT_TRUE(answered->flags.answered);
    EXPECT_EQ(events_.named("email-sent").size(), 1u);

    // Protection asked for is not dropped: with none available the message does not go out.
    ComposeEmail signed_mail = compose();
    signed_mail.crypto_options = CryptoOptions{"pgp", true, false, std::nullopt};
    const Uuid refused = schedule(signed_mail);
    ASSERT_TRUE(send_due_scheduled_emails(scheduled_, memory_));
    EXPECT_EQ(row(refused).error_message.value_or(""),
              "retry:1:Message protection is not available");
    EXPECT_EQ(smtp_->messages().size(), 1u);
}

}  // namespace
}  // namespace wf::core::send
