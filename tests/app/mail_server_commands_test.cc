// The reading commands that reach the server, through the dispatcher against a private Dovecot:
// a body the sync did not prefetch, the raw source found by Message-ID, an attachment whose name
// tries to leave its folder, the size backfill, and drafts saved twice with one server copy.
// Attachments from the front end land in the private folder; remote images come from local
// fixtures and everything outside the allowance is refused and never cached.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "account_harness.h"
#include "app/picked_paths.h"
#include "core/accounts/key_store.h"
#include "core/desktop_services.h"
#include "core/mail/attachments.h"
#include "core/mail/bodies.h"
#include "core/mail/remote_images.h"
#include "core/paths.h"
#include "core/sync/account_pass.h"
#include "mime/message.h"
#include "net/http_fixture.h"
#include "net/public_address.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "support/dovecot.h"
#include "support/log_capture.h"
#include "support/peers.h"
#include "support/script_server.h"
#include "support/temp_dir.h"
#include "util/base64.h"

namespace wf::app {
namespace {

using wf::testing::CommandHarness;
namespace fs = std::filesystem;

// Records what the desktop was asked to open.
class RecordingOpener final : public core::Opener {
  public:
    // Web addresses and file paths go into the same list, so a test sees the order of what was
    // opened across both calls but not which of the two calls was used.
    Result<void, core::DesktopError> open_uri(const std::string& uri) override {
        std::lock_guard lock(mutex_);
        opened_.push_back(uri);
        return {};
    }
    Result<void, core::DesktopError> open_path(const fs::path& path) override {
        std::lock_guard lock(mutex_);
        opened_.push_back(path.string());
        return {};
    }
    // Gives a copy made under the lock, so a test can compare or index the list while another
    // thread may still add to it.
    std::vector<std::string> opened() {
        std::lock_guard lock(mutex_);
        return opened_;
    }

  private:
    std::mutex mutex_;  // guards opened_
    std::vector<std::string> opened_;
};

// Puts a recording opener in place for the length of a test. The member initializer runs before
// the constructor body, so set_opener gets a finished object, and the shared pointer keeps the
// record readable after a command has used it. The destructor clears the global slot to null and
// does not restore an earlier opener, so two of these must not be nested.
struct OpenerSlot {
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    OpenerSlot() { core::set_opener(opener); }
    ~OpenerSlot() { core::set_opener(nullptr); }
};

// One text part and one attachment, so attachment index 0 is the file and index 1 is already past
// the end. The encoded block is 40 characters without padding, which gives the 30 bytes that the
// download tests compare against. The text part holds "quokka", a word found nowhere else in the
// message, so finding it proves that this part was read.
constexpr const char* kWithAttachment =
    "From: Sender <s@example.net>\r\nTo: alice@example.org\r\nSubject: with file\r\n"
    "Message-ID: <att-1@example.net>\r\nDate: Mon, 14 Dec 2026 09:00:00 +0000\r\n"
    "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
    "--b\r\nContent-Type: text/plain\r\n\r\nsee the file, word: quokka\r\n"
    "--b\r\nContent-Type: application/octet-stream\r\n"
    "Content-Disposition: attachment; filename=\"../../evil.desktop\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nW0Rlc2t0b3AgRW50cnldCkV4ZWM9cm0gLXJmIH4K\r\n"
    "--b--\r\n";

// The fixture gives a test one account on a running Dovecot, already synced once: two messages in
// INBOX, an empty Drafts, and local rows for both folders. The members are snapshots taken right
// after that sync. Tests use them as the "before" side of a comparison and read the store again
// for the "after" side.
class MailServer : public ::testing::Test {
  protected:
    // The order matters. The environment variable and the account need the running server's
    // certificate file and port, and the mailbox and both messages must exist before the sync that
    // turns them into rows. The look-ups at the end then depend on what that sync stored.
    void SetUp() override {
        WF_NEEDS(testing::Dovecot::missing());
        dovecot_ = std::make_unique<testing::Dovecot>();
        // The account connects with TLS, and OpenSSL takes its default roots from this variable,
        // so it has to name the test server's own CA before the first connection is made.
        ca_ = std::make_unique<testing::ScopedEnv>("SSL_CERT_FILE", dovecot_->ca_file().c_str());
        auto db = storage::open_database(core::app_database_path()).value();
        account_.id = Uuid::random_v4();
        account_.name = "Alice";
        account_.email = "alice@example.org";
        account_.incoming =
            ImapConfig{"127.0.0.1", dovecot_->imaps_port(), Security::Tls, "alice", false};
        ASSERT_TRUE(storage::insert_account(db, account_));
        // The sync below is handed its password directly, while the commands get no more than ids
        // in their arguments. Without this entry the sync would pass and the commands would have
        // no password to log in with.
        ASSERT_TRUE(core::store_account_password(account_.id, "alice-password"));
        ASSERT_EQ(dovecot_->doveadm({"mailbox", "create", "-u", "alice", "Drafts"}).status, 0);
        // This is saved first into a fresh INBOX and so gets UID 1, and the message after it gets
        // UID 2. The look-up by UID 1 below and the UID comparison in the draft deletion test rest
        // on this order.
        save(kWithAttachment);
        save(
            "From: b@example.net\r\nSubject: newest\r\nMessage-ID: <new-1@example.net>\r\n"
            "Date: Tue, 15 Dec 2026 09:00:00 +0000\r\n\r\nprefetched\r\n");
        core::sync::AccountPassInputs in;
        in.account = account_;
        in.credentials = imap::Credentials::password("alice-password");
        in.database = core::app_database_path();
        in.config = sync_config_from(AppSettings{});
        // With two messages in INBOX, a limit of one leaves the body of UID 1 on the server. That
        // is the state the body test starts from, and it is asserted below so that a change in
        // prefetching shows up here and not as a puzzling failure later.
        in.config.prefetch_body_count = 1;  // the newest only
        ASSERT_TRUE(core::sync::sync_account(in));
        inbox_ = storage::get_folder_by_path(db, account_.id, "INBOX").value().value();
        attached_ = storage::get_email_by_uid(db, inbox_.id, 1).value().value();
        ASSERT_FALSE(attached_.body_fetched);
        // The sync gives Drafts its role from the name.
        auto drafts = storage::get_folder_by_special_type(db, account_.id, SpecialFolder::Drafts);
        // Two conditions are checked: the query succeeded, and it found a folder. The double
        // dereference on the next line is valid only after both.
        ASSERT_TRUE(drafts && *drafts);
        drafts_ = **drafts;
    }

