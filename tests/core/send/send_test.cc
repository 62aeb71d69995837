// The send path against the private Dovecot (the Sent copy) and the SMTP test server (what was
// delivered).
#include "core/send/send.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "send_fixture.h"
#include "storage/repo_account.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "storage/repo_tracking.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util/base64.h"

namespace wf::core::send {
namespace {

class SendTest : public SendServerFixture {
  protected:
    SendEmailArgs args() const {
        SendEmailArgs a;
        a.account_id = account_.id;
        a.message.to = {{"Bob Smith", "bob@example.com"}};
        a.message.cc = {{std::nullopt, "carol@example.com"}};
        a.message.bcc = {{"Hidden", "hidden@example.net"}};
        a.message.subject = "Grüße — the figures";
        a.message.body_text = "Hello Bob,\nthe figures are attached.";
        a.message.body_html =
            "<html><body><p>Hello <a "
            "href=\"https://example.com/r?a=1&amp;b=2\">Bob</a></p></body></html>";
        a.message.attachments = {
            {"Résumé.pdf", "application/pdf", base64_encode(std::string(3000, '\x7f'))},
            {"данные.csv", "text/csv", base64_encode("a,b\n1,2\n")}};
        return a;
    }
};

TEST_F(SendTest, DeliversOnceWithBccOnlyInTheEnvelopeAndFilesTheSameBytesInSent) {
    // The message being answered, so the send can mark it.
    const Email original = store_message_to_answer("orig-1@example.com");
    ASSERT_FALSE(HasFailure());
    SendEmailArgs a = args();
    a.message.in_reply_to = "orig-1@example.com";
    a.message.references = {"orig-1@example.com"};

    auto sent = send_email(env_, a);
    ASSERT_TRUE(sent) << sent.error();

    const auto delivered = smtp_->messages();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].mail_from, "alice@example.org");
    EXPECT_EQ(
        delivered[0].rcpt_tos,
        (std::vector<std::string>{"bob@example.com", "carol@example.com", "hidden@example.net"}));
    EXPECT_EQ(delivered[0].data.find("hidden@example.net"), std::string::npos);
    // The Message-ID names the sender's domain.
    const std::size_t mid = delivered[0].data.find("\r\nMessage-ID: <");
    ASSERT_NE(mid, std::string::npos) << delivered[0].data;
    const std::string header = delivered[0].data.substr(mid + 2, delivered[0].data.find("\r\n", mid + 2) - mid - 2);
    EXPECT_TRUE(header.ends_with("@example.org>")) << header;
    EXPECT_NE(delivered[0].data.find("In-Reply-To: <orig-1@example.com>"), std::string::npos);

    // The Sent copy on the server is the delivered message, not a second build.
    auto fetched = dovecot_->doveadm({"fetch", "-u", "alice", "text", "mailbox", "Sent"});
    ASSERT_EQ(fetched.status, 0) << fetched.err;
    const std::string server_copy =
        fetched.out.substr(fetched.out.find('\n') + 1);  // after "text:"
    EXPECT_EQ(lf_lines(server_copy), lf_lines(delivered[0].data));

    // Filed locally: the Sent copy (seen, the caller's HTML), the answered mark, the event.
    ASSERT_TRUE(sent->has_value());
    auto conn = db();
    auto copy = storage::get_email_by_id(conn, (*sent)->id);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->folder_id, sent_.id);
    EXPECT_TRUE(copy->flags.seen);
    EXPECT_EQ(copy->attachments.size(), 2u);
    EXPECT_EQ(copy->attachments[0].size_bytes, 3000u);
    EXPECT_EQ(copy->bcc, a.message.bcc);
    auto answered = storage::get_email_by_id(conn, original.id);
    ASSERT_TRUE(answered);
    EXPECT_TRUE(answered->flags.answered);
    ASSERT_EQ(events_.seen.size(), 1u);
    EXPECT_EQ(events_.seen[0].first, "email-sent");
}

