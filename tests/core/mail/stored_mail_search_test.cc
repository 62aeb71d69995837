// Every stored message is searchable, against a private Dovecot with the real index writer: the
// folder pass hands each header row to the index, the body joins the same document when the
// message is opened, flags set elsewhere follow; and a header announcing attachments marks the
// row until its body gives the real list, in the store, the statistics and both searches. What
// rules do to new mail reaches the documents too.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/mail/bodies.h"
#include "core/sync/account_pass.h"
#include "core/sync/folder_pass.h"
#include "search/index.h"
#include "search/mail_search.h"
#include "search/writer.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "storage/repo_rule.h"
#include "storage/repo_stats.h"
#include "support/process.h"
#include "sync_fixture.h"
#include "util/strings.h"
#include "writer_feed.h"

namespace wf::core::mail {
namespace {

using namespace std::chrono_literals;

class StoredMailSearch : public testing::SyncFixture {
  protected:
    void SetUp() override {
        SyncFixture::SetUp();
        if (IsSkipped()) return;
        account_ = add_account("alice");
        writer_ = search::IndexWriter::start({index_dir(), database()});
        feed_.emplace(writer_);
    }
    void TearDown() override {
        if (writer_) writer_->stop();
        SyncFixture::TearDown();
    }

    std::filesystem::path index_dir() const { return dir_.path() / "search_index"; }
    search::MailSearchPaths paths() const { return {index_dir(), database()}; }

    void list_folders() {
        sync::AccountPassInputs in;
        in.account = account_;
        in.credentials = imap::Credentials::password("alice-password");
        in.database = database();
        in.config = sync_config_from(AppSettings{});
        in.cycle = 1;  // lists and stores the folders and syncs the Inbox
        in.index = &*feed_;
        ASSERT_TRUE(sync::sync_account(in));
        ASSERT_TRUE(writer_->flush(30s));
    }

    Folder folder(const std::string& path) {
        auto conn = db();
        return storage::get_folder_by_path(conn, account_.id, path).value().value();
    }

    // The background folder pass with the bodies of the newest `prefetch` new messages, then
    // the index's commit of what it was handed.
    void pass(const std::string& path, std::size_t prefetch) {
        sync::ImapConnectionPool pool(std::get<ImapConfig>(account_.incoming),
                                      imap::Credentials::password("alice-password"), 2);
        sync::FolderPassInputs in;
        in.database = database();
        in.account_id = account_.id;
        in.folder = folder(path);
        in.pool = &pool;
        in.index = &*feed_;
        in.prefetch_body_count = prefetch;
        auto r = sync::folder_sync_pass(in);
        ASSERT_TRUE(r) << r.error().display();
        ASSERT_TRUE(writer_->flush(30s));
    }

    // Opening the message in the reader: its body from the server, into the row and the index.
    void open_message(const Uuid& id) {
        ServerAccess access;
        access.database = database();
        access.host_limiter.emplace(2);
        auto body = fetch_email_body(access, id, &*feed_);
        ASSERT_TRUE(body) << body.error().display();
        ASSERT_TRUE(writer_->flush(30s));
    }