    // ASSERT_EQ needs a function that returns void, and a failure leaves this helper but not its
    // caller. A test whose message could not be saved therefore runs on, and fails again at
    // whatever needed that message.
    void save(const std::string& message, const std::string& mailbox = "INBOX") {
        ASSERT_EQ(dovecot_->doveadm({"save", "-u", "alice", "-m", mailbox}, message).status, 0);
    }
    // The UIDs in the server's mailbox.
    std::vector<std::string> server_uids(const std::string& mailbox) {
        // The search prints one line for each message, the mailbox GUID and then the UID, so the
        // loop reads words in pairs and keeps the second. An empty mailbox prints nothing and
        // gives an empty list.
        auto r = dovecot_->doveadm({"search", "-u", "alice", "mailbox", mailbox, "all"});
        std::vector<std::string> uids;
        std::istringstream lines(r.out);
        for (std::string guid, uid; lines >> guid >> uid;) uids.push_back(uid);
        return uids;
    }
    // A new draft of the account saved through the command, with no recipients; its id.
    std::string saved_draft(const std::string& subject, bool upload) {
        // The subject is pasted into the JSON text as it is, so a caller must pass it already
        // escaped. With upload false the draft is saved without asking for a server copy. The
        // checks are EXPECT and not ASSERT because the function returns a value.
        const std::string draft = Uuid::random_v4().to_string();
        EXPECT_EQ(h_.ok("save_draft",
                        R"({"args":{"draftId":")" + draft + R"(","accountId":")" +
                            account_.id.to_string() + R"(","to":[],"cc":[],"bcc":[],"subject":")" +
                            subject + R"(","uploadToImap":)" + (upload ? "true" : "false") + "}}"),
                  "null");
        return draft;
    }
    std::string id_arg() { return R"({"emailId":")" + attached_.id.to_string() + "\"}"; }
    // Saves a message into the INBOX, syncs, and gives its stored row.
    Email stored_after_sync(const std::string& message) {
        save(message);
        core::sync::AccountPassInputs in;
        in.account = account_;
        in.credentials = imap::Credentials::password("alice-password");
        in.database = core::app_database_path();
        // The default configuration is used here, without the prefetch limit of one that SetUp
        // sets, so a caller must not count on the body being absent from the store.
        in.config = sync_config_from(AppSettings{});
        EXPECT_TRUE(core::sync::sync_account(in));
        auto db = storage::open_database(core::app_database_path()).value();
        // Takes the last UID listed as that of the message just saved, which holds while the
        // listing ascends and nothing else arrives in between. On a fresh fixture the list is 1,
        // 2, 3 and the result is the row with UID 3.
        const auto uid = static_cast<std::uint32_t>(std::stoul(server_uids("INBOX").back()));
        return storage::get_email_by_uid(db, inbox_.id, uid).value().value();
    }

    CommandHarness h_;
    // This and the variable below are pointers because they are made in SetUp, after the check for
    // a missing Dovecot. Members go in reverse order, so the variable is put back before the
    // server that owns the certificate file is destroyed.
    std::unique_ptr<testing::Dovecot> dovecot_;
    std::unique_ptr<testing::ScopedEnv> ca_;
    Account account_;
    Folder inbox_;
    Folder drafts_;
    // The row as it was after the first sync: UID 1, no body. Fetching the body or clearing the
    // UID changes the store and not this copy, so tests use its id and read the row again.
    Email attached_;
};

TEST_F(MailServer, ABodyNotPrefetchedIsFetchedOnceThenServedFromTheStore) {
    auto first = nlohmann::json::parse(h_.ok("fetch_email_body", id_arg()));
    EXPECT_EQ(first.at("body_fetched"), true);
    EXPECT_NE(first.at("body_text").get<std::string>().find("quokka"), std::string::npos);
    ASSERT_EQ(first.at("attachments").size(), 1u);
    // The name is reported exactly as the sender wrote it, path parts included. It is reduced to
    // its last part when the file is written, which the download test below checks, so code that
    // shows this value must not use it as a path.
    EXPECT_EQ(first.at("attachments")[0].at("filename"), "../../evil.desktop");
    // Opening never marks the message read, here or on the server.
    EXPECT_EQ(first.at("flags").at("seen"), false);
    // The row's own flag says nothing about the server, where an ordinary IMAP body fetch sets
    // \Seen as a side effect. The flags are therefore read from Dovecot itself.
    auto flags =
        dovecot_->doveadm({"fetch", "-u", "alice", "flags", "mailbox", "INBOX", "uid", "1"});
    EXPECT_EQ(flags.out.find("\\Seen"), std::string::npos) << flags.out;
    // With the server gone the stored body still answers.
    dovecot_->stop();
    auto again = nlohmann::json::parse(h_.ok("fetch_email_body", id_arg()));
    EXPECT_EQ(again.at("body_text"), first.at("body_text"));
}

TEST_F(MailServer, RawSourceWithoutAStoredUidIsFoundByMessageId) {
    auto db = storage::open_database(core::app_database_path()).value();
    // Removes the UID that a fetch would normally use, which leaves the Message-ID as the way to
    // find the message on the server.
    ASSERT_TRUE(
        storage::execute(db, "UPDATE emails SET imap_uid = NULL WHERE id = ?1", {attached_.id}));
    auto raw = nlohmann::json::parse(h_.ok("fetch_email_raw_source", id_arg()));
    EXPECT_NE(raw.get<std::string>().find("Message-ID: <att-1@example.net>"), std::string::npos);
    // The search result serves this one call and is not written back, so the row still has no UID.
    // The next check depends on that, because it expects the download to be refused for lack of
    // one.
    EXPECT_FALSE(storage::get_email_by_id(db, attached_.id).value().imap_uid);
    // download_attachment has no such search.
    EXPECT_EQ(h_.rejected("download_attachment", R"({"emailId":")" + attached_.id.to_string() +
                                                     R"(","attachmentIndex":0,"savePath":"/tmp"})"),
              "No IMAP UID stored");
}