// The delivered message as Python's email package reads it: a UTF-8 text file says its charset,
// so its reader shows the characters written, not US-ASCII replacements.
TEST_F(SendTest, ATextAttachmentArrivesReadableInItsCharset) {
    SendEmailArgs a = args();
    const std::string notes = "Zu sp\xc3\xa4t \xe2\x80\x94 gr\xc3\xbc\xc3\x9f dich\n";
    a.message.attachments = {{"Notizen.txt", "text/plain", base64_encode(notes)},
                             {"ascii.txt", "text/plain", base64_encode("plain\n")}};
    auto sent = send_email(env_, a);
    ASSERT_TRUE(sent) << sent.error();
    const auto delivered = smtp_->messages();
    ASSERT_EQ(delivered.size(), 1u);
    testing::TempDir dir;
    const auto path = dir.path() / "delivered.eml";
    std::ofstream(path, std::ios::binary) << delivered[0].data;
    const auto read = testing::run_process({WF_PYTHON, WF_OUTGOING_READ, path.string()});
    ASSERT_EQ(read.status, 0) << read.err;
    const auto py = nlohmann::json::parse(read.out, nullptr, false);
    ASSERT_TRUE(py.is_object()) << read.out;
    ASSERT_EQ(py["attachments"].size(), 2u) << read.out;
    EXPECT_EQ(py["attachments"][0]["charset"], "utf-8");
    EXPECT_EQ(py["attachments"][0]["content"], notes);
    EXPECT_EQ(py["attachments"][1]["charset"], nullptr) << "ASCII needs no charset";
}

TEST_F(SendTest, TrackingChangesOnlyWhatLeaves) {
    env_.tracking_enabled = true;
    env_.tracking_base_url = "https://track.example/";
    SendEmailArgs a = args();
    a.track_opens = true;
    auto sent = send_email(env_, a);
    ASSERT_TRUE(sent) << sent.error();
    ASSERT_TRUE(sent->has_value());
    const auto delivered = smtp_->messages();
    ASSERT_EQ(delivered.size(), 1u);
    // The HTML part is quoted-printable: look for the pieces that do not wrap.
    EXPECT_NE(delivered[0].data.find("track.example/t/"), std::string::npos);
    EXPECT_EQ((*sent)->body_html, a.message.body_html) << "the filed copy keeps the user's HTML";
    auto conn = db();
    auto tracked = storage::get_tracked_email_by_message_id(conn, *(*sent)->message_id);
    ASSERT_TRUE(tracked);
    EXPECT_EQ(tracked->recipients, "bob@example.com");

    // Asked for, but not enabled: nothing is tracked.
    env_.tracking_enabled = false;
    auto untracked = send_email(env_, a);
    ASSERT_TRUE(untracked);
    EXPECT_FALSE(storage::get_tracked_email_by_message_id(conn, *(*untracked)->message_id));
}

TEST_F(SendTest, RefusesBeforeSendingWhatCannotGoOutAsAsked) {
    struct Case {
        const char* what;
        void (*change)(SendEmailArgs&);
        const char* error;
    };
    const Case cases[] = {
        {"unreadable attachment",
         [](SendEmailArgs& a) { a.message.attachments[1].data = "not base64!"; },
         "Attachment данные.csv is not valid base64"},
        {"unknown protocol",
         [](SendEmailArgs& a) {
             a.crypto_options = CryptoOptions{"gpg", true, false, std::nullopt};
         },
         "Unknown crypto protocol: gpg"},
        {"protection without keys",
         [](SendEmailArgs& a) {
             a.crypto_options = CryptoOptions{"PGP", false, true, std::nullopt};
         },
         "Message protection is not available"},
        {"header injection",
         [](SendEmailArgs& a) { a.message.subject = "Hi\r\nBcc: x@evil.example"; },
         "SMTP: failed to build message: line break in the Subject header"},
        {"no such account", [](SendEmailArgs& a) { a.account_id = Uuid::random_v4(); },
         "not found"},
        {"content id that cannot go in a header",
         [](SendEmailArgs& a) {
             a.message.attachments[0].content_id = "img1>\r\nBcc: x@evil.example";
         },
         "Attachment Résumé.pdf has an unusable content id"},
    };
    for (const auto& c : cases) {
        SendEmailArgs a = args();
        c.change(a);
        auto sent = send_email(env_, a);
        ASSERT_FALSE(sent) << c.what;
        EXPECT_EQ(sent.error().display(), c.error) << c.what;
    }
    // Protection not asked for: the protocol text is not looked at.
    SendEmailArgs plain = args();
    plain.crypto_options = CryptoOptions{"whatever", false, false, std::nullopt};
    EXPECT_TRUE(send_email(env_, plain));
    EXPECT_EQ(smtp_->messages().size(), 1u);
}

TEST_F(SendTest, ARefusedPasswordFailsTheSendAndFilesNothing) {
    ASSERT_TRUE(core::store_account_password(account_.id, "wrong"));
    auto sent = send_email(env_, args());
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().display().rfind("SMTP: failed to send: permanent error (535)", 0), 0u)
        << sent.error();
    EXPECT_TRUE(sent.error().is_authentication()) << "the user is asked to sign in again";
    EXPECT_TRUE(events_.seen.empty());
    auto fetched = dovecot_->doveadm({"search", "-u", "alice", "mailbox", "Sent", "all"});
    EXPECT_TRUE(fetched.out.empty());
}

}  // namespace
}  // namespace wf::core::send