    void save_raw(const std::string& mailbox, const std::string& message) {
        auto r = dovecot_->doveadm({"save", "-u", "alice", "-m", mailbox}, message);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // A message of one text part, or with the parts given inside a multipart/mixed.
    static std::string message(const std::string& id, const std::string& subject,
                               const std::string& text, const std::string& mixed_parts = {}) {
        std::string m =
            "From: Sam Sender <sam@example.net>\r\nTo: alice@example.org\r\n"
            "Subject: " +
            subject + "\r\nMessage-ID: <" + id +
            "@example.net>\r\nDate: Tue, 15 Dec 2026 10:00:00 +0000\r\n"
            "MIME-Version: 1.0\r\n";
        if (mixed_parts.empty())
            return m + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + text + "\r\n";
        return m + "Content-Type: multipart/mixed; boundary=\"mx\"\r\n\r\n--mx\r\n" +
               "Content-Type: text/plain; charset=utf-8\r\n\r\n" + text + "\r\n" + mixed_parts +
               "--mx--\r\n";
    }
    static std::string pdf_part(const std::string& name) {
        return "--mx\r\nContent-Type: application/pdf; name=\"" + name +
               "\"\r\nContent-Disposition: attachment; filename=\"" + name +
               "\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n";
    }

    Email stored(const std::string& path, const std::string& message_id) {
        auto conn = db();
        const auto rows = storage::list_folder_email_ids(conn, folder(path).id).value();
        for (const Uuid& id : rows) {
            Email e = storage::get_email_by_id(conn, id).value();
            if (e.message_id == "<" + message_id + "@example.net>") return e;
        }
        ADD_FAILURE() << message_id << " is not stored in " << path;
        return {};
    }

    // The index's own answer, so that a store fallback cannot hide a missing document.
    std::set<Uuid> index_hits(const search::SearchFilters& filters) {
        auto index = search::open_index_read_only(index_dir());
        EXPECT_TRUE(index) << index.error().display();
        if (!index) return {};
        auto hits = search::search_advanced(*index, filters, 10000);
        EXPECT_TRUE(hits) << hits.error().display();
        std::set<Uuid> out;
        if (hits)
            for (const auto& h : *hits) out.insert(h.email_id);
        return out;
    }
    std::set<Uuid> index_free_text(const std::string& text) {
        auto index = search::open_index_read_only(index_dir());
        EXPECT_TRUE(index) << index.error().display();
        if (!index) return {};
        auto hits = search::search_free_text(*index, text, 10000);
        EXPECT_TRUE(hits) << hits.error().display();
        std::set<Uuid> out;
        if (hits)
            for (const auto& h : *hits) out.insert(h.email_id);
        return out;
    }
    static std::set<Uuid> ids(const Result<std::vector<Email>, storage::StorageError>& emails) {
        EXPECT_TRUE(emails) << storage::format_storage_error(emails.error());
        std::set<Uuid> out;
        if (emails)
            for (const Email& e : *emails) out.insert(e.id);
        return out;
    }

    std::uint32_t messages_with_attachments() {
        auto conn = db();
        return storage::query_overview(conn, std::nullopt).value().total_attachments;
    }

    // Messages of every structure that makes a part look like an attachment to a parser, each
    // with the files a reader finds in it, saved into the INBOX.
    struct Structure {
        const char* id;
        std::string body;  // after the message's own header lines
        std::vector<std::string> files;
    };
    std::vector<Structure> save_structures() {
        const std::string text = "Content-Type: text/plain; charset=utf-8\r\n\r\nLedger words.\r\n";
        const std::string pgp_signature =
            "Content-Type: application/pgp-signature; name=\"signature.asc\"\r\n"
            "Content-Description: OpenPGP digital signature\r\n"
            "Content-Disposition: attachment; filename=\"signature.asc\"\r\n\r\n"
            "-----BEGIN PGP SIGNATURE-----\r\n\r\niQEz\r\n-----END PGP SIGNATURE-----\r\n";
        const std::string pgp_signed =
            "Content-Type: multipart/signed; micalg=pgp-sha256;\r\n"
            " protocol=\"application/pgp-signature\"; boundary=\"sg\"\r\n\r\n"
            "--sg\r\n" +
            text + "--sg\r\n" + pgp_signature + "--sg--\r\n";
        const std::string pgp_encrypted =
            "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\";"
            " boundary=\"en\"\r\n\r\n--en\r\nContent-Type: application/pgp-encrypted\r\n"
            "Content-Description: PGP/MIME version identification\r\n\r\nVersion: 1\r\n\r\n--en\r\n"
            "Content-Type: application/octet-stream; name=\"encrypted.asc\"\r\n"
            "Content-Disposition: inline; filename=\"encrypted.asc\"\r\n\r\n"
            "-----BEGIN PGP MESSAGE-----\r\n\r\nhQEMA\r\n-----END PGP "
            "MESSAGE-----\r\n\r\n--en--\r\n";
        const std::string footer =
            "--mx\r\nContent-Type: text/plain; charset=\"us-ascii\"\r\n"
            "Content-Transfer-Encoding: 7bit\r\n"
            "Content-Disposition: inline\r\n\r\n"
            "_______________________________________________\r\n"
            "Ledger-list mailing list: unsubscribe at lists.example.org\r\n";
        auto headers = [](const std::string& id) {
            return "From: Sam Sender <sam@example.net>\r\nTo: alice@example.org\r\nSubject: "
                   "Ledger " +
                   id + "\r\nMessage-ID: <" + id +
                   "@example.net>\r\nDate: Tue, 15 Dec 2026 10:00:00 +0000\r\nMIME-Version: "
                   "1.0\r\n";
        };
        const std::string mixed = "Content-Type: multipart/mixed; boundary=\"mx\"\r\n\r\n";
        std::vector<Structure> cases = {
            {"pgpsigned", pgp_signed, {}},
            {"pgpencrypted", pgp_encrypted, {}},
            // Signed, then encrypted as a whole: outside, only the encrypted container shows.
            {"signedencrypted", pgp_encrypted, {}},
            {"smimesigned",
             "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\";"
             " micalg=sha-256; boundary=\"sm\"\r\n\r\n--sm\r\n" +
                 text +
                 "--sm\r\nContent-Type: application/pkcs7-signature; name=\"smime.p7s\"\r\n"
                 "Content-Transfer-Encoding: base64\r\n"
                 "Content-Disposition: attachment; filename=\"smime.p7s\"\r\n\r\nMIAGCSqGSIb3\r\n"
                 "--sm--\r\n",
             {}},
            {"footer",
             mixed +
                 "--mx\r\nContent-Type: multipart/alternative; boundary=\"al\"\r\n\r\n--al\r\n" +
                 text + "--al\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" +
                 "<html><body><p>Ledger words.</p></body></html>\r\n--al--\r\n" + footer +
                 "--mx--\r\n",
             {}},
            // A list's footer beside a signed message: the signature is still no file.
            {"listsigned", mixed + "--mx\r\n" + pgp_signed + footer + "--mx--\r\n", {}},
            {"inlineimage",
             "Content-Type: multipart/related; boundary=\"rl\"\r\n\r\n--rl\r\n"
             "Content-Type: text/html; charset=utf-8\r\n\r\n"
             "<html><body><p>Ledger words.</p><img src=\"cid:logo@x\"></body></html>\r\n--rl\r\n"
             "Content-Type: image/png\r\nContent-ID: <logo@x>\r\nContent-Transfer-Encoding: "
             "base64\r\n"
             "\r\niVBORw0KGgo=\r\n--rl--\r\n",
             {}},
            {"file",
             mixed + "--mx\r\n" + text + pdf_part("ledger.pdf") + footer + "--mx--\r\n",
             {"ledger.pdf"}},
        };
        for (const auto& c : cases) {
            save_raw("INBOX", headers(c.id) + c.body);
            if (::testing::Test::HasFatalFailure()) return {};
        }
        return cases;
    }

    // A rule that stars mail with attachments, the structures saved, one pass with the bodies of
    // the newest `prefetch`; then for each message the stored list's files, the paperclip's
    // rule, the rule's star, the store's search and the index say the same, and the statistics
    // count the one message with a file.
    void sync_structures_and_compare(std::size_t prefetch) {
        list_folders();
        Rule starring;
        starring.id = Uuid::random_v4();
        starring.name = "files";
        starring.conditions = {Condition::has_attachment()};
        starring.actions = {RuleAction{RuleAction::Star{}}};
        {
            auto conn = db();
            ASSERT_TRUE(storage::insert_rule(conn, starring));
        }
        const std::vector<Structure> cases = save_structures();
        ASSERT_FALSE(cases.empty());
        ASSERT_NO_FATAL_FAILURE(pass("INBOX", prefetch));

        SearchFiltersInput with_files;
        with_files.query = "ledger";
        with_files.has_attachment = true;
        with_files.folder_id = folder("INBOX").id.to_string();  // the store's own search
        const std::set<Uuid> by_sql = ids(search::search_emails_advanced(paths(), with_files, 50));
        const std::set<Uuid> by_index = index_hits({.query = "ledger", .has_attachment = true});
        for (const auto& c : cases) {
            SCOPED_TRACE(c.id);
            const Email e = stored("INBOX", c.id);
            ASSERT_EQ(e.body_fetched, prefetch > 0);
            std::vector<std::string> files;
            for (const Attachment& a : e.attachments)
                if (!is_inline_image(a)) files.push_back(a.filename);
            if (e.body_fetched) EXPECT_EQ(files, c.files);
            const bool has = !c.files.empty();
            EXPECT_EQ(shows_attachments(e), has);
            EXPECT_EQ(e.flags.starred, has) << "the rule's condition";
            EXPECT_EQ(by_sql.count(e.id), has ? 1u : 0u) << "the store's search";
            EXPECT_EQ(by_index.count(e.id), has ? 1u : 0u) << "the index";
        }
        EXPECT_EQ(messages_with_attachments(), 1u);
    }

    Account account_;
    std::shared_ptr<search::IndexWriter> writer_;
    std::optional<testing::WriterFeed> feed_;
};

TEST_F(StoredMailSearch, AWordOfAnOldSubjectFindsEveryMessageWhoseSubjectHasIt) {
    const auto maildir = dovecot_->dir() / "home" / "alice" / "Maildir";
    auto gen = testing::run_process({"python3",
                                     std::string(WF_SOURCE_DIR) + "/../shared/tools/gen_corpus.py",
                                     maildir.string(), "600", "--seed", "31"});
    ASSERT_EQ(gen.status, 0) << gen.err;
    testing::run_process({"chown", "-R", "dovecot:dovecot", maildir.string()});
    list_folders();  // the first sync: every header, the bodies of the newest 50

    // The messages whose subject has the word, by the store: most were never prefetched.
    std::set<Uuid> weekly;
    std::size_t without_body = 0;
    {
        auto conn = db();
        const auto rows = storage::list_folder_email_ids(conn, folder("INBOX").id).value();
        for (const Uuid& id : rows) {
            const Email e = storage::get_email_by_id(conn, id).value();
            if (lower_ascii(e.subject).find("weekly") == std::string::npos) continue;
            weekly.insert(e.id);
            without_body += e.body_fetched ? 0 : 1;
        }
    }
    ASSERT_GE(weekly.size(), 8u);
    ASSERT_GE(without_body, 5u);

    EXPECT_EQ(index_free_text("weekly"), weekly);
    EXPECT_EQ(index_hits({.subject = "weekly"}), weekly);
    EXPECT_EQ(ids(search::search_emails(paths(), "weekly", 500)), weekly);
    SearchFiltersInput by_subject;
    by_subject.subject = "Weekly";
    EXPECT_EQ(ids(search::search_emails_advanced(paths(), by_subject, 500)), weekly);
    // Read and starred states came with the headers.
    std::set<Uuid> unread_weekly;
    {
        auto conn = db();
        for (const Uuid& id : weekly)
            if (!storage::get_email_by_id(conn, id).value().flags.seen) unread_weekly.insert(id);
    }
    EXPECT_EQ(index_hits({.subject = "weekly", .is_unread = true}), unread_weekly);
}

TEST_F(StoredMailSearch, ABodyJoinsTheDocumentWhenOpenedAndFlagsSetElsewhereFollow) {
    list_folders();
    ASSERT_NO_FATAL_FAILURE(
        save_raw("INBOX", message("quokka", "Ledger quokka", "The zebracorn grazes at dawn.")));
    ASSERT_NO_FATAL_FAILURE(
        save_raw("INBOX", message("wombat", "Ledger wombat", "Nothing striped here.")));
    ASSERT_NO_FATAL_FAILURE(pass("INBOX", 0));  // no body prefetched
    const Email quokka = stored("INBOX", "quokka"), wombat = stored("INBOX", "wombat");
    ASSERT_FALSE(quokka.body_fetched);
    const std::set<Uuid> just_quokka = {quokka.id}, both = {quokka.id, wombat.id};

    EXPECT_EQ(index_free_text("quokka"), just_quokka);
    EXPECT_EQ(index_hits({.subject = "ledger"}), both);
    EXPECT_TRUE(index_free_text("zebracorn").empty());  // no body known anywhere yet
    EXPECT_TRUE(ids(search::search_emails(paths(), "zebracorn", 50)).empty());

    ASSERT_NO_FATAL_FAILURE(open_message(quokka.id));
    EXPECT_EQ(index_free_text("zebracorn"), just_quokka);
    EXPECT_EQ(index_free_text("\"grazes at dawn\""), just_quokka);
    EXPECT_EQ(ids(search::search_emails(paths(), "zebracorn", 50)), just_quokka);
    EXPECT_EQ(index_free_text("quokka"), just_quokka);
    EXPECT_EQ(index_hits({.subject = "ledger"}), both);
    EXPECT_EQ(index_hits({.query = "ledger", .is_unread = true}), both);
    {
        auto index = search::open_index_read_only(index_dir());
        ASSERT_TRUE(index);
        EXPECT_EQ(index->document_count(), 2u);  // the body joined the header's document
    }

    // The other client reads and stars the opened one: its document follows, body kept.
    ASSERT_EQ(dovecot_
                  ->doveadm({"flags", "add", "-u", "alice", "\\Seen \\Flagged", "mailbox", "INBOX",
                             "header", "Message-ID", "quokka@example.net"})
                  .status,
              0);
    ASSERT_NO_FATAL_FAILURE(pass("INBOX", 0));
    {
        auto conn = db();
        const EmailFlags flags = storage::get_email_by_id(conn, quokka.id).value().flags;
        ASSERT_TRUE(flags.seen && flags.starred);
    }
    EXPECT_EQ(index_hits({.query = "ledger", .is_starred = true}), just_quokka);
    EXPECT_EQ(index_hits({.query = "ledger", .is_unread = true}), std::set<Uuid>{wombat.id});
    EXPECT_EQ(index_free_text("zebracorn"), just_quokka);
    SearchFiltersInput starred;
    starred.query = "ledger";
    starred.is_starred = true;
    EXPECT_EQ(ids(search::search_emails_advanced(paths(), starred, 50)), just_quokka);
}

TEST_F(StoredMailSearch, WhatARuleDoesToNewMailReachesItsDocument) {
    list_folders();
    Rule rule;
    rule.id = Uuid::random_v4();
    rule.name = "invoices";
    rule.conditions = {{Condition::Kind::Subject, {StringMatch::Kind::Contains, "invoice"}}};
    rule.actions = {RuleAction{RuleAction::MarkRead{}}, RuleAction{RuleAction::Star{}}};
    {
        auto conn = db();
        ASSERT_TRUE(storage::insert_rule(conn, rule));
    }
    ASSERT_NO_FATAL_FAILURE(save_raw("INBOX", message("inv", "Your invoice 7", "Pay by May.")));
    ASSERT_NO_FATAL_FAILURE(save_raw("INBOX", message("note", "Your note 7", "Nothing due.")));
    ASSERT_NO_FATAL_FAILURE(pass("INBOX", 0));
    const Email invoice = stored("INBOX", "inv"), note = stored("INBOX", "note");
    ASSERT_TRUE(invoice.flags.seen && invoice.flags.starred);
    EXPECT_EQ(index_hits({.query = "your", .is_unread = true}), std::set<Uuid>{note.id});
    EXPECT_EQ(index_hits({.query = "your", .is_starred = true}), std::set<Uuid>{invoice.id});
}

// A header that announces attachments (a multipart/mixed) marks its row until the body is
// there; the pass asks the server for the structure of such new mail, so a wrapper around text
// alone is no longer marked even before its body comes.
TEST_F(StoredMailSearch, AHeaderAnnouncingAttachmentsMarksTheRowUntilTheBodyDecides) {
    list_folders();
    ASSERT_NO_FATAL_FAILURE(save_raw(
        "INBOX", message("filed", "Quarterly report", "See the file.", pdf_part("q3.pdf"))));
    ASSERT_NO_FATAL_FAILURE(
        save_raw("INBOX", message("wrapped", "Quarterly notes", "Only text, wrapped.", " ")));
    ASSERT_NO_FATAL_FAILURE(save_raw("INBOX", message("plain", "Quarterly plan", "Plain text.")));
    ASSERT_NO_FATAL_FAILURE(pass("INBOX", 0));
    const Email filed = stored("INBOX", "filed"), wrapped = stored("INBOX", "wrapped"),
                plain = stored("INBOX", "plain");
    const std::string inbox = folder("INBOX").id.to_string();

    auto by_sql = [&] {  // a folder filter sends the search to the store
        SearchFiltersInput f;
        f.query = "quarterly";
        f.has_attachment = true;
        f.folder_id = inbox;
        return ids(search::search_emails_advanced(paths(), f, 50));
    };
    // Before any body: the row with the file counts by its announcement; the wrapper's went with
    // what the server said of its structure, and the plain one never had one.
    EXPECT_TRUE(shows_attachments(filed));
    EXPECT_FALSE(shows_attachments(wrapped));
    EXPECT_FALSE(shows_attachments(plain));
    EXPECT_TRUE(filed.attachments.empty());
    EXPECT_FALSE(filed.body_fetched || wrapped.body_fetched);
    EXPECT_EQ(messages_with_attachments(), 1u);
    EXPECT_EQ(index_hits({.query = "quarterly", .has_attachment = true}), std::set<Uuid>{filed.id});
    EXPECT_EQ(by_sql(), std::set<Uuid>{filed.id});

    // Once the bodies are known their own lists decide: the file stays, the wrapper goes.
    ASSERT_NO_FATAL_FAILURE(open_message(filed.id));
    ASSERT_NO_FATAL_FAILURE(open_message(wrapped.id));
    const Email filed_now = stored("INBOX", "filed"), wrapped_now = stored("INBOX", "wrapped");
    ASSERT_EQ(filed_now.attachments.size(), 1u);
    EXPECT_EQ(filed_now.attachments[0].filename, "q3.pdf");
    EXPECT_TRUE(shows_attachments(filed_now));
    EXPECT_FALSE(shows_attachments(wrapped_now));
    EXPECT_EQ(messages_with_attachments(), 1u);
    EXPECT_EQ(index_hits({.query = "quarterly", .has_attachment = true}), std::set<Uuid>{filed.id});
    EXPECT_EQ(by_sql(), std::set<Uuid>{filed.id});

    // The prefetch of new mail decides the same way.
    ASSERT_NO_FATAL_FAILURE(
        save_raw("INBOX", message("wrapped2", "Quarterly memo", "Also only text.", " ")));
    ASSERT_NO_FATAL_FAILURE(pass("INBOX", 50));
    const Email prefetched = stored("INBOX", "wrapped2");
    ASSERT_TRUE(prefetched.body_fetched);
    EXPECT_FALSE(shows_attachments(prefetched));
    EXPECT_EQ(messages_with_attachments(), 1u);
    EXPECT_EQ(index_hits({.query = "quarterly", .has_attachment = true}), std::set<Uuid>{filed.id});
}

// What counts as an attachment is what a reader sees as a file: never the parts that protect a
// message (signatures, the parts of an encrypted container), never its own inline texts (a
// list's footer joins the body, shown and searchable), never an image its HTML shows. The
// stored list, the paperclip's rule, the statistics, both searches' "has attachments" and a
// rule's condition all agree, for bodies the pass prefetched.
TEST_F(StoredMailSearch, OnlyFilesCountAsAttachmentsEverywhere) {
    ASSERT_NO_FATAL_FAILURE(sync_structures_and_compare(50));
    {
        auto conn = db();
        const auto stats = storage::query_attachment_stats(conn, 50, std::nullopt).value();
        ASSERT_EQ(stats.second.size(), 1u);
        EXPECT_EQ(stats.second[0].filename, "ledger.pdf");
    }
    // The footer is the message's text: shown in both readings and found by its words.
    const Email with_footer = stored("INBOX", "footer");
    EXPECT_EQ(with_footer.body_text.value_or("").find("Ledger words.\n"), 0u);
    EXPECT_NE(with_footer.body_text.value_or("").find("Ledger-list mailing list"),
              std::string::npos);
    EXPECT_NE(with_footer.body_html.value_or("").find("Ledger-list mailing list"),
              std::string::npos);
    EXPECT_EQ(with_footer.body_html.value_or("").find("<p>Ledger words.</p>"), 12u)
        << "the HTML reading keeps the HTML branch first: " << with_footer.body_html.value_or("");
    EXPECT_EQ(index_free_text("unsubscribe"),
              (std::set<Uuid>{with_footer.id, stored("INBOX", "listsigned").id,
                              stored("INBOX", "file").id}));
    EXPECT_EQ(stored("INBOX", "pgpsigned").body_text, "Ledger words.");
}

// Before any body is fetched, what the server says of each new message's structure decides
// whether its header's announcement stands: the same answer as once the body is there, in the
// store, the statistics, both searches and a rule's condition.
TEST_F(StoredMailSearch, TheServersStructureSettlesAnnouncedAttachmentsBeforeAnyBody) {
    ASSERT_NO_FATAL_FAILURE(sync_structures_and_compare(0));  // headers alone
}

}  // namespace
}  // namespace wf::core::mail