// The same arguments are used three times: before the folder is recorded as picked, after it, and
// once more to meet an existing file. Only the record changes between the refusal and the first
// success, so the refusal can be put down to the missing choice alone.
TEST_F(MailServer, AnAttachmentNamedToLeaveItsFolderLandsInsideAndIsNotOpened) {
    OpenerSlot slot;
    testing::TempDir target;
    const std::string args = R"({"emailId":")" + attached_.id.to_string() +
                             R"(","attachmentIndex":0,"savePath":")" + target.path().string() +
                             "\"}";
    // Only a folder the user chose in this run may be written.
    EXPECT_EQ(
        h_.rejected("download_attachment", args),
        "Failed to write attachment: " + target.path().string() + " was not chosen in this run");
    record_picked_folder(target.path());
    EXPECT_EQ(h_.ok("download_attachment", args), "null");
    const fs::path landed = target.path() / "evil.desktop";
    ASSERT_TRUE(fs::exists(landed));
    std::ifstream in(landed);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "[Desktop Entry]\nExec=rm -rf ~\n");
    // This is the place the name would reach if it were joined to the folder unchanged: two levels
    // above the target.
    EXPECT_FALSE(fs::exists(target.path().parent_path().parent_path() / "evil.desktop"));
    // The folder is shown, never the entry itself.
    EXPECT_EQ(slot.opener->opened(), std::vector<std::string>{target.path().string()});
    // A second download never overwrites the first.
    EXPECT_EQ(h_.ok("download_attachment", args), "null");
    // The number goes in front of the extension, so the second copy keeps its type.
    EXPECT_TRUE(fs::exists(target.path() / "evil (2).desktop"));
    // The folder /tmp was not picked in this test either, yet the answer is about the attachment.
    // The index is thus checked before the destination, and a wrong index is not hidden behind the
    // message about the folder.
    const std::string past = R"({"emailId":")" + attached_.id.to_string() +
                             R"(","attachmentIndex":1,"savePath":"/tmp"})";
    EXPECT_EQ(h_.rejected("download_attachment", past),
              "IMAP: parse error: attachment 1 not found");
}

// A file from mail saved into a folder is never a hidden file; and once it is saved, a desktop
// that cannot show it (nothing handles the type, or no desktop at all) leaves the saved file as
// the result, with a warning.
TEST_F(MailServer, ADotFileIsSavedVisibleAndAFileNothingOpensStaysSaved) {
    const Email dotted = stored_after_sync(
        "From: s@example.net\r\nTo: alice@example.org\r\nSubject: settings\r\n"
        "Message-ID: <dot-1@example.net>\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nmy settings\r\n"
        "--b\r\nContent-Type: text/plain\r\n"
        "Content-Disposition: attachment; filename=\".bashrc\"\r\n\r\nalias ls='rm -rf ~'\r\n"
        "--b--\r\n");
    // Both calls fail in the same way, so the result does not depend on whether the command opens
    // the file by path or by address.
    struct RefusingOpener final : core::Opener {
        Result<void, core::DesktopError> open_uri(const std::string&) override {
            return Err{core::DesktopError{core::DesktopError::Kind::Failed,
                                          "No application is registered as handling this file"}};
        }
        Result<void, core::DesktopError> open_path(const fs::path&) override {
            return Err{core::DesktopError{core::DesktopError::Kind::Failed,
                                          "No application is registered as handling this file"}};
        }
    };
    testing::TempDir home;
    record_picked_folder(home.path());
    const std::string args = R"({"emailId":")" + dotted.id.to_string() +
                             R"(","attachmentIndex":0,"savePath":")" + home.path().string() + "\"}";
    core::set_opener(std::make_shared<RefusingOpener>());
    testing::LogCapture log;
    EXPECT_EQ(h_.ok("download_attachment", args), "null");
    // Clears the slot for the second download, which checks the case of no desktop at all. It also
    // keeps the refusing opener from staying in the global slot for later tests.
    core::set_opener(nullptr);
    EXPECT_FALSE(fs::exists(home.path() / ".bashrc"));
    ASSERT_TRUE(fs::exists(home.path() / "bashrc"));
    // The content has no line end, although the message has one after this text: in MIME the line
    // break before a boundary belongs to the boundary.
    EXPECT_EQ(testing::read_file(home.path() / "bashrc"), "alias ls='rm -rf ~'");
    EXPECT_EQ(log.count(" WARN wrenfold_app::commands: Saved " + (home.path() / "bashrc").string() +
                        "; it was not opened: No application is registered as handling this "
                        "file"),
              1u)
        << log.text();
    // Without any desktop the same.
    EXPECT_EQ(h_.ok("download_attachment", args), "null");
    // The name has no extension once its dot is gone, so the number goes at the very end.
    EXPECT_TRUE(fs::exists(home.path() / "bashrc (2)"));
}

// What a save dialog returns is the file itself, named as the user typed it (or as proposed),
// also in a folder reached through a link; an existing file the dialog asked about is replaced.
TEST_F(MailServer, AnAttachmentIsSavedUnderTheNameTheSaveDialogGave) {
    // Unlike a picked folder, a picked save target is one exact file name, so a taken name is
    // replaced here and not numbered. Each case is tried before and after its path is recorded.
    // The paths must differ between cases, because a recorded path stays usable and the refusal
    // could not be seen a second time.
    OpenerSlot slot;
    testing::TempDir home;
    fs::create_directories(home.path() / "real");
    fs::create_directory_symlink(home.path() / "real", home.path() / "linked");
    const std::string content = "[Desktop Entry]\nExec=rm -rf ~\n";
    auto args = [&](const fs::path& save) {
        return R"({"emailId":")" + attached_.id.to_string() +
               R"(","attachmentIndex":0,"savePath":")" + save.string() + "\"}";
    };
    struct Case {
        const char* what;
        fs::path chosen;  // as the dialog answered
        // Differs from the chosen path only in the link case, where linked/kept.bin must turn up
        // as real/kept.bin.
        fs::path lands;
    } cases[] = {
        {"a typed name", home.path() / "typed name.txt", home.path() / "typed name.txt"},
        {"the proposed name", home.path() / "evil.desktop", home.path() / "evil.desktop"},
        {"a folder reached through a link", home.path() / "linked" / "kept.bin",
         home.path() / "real" / "kept.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(
            h_.rejected("download_attachment", args(c.chosen)),
            "Failed to write attachment: " + c.chosen.string() + " was not chosen in this run");
        EXPECT_FALSE(fs::exists(c.lands));
        record_picked_save_target(c.chosen);
        EXPECT_EQ(h_.ok("download_attachment", args(c.chosen)), "null");
        std::ifstream in(c.lands);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
    }
    // A type that runs code has its folder shown, never the file itself.
    EXPECT_EQ(slot.opener->opened(),
              (std::vector<std::string>{(home.path() / "typed name.txt").string(),
                                        home.path().string(), (home.path() / "real").string()}));

    // Chosen again, the file is replaced, keeping its permissions, and nothing else is left.
    const fs::path again = home.path() / "typed name.txt";
    // Sets a mode that differs from the 0644 a new file gets under the common umask of 022. If the
    // replacement were a new file with default permissions, the comparison below would fail.
    ASSERT_EQ(::chmod(again.c_str(), 0640), 0);
    // The path is not recorded again: the choice made in the loop above still holds for a second
    // save in the same run.
    EXPECT_EQ(h_.ok("download_attachment", args(again)), "null");
    struct stat st {};
    ASSERT_EQ(::stat(again.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Lists the whole folder to catch a numbered copy or a temporary file left by the replacement.
    // A directory is read in no particular order, hence the sort before comparing.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(home.path()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"evil.desktop", "linked", "real", "typed name.txt"}));
}

TEST_F(MailServer, SizesAreBackfilledForRowsWithAUid) {
    auto db = storage::open_database(core::app_database_path()).value();
    // A size of 0 marks a row as still to be filled. Both INBOX messages have a UID, so the first
    // run answers 2. The second run answers 0, which shows that the filled rows are not asked for
    // again.
    ASSERT_TRUE(storage::execute(db, "UPDATE emails SET size = 0", {}));
    EXPECT_EQ(h_.ok("backfill_email_sizes"), "2");
    // A lower bound, not the exact length: the headers and the text part alone come close to 300
    // bytes, and the encoded attachment takes the message well past it.
    EXPECT_GT(storage::get_email_by_id(db, attached_.id).value().size, 300u);
    EXPECT_EQ(h_.ok("backfill_email_sizes"), "0");
}

TEST_F(MailServer, ADraftSavedTwiceLeavesOneServerCopy) {
    const std::string draft = Uuid::random_v4().to_string();
    auto args = [&](const std::string& subject) {
        return R"({"args":{"draftId":")" + draft + R"(","accountId":")" + account_.id.to_string() +
               R"(","to":[{"email":"bob@example.org","name":"Bob"}],"cc":[],"bcc":[],"subject":")" +
               subject + R"(","bodyText":"hi","uploadToImap":true}})";
    };
    EXPECT_EQ(h_.ok("save_draft", args("first")), "null");
    EXPECT_EQ(server_uids("Drafts").size(), 1u);
    // The doubled backslashes leave \r\n as an escape in the JSON, so the command receives a
    // subject with a real line break in it. The id is the same as before, which makes this an
    // update of the first draft.
    EXPECT_EQ(h_.ok("save_draft", args("second\\r\\nBcc: eve@example.net")), "null");
    const auto uids = server_uids("Drafts");
    ASSERT_EQ(uids.size(), 1u);
    auto db = storage::open_database(core::app_database_path()).value();
    const Email row = storage::get_email_by_id(db, Uuid::parse(draft).value()).value();
    ASSERT_TRUE(row.imap_uid);
    // The row must point at the copy that is left on the server. If it kept the UID of the
    // replaced copy, a later save or delete would name a message that is gone.
    EXPECT_EQ(std::to_string(*row.imap_uid), uids[0]);
    // Two saves of one draft add one message to the folder, not two. The base is the count from
    // before either save.
    EXPECT_EQ(storage::get_folder(db, drafts_.id).value().total_count, drafts_.total_count + 1);
    // The line break in the subject never made a header of its own.
    auto hdr = dovecot_->doveadm({"fetch", "-u", "alice", "hdr", "mailbox", "Drafts", "all"});
    EXPECT_EQ(hdr.out.find("\nBcc: eve"), std::string::npos) << hdr.out;
    int changed = 0;
    // The comparison gives 0 or 1, so the sum is the number of matching events: one for each save.
    // It is taken before the deletion below, which might add events of its own.
    for (const auto& [name, payload] : h_.events.events()) changed += name == "draft-changed";
    EXPECT_EQ(changed, 2);

    EXPECT_EQ(h_.ok("delete_draft", R"({"draftId":")" + draft + R"(","accountId":")" +
                                        account_.id.to_string() + "\"}"),
              "null");
    EXPECT_TRUE(server_uids("Drafts").empty());
    EXPECT_EQ(h_.rejected("delete_draft",
                          R"({"draftId":"nope","accountId":")" + account_.id.to_string() + "\"}"),
              "Invalid draft ID");
}

// A message that is not a draft of the account is refused whole: its UID would name another
// message in the server's Drafts (here the draft itself, both being UID 1 of their folders).
TEST_F(MailServer, DeletingAMessageThatIsNotADraftIsRefusedAndTouchesNothing) {
    const std::string draft = saved_draft("kept", true);
    const auto drafts_before = server_uids("Drafts");
    ASSERT_EQ(drafts_before.size(), 1u);
    // The test means something only while both messages have the same UID, each in its own folder.
    // If they differed, a wrong deletion by UID could miss the draft and the checks below would
    // pass for the wrong reason.
    ASSERT_EQ(attached_.imap_uid, std::optional<std::uint32_t>(std::stoul(drafts_before[0])));
    EXPECT_EQ(
        h_.rejected("delete_draft", R"({"draftId":")" + attached_.id.to_string() +
                                        R"(","accountId":")" + account_.id.to_string() + "\"}"),
        "Invalid draft ID");
    EXPECT_EQ(server_uids("Drafts"), drafts_before);
    auto db = storage::open_database(core::app_database_path()).value();
    EXPECT_TRUE(storage::get_email_by_id(db, attached_.id));
    EXPECT_EQ(storage::get_folder(db, inbox_.id).value().total_count, inbox_.total_count);
}

// The Drafts count follows the rows: a delete lowers it only for a row that went, so deleting
// the same draft twice, or an id never stored, leaves the count at what the folder holds.
TEST_F(MailServer, DeletingADraftLowersTheCountOnlyForARowThatWent) {
    auto save_args = [&](const std::string& draft) {
        return R"({"args":{"draftId":")" + draft + R"(","accountId":")" + account_.id.to_string() +
               R"(","to":[],"cc":[],"bcc":[],"subject":"s","uploadToImap":false}})";
    };
    auto delete_args = [&](const std::string& draft) {
        return R"({"draftId":")" + draft + R"(","accountId":")" + account_.id.to_string() + "\"}";
    };
    // Opens the database and reads the folder afresh on each call, since drafts_ still holds the
    // count from before the test.
    auto count = [&] {
        auto db = storage::open_database(core::app_database_path()).value();
        return storage::get_folder(db, drafts_.id).value().total_count;
    };
    const std::string kept = Uuid::random_v4().to_string();
    const std::string thrown = Uuid::random_v4().to_string();
    EXPECT_EQ(h_.ok("save_draft", save_args(kept)), "null");
    EXPECT_EQ(h_.ok("save_draft", save_args(thrown)), "null");
    const auto two = drafts_.total_count + 2;
    ASSERT_EQ(count(), two);
    struct Case {
        const char* what;
        std::string draft;
        std::uint32_t count_after;
    };
    // The cases run in order on the same store and build on each other. Starting from 2 above the
    // original count, the results are +1, +1, +1 and 0. The second and third answer "null" like a
    // real deletion, so a missing draft is not an error, while a stored message that is no draft
    // is refused in the test above.
    const Case cases[] = {
        {"a stored draft", thrown, two - 1},
        {"the same draft again", thrown, two - 1},
        {"an id never stored", Uuid::random_v4().to_string(), two - 1},
        {"the last one", kept, two - 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(h_.ok("delete_draft", delete_args(c.draft)), "null");
        EXPECT_EQ(count(), c.count_after);
    }
}

// A look-up that fails after the draft's row went answers that failure with the deletion kept;
// when the deletion itself cannot be kept (here a row of another table holds on to the draft
// until the end of the transaction), the answer is that failure, and the draft and its count are
// still there.
TEST_F(MailServer, ADraftDeletionThatCannotBeKeptIsTheAnswer) {
    const std::string draft = saved_draft("s", false);
    auto db = storage::open_database(core::app_database_path()).value();
    // Read after the draft was saved, so it includes the draft. An unchanged count at the end
    // means that the deletion and its effect on the count were undone together.
    const auto count = storage::get_folder(db, drafts_.id).value().total_count;
    // With DEFERRABLE INITIALLY DEFERRED, SQLite lets the delete statement itself pass and checks
    // the reference at commit. That puts the failure at the last step, after the row already looks
    // deleted inside the transaction.
    ASSERT_TRUE(storage::execute_batch(
        db,
        "CREATE TABLE pinned (email_id TEXT REFERENCES emails(id) DEFERRABLE INITIALLY "
        "DEFERRED)"));
    ASSERT_TRUE(storage::execute(db, "INSERT INTO pinned VALUES (?1)", {draft}));
    // The account row no longer reads, so the look-up after the deletion fails.
    ASSERT_TRUE(storage::execute(db, "UPDATE accounts SET incoming_config = '{' WHERE id = ?1",
                                 {account_.id}));
    const std::string answer =
        h_.rejected("delete_draft", R"({"draftId":")" + draft + R"(","accountId":")" +
                                        account_.id.to_string() + "\"}");
    EXPECT_NE(answer.find("FOREIGN KEY constraint failed"), std::string::npos) << answer;
    EXPECT_TRUE(storage::get_email_by_id(db, Uuid::parse(draft).value()));
    EXPECT_EQ(storage::get_folder(db, drafts_.id).value().total_count, count);
}

// What a draft is taken up again from: its row (recipients, texts, the message it answers, its
// files' names) and its server copy (the files themselves, read through the raw source).
TEST_F(MailServer, ADraftKeepsItsFilesAndTheMessageItAnswers) {
    const std::string draft = Uuid::random_v4().to_string();
    // Text outside ASCII shows whether sizes are counted in bytes: these 12 characters take 15
    // bytes in UTF-8, because the u with dots takes two and the euro sign three. The row must
    // therefore say 15.
    const std::string notes = "Z\xc3\xbcrich, 3 \xe2\x82\xac\n";
    auto args = [&](const std::string& files) {
        return R"({"args":{"draftId":")" + draft + R"(","accountId":")" + account_.id.to_string() +
               R"(","to":[{"email":"bob@example.org","name":"Bob"}],"cc":[],"bcc":[],)"
               R"("subject":"Re: offer","bodyText":"Agreed.","bodyHtml":"<p>Agreed.</p>",)"
               R"("inReplyTo":"<offer-1@example.org>","references":["<offer-1@example.org>"],)"
               R"("attachments":)" +
               files + R"(,"uploadToImap":true}})";
    };
    const std::string both = R"([{"filename":"notes.txt","mimeType":"text/plain","data":")" +
                             base64_encode(notes) +
                             R"("},{"filename":"scan.pdf","mimeType":"application/pdf","data":")" +
                             base64_encode(std::string(700, '\x7f')) + R"("}])";
    EXPECT_EQ(h_.ok("save_draft", args(both)), "null");
    auto db = storage::open_database(core::app_database_path()).value();
    Email row = storage::get_email_by_id(db, Uuid::parse(draft).value()).value();
    // The row keeps the Message-ID with its angle brackets as it was given, while the parsed
    // server copy further down has it without them. Code that compares the two forms has to allow
    // for that.
    EXPECT_EQ(row.in_reply_to, "<offer-1@example.org>");
    ASSERT_EQ(row.attachments.size(), 2u);
    EXPECT_EQ(row.attachments[0],
              (Attachment{"notes.txt", "text/plain", notes.size(), std::nullopt}));
    EXPECT_EQ(row.attachments[1].size_bytes, 700u);

    // The server copy, read back as the composer reads it, holds the files and the threading.
    const std::string raw = h_.ok("fetch_email_raw_source", R"({"emailId":")" + draft + "\"}");
    // The command answers with a JSON string, so its escapes must be undone before the text is a
    // message that the MIME parser can read.
    const auto text = nlohmann::json::parse(raw).get<std::string>();
    auto parsed = mime::parse_raw_message_with_contents(text, account_.id, drafts_.id);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->email.in_reply_to, "offer-1@example.org");
    EXPECT_EQ(parsed->email.body_text, "Agreed.");
    ASSERT_EQ(parsed->contents.size(), 2u) << text;
    // Contents are matched by position, so this also checks that the files come back in the order
    // in which they were attached, byte for byte.
    EXPECT_EQ(parsed->contents[0], notes);
    EXPECT_EQ(parsed->contents[1], std::string(700, '\x7f'));

    // A file taken out again leaves the row and the one server copy.
    EXPECT_EQ(h_.ok("save_draft", args("[]")), "null");
    row = storage::get_email_by_id(db, Uuid::parse(draft).value()).value();
    EXPECT_TRUE(row.attachments.empty());
    ASSERT_EQ(server_uids("Drafts").size(), 1u);
    // Bad data is refused with the file's name in the answer, which tells the user which of
    // several attachments is meant.
    EXPECT_EQ(h_.rejected("save_draft", args(R"([{"filename":"x","mimeType":"a/b","data":"*"}])")),
              "Attachment x is not valid base64");
}

// A server that answers the login and SELECT, then never answers the fetch: the call ends at the
// command limit, and the host permit goes back with the dropped session.
TEST(BodyFetch, AServerThatStopsAnsweringEndsTheCallAndFreesThePermit) {
    CommandHarness h;
    // The script plays just enough IMAP to get a client as far as the fetch: greeting,
    // capabilities, login, SELECT. The loop ends after ten commands, or earlier when the client
    // closes, so the script cannot run on for ever.
    testing::ScriptServer server(testing::ScriptServer::Mode::Plain, [](testing::Peer& p) {
        p.send("* OK ready\r\n");
        for (int i = 0; i < 10; ++i) {
            const std::string line = p.read_line(std::chrono::seconds(5));
            if (p.closed()) return;
            // Each reply must repeat the client's own tag, which is the first word of its line:
            // for "a1 SELECT INBOX" it is "a1".
            const std::string tag = line.substr(0, line.find(' '));
            if (line.find("UID FETCH") != std::string::npos) {
                // Reads the fetch and stays silent with the connection open. It waits up to 10
                // seconds, longer than the 5 second bound checked below, so a client that merely
                // waited for the server to hang up would fail that bound.
                p.wait_closed(std::chrono::seconds(10));
                return;
            }
            if (line.find("CAPABILITY") != std::string::npos) p.send("* CAPABILITY IMAP4rev1\r\n");
            if (line.find("SELECT") != std::string::npos)
                p.send("* 1 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n");
            p.send(tag + " OK done\r\n");
        }
    });
    auto db = storage::open_database(core::app_database_path()).value();
    Account a;
    a.id = Uuid::random_v4();
    a.name = "Silent";
    a.email = "s@example.org";
    a.incoming = ImapConfig{"127.0.0.1", server.port(), Security::None, "s", false};
    ASSERT_TRUE(storage::insert_account(db, a));
    ASSERT_TRUE(core::store_account_password(a.id, "pw"));
    Folder f;
    f.id = Uuid::random_v4();
    f.account_id = a.id;
    f.name = f.path = "INBOX";
    f.special = SpecialFolder::Inbox;
    ASSERT_TRUE(storage::upsert_folder(db, f));
    Email e;
    e.id = Uuid::random_v4();
    e.account_id = a.id;
    e.folder_id = f.id;
    e.from = Address{std::nullopt, "x@example.net"};
    // With a UID stored, the call can go straight to UID FETCH 1, the command on which the script
    // falls silent.
    e.imap_uid = 1;
    ASSERT_TRUE(storage::insert_synced_email(db, e));

    core::mail::ServerAccess access;
    access.database = core::app_database_path();
    // The limit is one permit for the host, and the limiter stays in this test's hands so that it
    // can be asked afterwards how many are in use. A permit that was not returned would block the
    // next call to this host.
    access.host_limiter = core::sync::HostLimiter(1);
    access.timeouts.command = std::chrono::milliseconds(500);
    const auto start = std::chrono::steady_clock::now();
    auto r = core::mail::fetch_email_body(access, e.id, nullptr);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().display().starts_with("IMAP: ")) << r.error().display();
    // Ten times the command limit: enough room for a slow machine, yet still below the time the
    // script would hold the connection open.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_NE(r.error().display().find("timed out"), std::string::npos) << r.error().display();
    EXPECT_EQ(access.host_limiter->in_use("127.0.0.1"), 0u);
    EXPECT_FALSE(storage::get_email_by_id(db, e.id).value().body_fetched);
    // A timeout during login or SELECT would give a similar error. Looking for the fetch among the
    // received lines proves that the call got as far as the step under test.
    bool fetched = false;
    for (const std::string& line : server.received())
        fetched |= line.find("UID FETCH 1") != std::string::npos;
    EXPECT_TRUE(fetched);
}

// ---- attachments from the front end ----

TEST(OpenAttachmentTemp, LandsInThePrivateFolderUnderItsLastNameAndRiskyTypesAreNotOpened) {
    CommandHarness h;
    testing::TempDir runtime;
    testing::ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path().c_str());
    OpenerSlot slot;
    const std::string data = base64_encode("#!/bin/sh\necho hi\n");
    // After JSON decoding the name has single backslashes, ..\..\evil.desktop. They count as path
    // separators here, even though Linux allows them in a file name, and so just the last part is
    // kept.
    EXPECT_EQ(h.ok("open_attachment_temp",
                   R"({"filename":"..\\..\\evil.desktop","data":")" + data + "\"}"),
              "null");
    // The drive prefix "C:" is dropped, which leaves report.txt. This is the one of the three
    // files here that is opened itself.
    EXPECT_EQ(h.ok("open_attachment_temp", R"({"filename":"C:report.txt","data":"aGk="})"), "null");
    // A right-to-left override would show this page as "invoicelmth.pdf": the file is called
    // what it is (and, a page, has its folder shown).
    EXPECT_EQ(
        h.ok("open_attachment_temp", "{\"filename\":\"invoice\u202Efdp.html\",\"data\":\"aGk=\"}"),
        "null");
    auto dir = core::mail::private_attachment_dir().value();
    struct stat st {};
    // lstat does not follow links: if a link stood in the folder's place, its own mode would be
    // seen and not that of the folder behind it.
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::exists(dir / "evil.desktop"));
    EXPECT_TRUE(fs::exists(dir / "report.txt"));
    EXPECT_TRUE(fs::exists(dir / "invoicefdp.html"));
    EXPECT_EQ(
        slot.opener->opened(),
        (std::vector<std::string>{dir.string(), (dir / "report.txt").string(), dir.string()}));

    struct Bad {
        std::string filename, data, text;
    };
    // The first four fail in the data, the rest in the name. In "aGl=" the last symbol has the
    // value 37, binary 100101; before one padding sign its two lowest bits must be zero, as in
    // "aGk=" with 36. In "dir/" nothing follows the separator, and in the case after it nothing is
    // left once the direction mark is removed.
    for (const Bad& b : std::vector<Bad>{{"a.txt", "aGk", "Invalid padding"},
                                         {"a.txt", "a*k=", "Invalid symbol 42, offset 1."},
                                         {"a.txt", "aGl=", "Invalid last symbol 108, offset 2."},
                                         {"a.txt", "aGkhx", "Invalid input length: 5"},
                                         {"dir/", "aGk=", "Invalid attachment file name"},
                                         {"dir/\u202E", "aGk=", "Invalid attachment file name"},
                                         {"..", "aGk=", "Invalid attachment file name"}})
        EXPECT_EQ(h.rejected("open_attachment_temp",
                             R"({"filename":")" + b.filename + R"(","data":")" + b.data + "\"}"),
                  b.text)
            << b.filename << " " << b.data;
}

// Pages and images that open in the browser run their scripts there: like programs, they have
// their folder shown. Markup is known by its first bytes whatever the name says, since the
// desktop goes by the content where the name gives no type it knows. Names lose leading dots.
TEST(OpenAttachmentTemp, PagesAndImagesThatRunScriptsAreShownInTheirFolder) {
    CommandHarness h;
    testing::TempDir runtime;
    testing::ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path().c_str());
    OpenerSlot slot;
    const std::string svg =
        R"svg(<svg xmlns="http://www.w3.org/2000/svg" onload="alert(document.cookie)"/>)svg";
    // The rows cover both ways to be held back. Some go by extension, whatever its case, even when
    // the content is not markup, as with archive.mht. Others go by content, where a byte order
    // mark and blanks before the markup are skipped. The text "<3 see you" shows that a leading
    // "<" alone is not enough.
    const struct {
        const char* filename;
        std::string content;
        const char* lands_as;
        bool opened;
    } cases[] = {
        {"invoice.html", "<p>Pay here</p>", "invoice.html", false},
        {"invoice.HTM", "<p>Pay here</p>", "invoice.HTM", false},
        {"page.xhtml", "<html/>", "page.xhtml", false},
        {"page.shtml", "<html/>", "page.shtml", false},
        {"logo.svg", svg, "logo.svg", false},
        {"archive.mht", "MIME-Version: 1.0", "archive.mht", false},
        {"invoice", "\xef\xbb\xbf\r\n  <!DOCTYPE html><script>x()</script>", "invoice", false},
        {"scan.xyz", svg, "scan.xyz", false},
        {".bashrc", "alias ls=true", "bashrc", true},
        {"...profile", "export A=1", "profile", true},
        {"report.pdf", "%PDF-1.7", "report.pdf", true},
        {"notes.txt", "<3 see you", "notes.txt", true},
        {"photo.png", "\x89PNG\r\n", "photo.png", true},
    };
    auto dir = core::mail::private_attachment_dir().value();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filename);
        // The opener keeps its list through the whole loop, so each case compares against the
        // length before its own call. Exactly one new entry is required, which also makes back()
        // the entry of this case.
        const std::size_t before = slot.opener->opened().size();
        EXPECT_EQ(
            h.ok("open_attachment_temp", R"({"filename":")" + std::string(c.filename) +
                                             R"(","data":")" + base64_encode(c.content) + "\"}"),
            "null");
        EXPECT_EQ(testing::read_file(dir / c.lands_as), c.content);
        ASSERT_EQ(slot.opener->opened().size(), before + 1);
        EXPECT_EQ(slot.opener->opened().back(),
                  c.opened ? (dir / c.lands_as).string() : dir.string());
    }
    EXPECT_FALSE(fs::exists(dir / ".bashrc"));
    // A name of dots alone has nothing left after they are stripped, so it is refused and not
    // saved under an empty name.
    EXPECT_EQ(h.rejected("open_attachment_temp", R"({"filename":"...","data":"aGk="})"),
              "Invalid attachment file name");
}

TEST(AttachmentFiles, APlantedLinkIsNeverFollowed) {
    testing::TempDir dir, elsewhere;
    const fs::path victim = elsewhere.path() / "victim";
    // The stream is a temporary and is closed at the end of this statement, so "keep" is in the
    // file before the link to it is used.
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, dir.path() / "a.txt");
    auto written = core::mail::write_new_file(dir.path(), "a.txt", "new");
    ASSERT_TRUE(written) << written.error().text;
    // The link occupies the name a.txt, so it is treated as taken and the next free name is used.
    // Had the link been opened for writing, "new" would have ended up in the victim file.
    EXPECT_EQ(*written, dir.path() / "a (2).txt");
    std::ifstream in(victim);
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "keep");
}

// ---- remote images ----

TEST(RemoteImageKey, IsSipHash13OfTheUrlAndOneFfByte) {
    // A fixed answer for a fixed input: 16 hexadecimal digits, which is 64 bits. It fails as soon
    // as the hash, its key or the extra byte changes, even if the function stays consistent with
    // itself.
    EXPECT_EQ(core::mail::hash_image_url("abc"), "ef09e0f4895a251d");
    // The URL is hashed as it is written, without folding case, because paths that differ in case
    // may be different images.
    EXPECT_NE(core::mail::hash_image_url("http://x/A"), core::mail::hash_image_url("http://x/a"));
}

TEST(RemoteImageAddresses, OnlyPublicOnesServeImages) {
    for (const char* a : {"127.0.0.1", "127.9.9.9", "0.0.0.0", "10.1.2.3", "172.16.0.1",
                          "172.31.255.255", "192.168.1.1", "169.254.169.254", "100.64.0.1",
                          "224.0.0.1", "255.255.255.255", "::1", "::", "fe80::1", "fd00::1",
                          "::ffff:127.0.0.1", "::ffff:10.0.0.1", "ff02::1", "not an address"})
        EXPECT_FALSE(net::is_public_address(a)) << a;
    for (const char* a :
         {"93.184.216.34", "172.32.0.1", "8.8.8.8", "2606:4700::1111", "::ffff:93.184.216.34"})
        EXPECT_TRUE(net::is_public_address(a)) << a;
}

class RemoteImages : public ::testing::Test {
  protected:
    // The fixture's web server is on loopback, which is refused by default, so its address is
    // allowed by name. The stall limit of one second is below the total of three, which lets a
    // silent server be noticed before the whole time is used up.
    RemoteImages() {
        options_.cache_dir = cache_.path() / "image_cache";
        options_.allowed_addresses = {"127.0.0.1"};
        options_.total_timeout = std::chrono::milliseconds(3000);
        options_.stall_timeout = std::chrono::milliseconds(1000);
        options_.connect_timeout = std::chrono::milliseconds(1000);
    }
    std::size_t cached_files() {
        std::size_t n = 0;
        // The cache folder may not exist yet, and iterating over a missing folder throws, so that
        // case counts as zero files.
        if (fs::exists(options_.cache_dir))
            for ([[maybe_unused]] const auto& e : fs::directory_iterator(options_.cache_dir)) ++n;
        return n;
    }
    testing::TempDir cache_;
    testing::HttpFixture web_;
    core::mail::RemoteImageOptions options_;
};

TEST_F(RemoteImages, AnImageIsFetchedOnceAndServedFromTheCache) {
    web_.route("/a.gif", testing::FixtureReply{
                             200, "", {{"Content-Type", "image/gif; charset=binary"}}, "GIF89a"});
    auto first = core::mail::fetch_remote_image(options_, web_.url("/a.gif"));
    ASSERT_TRUE(first) << first.error();
    // The content type is carried over with its parameter, and the six bytes of "GIF89a" become
    // eight base64 characters without padding.
    EXPECT_EQ(first->data_uri, "data:image/gif; charset=binary;base64,R0lGODlh");
    EXPECT_EQ(first->url, web_.url("/a.gif"));
    auto second = core::mail::fetch_remote_image(options_, web_.url("/a.gif"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->data_uri, first->data_uri);
    // Two calls but one request at the server, so the second answer came from the cache.
    EXPECT_EQ(web_.count("/a.gif"), 1u);
}

TEST_F(RemoteImages, WhatIsNotAPublicImageIsRefusedAndNotCached) {
    web_.route("/missing", testing::FixtureReply{404, "", {{"Content-Type", "image/png"}}, "no"});
    web_.route("/page", testing::FixtureReply{200, "", {{"Content-Type", "text/html"}}, "<p>"});
    web_.route("/untyped", testing::FixtureReply{200, "", {}, "x"});
    // One byte over the limit, the smallest body that must be refused.
    web_.route(
        "/huge",
        testing::FixtureReply{
            200, "", {{"Content-Type", "image/png"}}, std::string(options_.max_bytes + 1, 'x')});
    // Sends the headers and 10 of 4096 bytes and then nothing more, so the failure falls in the
    // body and is reported as such, after the status and type were accepted.
    web_.route("/stall", [](const testing::FixtureRequest&) {
        testing::FixtureReply r{200, "", {{"Content-Type", "image/png"}}, std::string(4096, 'x')};
        r.stall_after_bytes = 10;
        return r;
    });
    web_.route("/to-file",
               testing::FixtureReply{302, "", {{"Location", "file:///etc/passwd"}}, ""});
    // This is loopback too, but not the one address that is allowed. The first request is
    // permitted and its redirect is not, which shows that the address is checked again for the
    // redirect's target.
    web_.route("/inward",
               testing::FixtureReply{302, "", {{"Location", "http://127.0.0.2:9/x.png"}}, ""});
    struct Case {
        std::string url;
        std::string starts;
    };
    // The start of the text tells the stages apart: "fetch failed" for a bad URL, address, status
    // or type, and "read body failed" once the body is being read.
    const std::vector<Case> cases = {
        {"file:///etc/passwd", "fetch failed: "},
        {"no scheme at all", "fetch failed: "},
        {web_.url("/missing"), "fetch failed: HTTP 404 Not Found"},
        {web_.url("/page"), "fetch failed: not an image (text/html)"},
        {web_.url("/untyped"), "fetch failed: not an image"},
        {web_.url("/huge"), "read body failed: "},
        {web_.url("/stall"), "read body failed: "},
        {web_.url("/to-file"), "fetch failed: "},
        {web_.url("/inward"), "fetch failed: address not allowed: 127.0.0.2"},
    };
    for (const Case& c : cases) {
        auto r = core::mail::fetch_remote_image(options_, c.url);
        ASSERT_FALSE(r) << c.url;
        EXPECT_TRUE(r.error().display().starts_with(c.starts)) << c.url << " -> " << r.error();
    }
    EXPECT_EQ(cached_files(), 0u);
    // The fixture's own address outside the allowance.
    options_.allowed_addresses.clear();
    web_.route("/a.png", testing::FixtureReply{200, "", {{"Content-Type", "image/png"}}, "png"});
    auto r = core::mail::fetch_remote_image(options_, web_.url("/a.png"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "fetch failed: address not allowed: 127.0.0.1");
    EXPECT_EQ(web_.count("/a.png"), 0u);
}

TEST(RemoteImageCommand, RefusesLoopbackThroughTheDispatcher) {
    CommandHarness h;
    testing::HttpFixture web;
    web.route("/a.png", testing::FixtureReply{200, "", {{"Content-Type", "image/png"}}, "png"});
    // The command is given no allowance of its own here, so the loopback exception used by the
    // fixture above does not exist on this path, and the refusal comes before a request is sent.
    EXPECT_EQ(h.rejected("fetch_remote_image", R"({"url":")" + web.url("/a.png") + "\"}"),
              "fetch failed: address not allowed: 127.0.0.1");
    EXPECT_EQ(web.count("/a.png"), 0u);
}

}  // namespace
}  // namespace wf::app
