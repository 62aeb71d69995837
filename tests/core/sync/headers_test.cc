// Header records: what a header-built row carries, what is skipped, and the placeholder of a
// header the parser refuses; the Message-ID reader. On a scripted server: a header window cut
// off half-way, and the requests sent while the header rows are written.
#include "core/sync/headers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/sync/folder_pass.h"
#include "core/sync/folder_steps.h"
#include "imap/client.h"
#include "storage/database.h"
#include "storage/repo_contact.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "storage/repo_sync_state.h"
#include "stored_inbox.h"
#include "support/eventually.h"
#include "support/script_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace wf::core::sync {
namespace {

imap::FetchedHeader item(std::uint32_t uid, std::string raw, std::vector<std::string> flags = {}) {
    imap::FetchedHeader h;
    h.uid = uid;
    h.flags = std::move(flags);
    h.raw_header = std::move(raw);
    h.internal_date = Instant{1'700'000'000, 0};
    return h;
}

TEST(HeaderRecords, FieldsSkipsAndPlaceholders) {
    const Uuid account = Uuid::random_v4(), folder = Uuid::random_v4();
    std::vector<imap::FetchedHeader> items = {
        item(100, "Subject: old\r\n\r\n"),  // not above last_uid
        item(121, "From: Ann <ann@example.org>\r\nSubject: Hello\r\nMessage-ID: <a@x>\r\n\r\n",
             {"Seen", "Flagged"}),
        item(122, ""),  // nothing the parser can read
        item(123, "Subject: no date\r\n\r\n"),
    };
    items[1].size = 4321;
    std::uint32_t highest = 0;
    auto records = build_header_records(items, account, folder, 120, highest);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(highest, 123u);

    const Email& hello = records[0].email;
    EXPECT_EQ(records[0].uid, 121u);
    EXPECT_EQ(hello.imap_uid, 121u);
    EXPECT_EQ(hello.account_id, account);
    EXPECT_EQ(hello.folder_id, folder);
    EXPECT_EQ(hello.subject, "Hello");
    EXPECT_EQ(hello.from.email, "ann@example.org");
    EXPECT_TRUE(hello.flags.seen);
    EXPECT_TRUE(hello.flags.starred);
    EXPECT_EQ(hello.size, 4321u);
    EXPECT_FALSE(hello.body_fetched);
    EXPECT_FALSE(hello.body_text);
    EXPECT_TRUE(hello.attachments.empty());

    // The refused header still makes a row that can be found and opened.
    const Email& unreadable = records[1].email;
    EXPECT_EQ(unreadable.imap_uid, 122u);
    EXPECT_EQ(unreadable.body_text, std::string(kUnreadableBodyText));
    EXPECT_EQ(unreadable.date, (Instant{1'700'000'000, 0}));  // the arrival time

    EXPECT_EQ(records[2].email.date, (Instant{1'700'000'000, 0}));  // no Date: INTERNALDATE
    EXPECT_EQ(records[2].email.size, 0u);

    // A first sync (last UID 0) takes every item.
    highest = 0;
    EXPECT_EQ(build_header_records(items, account, folder, 0, highest).size(), 4u);
}

TEST(HeaderRecords, TheMessageIdReader) {
    struct Case {
        const char* raw;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {"MESSAGE-ID: <Up@Case>\r\n\r\n", "<Up@Case>"},
        {"Subject: x\r\nMessage-Id:\r\n <folded@x>\r\nTo: y\r\n", "<folded@x>"},
        {"Message-ID: <a@x>\r\nX-Other: <b@x>\r\n", "<a@x>"},
        {"Subject: none\r\n\r\n", std::nullopt},
        {"Message-ID:   \r\n\r\n", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(extract_message_id_header(c.raw), c.id) << c.raw;
}

// A batch gives way to a command that starts waiting to write while it is stored: it ends after
// the record under way, the stored last UID says exactly which records are in, and the rest come
// in the next transaction. Another sync writer waiting does not cut it short (they would take
// turns record by record).
TEST(HeaderRecords, ABatchEndsEarlyForAWaitingCommandButNotForAnotherSyncWriter) {
    using namespace std::chrono;
    for (const bool command : {true, false}) {
        SCOPED_TRACE(command ? "a command waits" : "a sync writer waits");
        wf::testing::TempDir dir;
        const auto path = dir.path() / "wrenfold.db";
        auto setup = storage::open_database(path);
        ASSERT_TRUE(setup);
        wf::testing::StoredInbox stored(*setup);
        constexpr std::uint32_t kRecords = 1000;
        std::vector<imap::FetchedHeader> items;
        for (std::uint32_t uid = 1; uid <= kRecords; ++uid)
            items.push_back(item(uid, "From: n" + std::to_string(uid) +
                                          "@example.org\r\nMessage-ID: <" + std::to_string(uid) +
                                          "@x>\r\nSubject: s\r\n\r\n"));
        std::uint32_t highest = 0;
        auto records = build_header_records(items, stored.account.id, stored.inbox.id, 0, highest);
        ASSERT_EQ(records.size(), kRecords);

        // The other writer: small writes back to back for as long as the batch is stored.
        std::atomic<bool> stop{false};
        std::atomic<int> writes{0};
        std::jthread other([&] {
            auto c = storage::open_database(path);
            ASSERT_TRUE(c);
            if (!command) storage::wait_as_background_writer(*c);
            const auto until = steady_clock::now() + seconds(60);
            while (!stop && steady_clock::now() < until) {
                (void)storage::execute(*c, "UPDATE folders SET unread_count = unread_count + 1",
                                       {});
                ++writes;
                std::this_thread::sleep_for(milliseconds(2));
            }
        });
        // The other writer is under way before the batch starts (a loaded machine may start its
        // thread late).
        ASSERT_TRUE(wf::testing::eventually([&] { return writes >= 3; }, 5s, 1ms));
        auto writer = open_sync_writer(path);
        ASSERT_TRUE(writer);
        std::size_t from = 0, transactions = 0;
        std::uint32_t last = 0;
        while (from < records.size() && transactions < kRecords) {
            std::vector<FetchedEmail> rest(std::make_move_iterator(records.begin() + from),
                                           std::make_move_iterator(records.end()));
            std::size_t written = 0;
            ASSERT_TRUE(store_header_records(*writer, rest, stored.account.id, "INBOX", last,
                                             highest, nullptr, nullptr, &written));
            ASSERT_GE(written, 1u);
            ++transactions;
            from += written;
            last = rest[written - 1].uid;
            auto stored_last = storage::get_last_uid(*writer, stored.account.id, "INBOX");
            ASSERT_TRUE(stored_last);
            EXPECT_EQ(*stored_last, last) << "the last UID runs ahead of the rows";
            auto rows = storage::count_folder_uids(*writer, stored.inbox.id);
            ASSERT_TRUE(rows);
            EXPECT_EQ(*rows, from);
            for (std::size_t i = written; i < rest.size(); ++i)
                records[from + i - written] = std::move(rest[i]);
        }
        stop = true;
        EXPECT_EQ(from, kRecords);
        EXPECT_EQ(last, kRecords);
        if (command) {
            EXPECT_GT(transactions, 1u) << "the batch never gave way";
        } else {
            EXPECT_EQ(transactions, 1u) << "another sync writer cut the batch short";
        }
    }
}

// The contact and thread look-ups of the rows are done either by the parsing threads beforehand
// or by the writer itself; the tests below run both ways.
class LookedUp : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        auto opened = storage::open_database(path);
        ASSERT_TRUE(opened);
        db.emplace(std::move(*opened));
        stored.emplace(*db);
    }

    wf::testing::TempDir dir;
    const std::filesystem::path path = dir.path() / "wrenfold.db";
    std::optional<storage::Connection> db;
    std::optional<wf::testing::StoredInbox> stored;

    // The database the parsing threads read, or none: the writer looks itself.
    std::filesystem::path parse_side(const std::filesystem::path& file) const {
        return GetParam() ? file : std::filesystem::path();
    }
};
INSTANTIATE_TEST_SUITE_P(HeaderRecords, LookedUp, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "WhileParsing" : "ByTheWriter"; });

// A sender already in the address book under the lower-cased spelling an import stores is
// not added again when a message spells it with capitals.
TEST_P(LookedUp, SendersMatchImportedContactsWhateverTheirCase) {
    Contact imported;
    imported.id = Uuid::random_v4();
    imported.email = "ann.lee@example.org";
    imported.name = "Ann (imported)";
    ASSERT_TRUE(storage::upsert_contact(*db, imported));
    std::vector<imap::FetchedHeader> items = {
        item(1,
             "From: \"Ann Lee\" <Ann.Lee@Example.org>\r\nTo: bob@example.org\r\n"
             "Message-ID: <1@x>\r\n\r\n"),
    };
    std::uint32_t highest = 0;
    auto records = build_header_records(items, stored->account.id, stored->inbox.id, 0, highest, {},
                                        parse_side(path));
    ASSERT_EQ(records.at(0).looked_up.done, GetParam());
    ASSERT_TRUE(store_header_records(*db, records, stored->account.id, "INBOX", 0, highest));
    auto contacts = storage::list_contacts(*db);
    ASSERT_TRUE(contacts);
    ASSERT_EQ(contacts->size(), 2u);
    EXPECT_EQ((*contacts)[0].email, "ann.lee@example.org");
    EXPECT_EQ((*contacts)[0].name, "Ann (imported)");
    EXPECT_EQ((*contacts)[1].email, "bob@example.org");
}

// Over a step's transactions an address becomes one contact, named as it first came (a later
// message naming it does not rename it), however often and in whatever case it comes; each new
// address still does.
TEST_P(LookedUp, AnAddressSeenAgainInTheStepStaysOneContact) {
    const std::vector<std::vector<imap::FetchedHeader>> batches = {
        {item(1,
              "From: \"Carol Day\" <carol@example.org>\r\nTo: dave@example.org\r\n"
              "Message-ID: <1@x>\r\n\r\n"),
         item(2,
              "From: \"C.\" <carol@example.org>\r\nCc: \"Carol\" <carol@example.org>\r\n"
              "Message-ID: <2@x>\r\n\r\n")},
        {item(3,
              "From: \"Someone\" <carol@example.org>\r\nTo: \"Dave\" <dave@example.org>, "
              "\"Erin Fox\" <erin@example.org>\r\nMessage-ID: <3@x>\r\n\r\n"),
         item(4,
              "From: \"Carol D.\" <carol@example.org>\r\nTo: erin@example.org\r\n"
              "Message-ID: <4@x>\r\n\r\n"),
         // Capitals find the contact stored under the lower-cased spelling earlier in the step.
         item(5,
              "From: \"CAROL\" <Carol@Example.org>\r\nTo: Dave@example.org\r\n"
              "Message-ID: <5@x>\r\n\r\n")},
    };
    // Every batch is parsed, and looked up, before the first is stored, as when the writer is
    // behind: what the parsing found missing is then missing for every batch.
    std::vector<std::vector<FetchedEmail>> parsed;
    std::uint32_t highest = 0;
    for (const auto& items : batches)
        parsed.push_back(build_header_records(items, stored->account.id, stored->inbox.id, 0, highest,
                                              {}, parse_side(path)));
    KnownPeople people;
    std::uint32_t last = 0;
    for (auto& records : parsed) {
        const std::uint32_t through = records.back().uid;
        ASSERT_TRUE(
            store_header_records(*db, records, stored->account.id, "INBOX", last, through, &people));
        last = through;
    }
    auto contacts = storage::list_contacts(*db);
    ASSERT_TRUE(contacts);
    std::vector<std::pair<std::string, std::optional<std::string>>> got;
    for (const Contact& c : *contacts) got.emplace_back(c.email, c.name);
    std::sort(got.begin(), got.end());
    using Named = std::pair<std::string, std::optional<std::string>>;
    EXPECT_EQ(got, (std::vector<Named>{{"carol@example.org", "Carol Day"},
                                       {"dave@example.org", std::nullopt},
                                       {"erin@example.org", "Erin Fox"}}));
}

// Rows get their thread ids as they are stored, across the batches of a step: a reply stored
// before its parent shares the parent's thread, a reply to a message stored earlier joins that
// message's thread, unrelated mail keeps its own, and nothing is left for a later step.
TEST_P(LookedUp, RowsAreStoredWithTheirThreads) {
    Email old;
    old.id = Uuid::random_v4();
    old.account_id = stored->account.id;
    old.folder_id = stored->inbox.id;
    old.message_id = "<old@x>";
    old.thread_id = "<thread-of-old@x>";  // not named as a new thread would be
    old.imap_uid = 1;
    ASSERT_TRUE(storage::insert_synced_email(*db, old));

    auto header = [](std::string mid, std::string reply_to, std::string refs) {
        std::string raw = "Subject: s\r\nMessage-ID: " + mid + "\r\n";
        if (!reply_to.empty()) raw += "In-Reply-To: " + reply_to + "\r\n";
        if (!refs.empty()) raw += "References: " + refs + "\r\n";
        return raw + "\r\n";
    };
    const std::vector<std::vector<imap::FetchedHeader>> batches = {
        {item(10, header("<deep@x>", "<reply@x>", "<root@x> <reply@x>")),
         item(11, header("<reply@x>", "<root@x>", "<root@x>")),
         item(12, header("<late@x>", "<old@x>", "<old@x>"))},
        {item(13, header("<root@x>", "", "")), item(14, header("<other@x>", "", ""))},
    };
    // Every batch is parsed before the first is stored, as the step's parsing runs ahead of its
    // writer: what a batch looked up cannot show the batches stored after it was parsed.
    struct Parsed {
        std::vector<FetchedEmail> records;
        std::uint32_t last = 0, highest = 0;
    };
    std::vector<Parsed> parsed;
    std::uint32_t last = 1;
    for (const auto& items : batches) {
        Parsed p;
        p.last = last;
        p.highest = last;
        p.records = build_header_records(items, stored->account.id, stored->inbox.id, last, p.highest,
                                         {}, parse_side(path));
        last = p.highest;
        parsed.push_back(std::move(p));
    }
    ThreadKeys threads;
    for (Parsed& p : parsed) {
        auto n = store_header_records(*db, p.records, stored->account.id, "INBOX", p.last, p.highest,
                                      nullptr, &threads);
        ASSERT_TRUE(n) << n.error().display();
        EXPECT_EQ(*n, p.records.size());
        for (const FetchedEmail& r : p.records) EXPECT_TRUE(r.email.thread_id) << r.uid;
    }
    auto thread_of = [&](std::uint32_t uid) {
        auto row = storage::get_email_by_uid(*db, stored->inbox.id, uid);
        EXPECT_TRUE(row && *row) << uid;
        return row && *row ? (*row)->thread_id : std::nullopt;
    };
    ASSERT_TRUE(thread_of(13));
    EXPECT_EQ(thread_of(10), thread_of(13));
    EXPECT_EQ(thread_of(11), thread_of(13));
    EXPECT_EQ(thread_of(12), std::optional<std::string>("<thread-of-old@x>"));
    ASSERT_TRUE(thread_of(14));
    EXPECT_NE(thread_of(14), thread_of(13));
    EXPECT_EQ(compute_thread_ids(*db, 100).value(), 0u);
}

// What a link leads to after learning: the last thread learnt for it, whatever the thread's form
// (named by a link in angle brackets, by a text of its own, "<>", a lone bracket), with or without
// the brackets around the link asked for.
TEST(ThreadKeysTest, EachLinkLeadsToTheLastThreadLearntForIt) {
    ThreadKeys keys;
    const std::vector<std::string> none;
    struct Case {
        std::optional<std::string> in_reply_to;
        std::vector<std::string> references;
        std::string message_id;
        std::string thread;
    };
    const std::vector<Case> learnt = {
        {"<p@x>", {"<g@x>", "<p@x>"}, "<r@x>", "<g@x>"},
        {std::nullopt, none, "<plain@x>", "stored-without-brackets"},
        {std::nullopt, none, "<empty@x>", "<>"},
        {std::nullopt, none, "<lone@x>", "<"},
        {std::nullopt, none, "<long@x>", "<" + std::string(70'000, 'q') + "@x>"},
        {"<p@x>", none, "<s@x>", "<p@x>"},  // p now leads elsewhere; g and r keep theirs
    };
    for (const Case& c : learnt) keys.learn(c.in_reply_to, c.references, c.message_id, c.thread);
    const std::vector<std::pair<std::string, std::optional<std::string>>> expected = {
        {"<g@x>", "<g@x>"},
        {"g@x", "<g@x>"},
        {"<r@x>", "<g@x>"},
        {"<p@x>", "<p@x>"},
        {"<s@x>", "<p@x>"},
        {"plain@x", "stored-without-brackets"},
        {"stored-without-brackets", std::nullopt},  // a thread's name is no link
        {"<empty@x>", "<>"},
        {"<lone@x>", "<"},
        {"<long@x>", "<" + std::string(70'000, 'q') + "@x>"},
        {"<unknown@x>", std::nullopt},
    };
    for (const auto& [link, thread] : expected) EXPECT_EQ(keys.known(link), thread) << link;
}

// A new message takes over the local copy of its folder that waits for a UID (a moved or sent
// copy, stored with or without angle brackets) instead of being stored twice; a copy in another
// folder, a copy that has a UID already and a message no copy waits for are stored as new rows.
TEST(HeaderRecords, NewMailTakesOverTheLocalCopyWaitingForItsUid) {
    wf::testing::TempDir dir;
    auto db = storage::open_database(dir.path() / "wrenfold.db");
    ASSERT_TRUE(db);
    wf::testing::StoredInbox stored(*db);
    Folder archive;
    archive.id = Uuid::random_v4();
    archive.account_id = stored.account.id;
    archive.name = archive.path = "Archive";
    ASSERT_TRUE(storage::upsert_folder(*db, archive));
    auto local = [&](const Uuid& folder, std::string mid, std::optional<std::uint32_t> uid) {
        Email e;
        e.id = Uuid::random_v4();
        e.account_id = stored.account.id;
        e.folder_id = folder;
        e.message_id = std::move(mid);
        e.imap_uid = uid;
        EXPECT_TRUE(storage::insert_synced_email(*db, e));
        return e.id;
    };
    const Uuid moved = local(stored.inbox.id, "<moved@x>", std::nullopt);
    const Uuid bare = local(stored.inbox.id, "bare@x", std::nullopt);
    local(archive.id, "<elsewhere@x>", std::nullopt);
    local(stored.inbox.id, "<numbered@x>", 3);

    std::vector<imap::FetchedHeader> items;
    std::uint32_t uid = 10;
    for (const char* mid : {"<moved@x>", "<bare@x>", "<elsewhere@x>", "<numbered@x>", "<new@x>"})
        items.push_back(item(uid++, std::string("Subject: s\r\nMessage-ID: ") + mid + "\r\n\r\n"));
    std::uint32_t highest = 3;
    auto records = build_header_records(items, stored.account.id, stored.inbox.id, 3, highest);
    auto n = store_header_records(*db, records, stored.account.id, "INBOX", 3, highest);
    ASSERT_TRUE(n) << n.error().display();
    // Elsewhere, numbered@x and new: a server message whose Message-ID a numbered row of the
    // folder has is a message of its own, not that row.
    EXPECT_EQ(*n, 3u);
    auto uid_of = [&](const Uuid& id) {
        auto row = storage::get_email_by_id(*db, id);
        EXPECT_TRUE(row);
        return row ? row->imap_uid : std::nullopt;
    };
    EXPECT_EQ(uid_of(moved), std::optional<std::uint32_t>(10));
    EXPECT_EQ(uid_of(bare), std::optional<std::uint32_t>(11));
    auto waiting = storage::message_ids_waiting_for_uid(*db, stored.inbox.id);
    ASSERT_TRUE(waiting);
    EXPECT_TRUE(waiting->empty());
    auto elsewhere = storage::message_ids_waiting_for_uid(*db, archive.id);
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(*elsewhere, (std::set<std::string>{"elsewhere@x"}));
}

// The rows of a header transaction follow how long the last ones took, towards the write slice,
// within bounds, and one odd transaction moves them only halfway.
TEST(HeaderRecords, TransactionsAimAtTheWriteSlice) {
    using std::chrono::milliseconds;
    struct Step {
        std::size_t rows;
        milliseconds spent;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::size_t expected;
    };
    const Case cases[] = {
        {"on time: unchanged", {{200, TransactionSizer::kWriteSlice}}, 200},
        {"four times too slow: halfway down", {{200, 4 * TransactionSizer::kWriteSlice}}, 125},
        {"slow, then twice as fast: halfway up",
         {{200, 4 * TransactionSizer::kWriteSlice}, {125, TransactionSizer::kWriteSlice / 2}},
         187},
        {"very fast: at most the ceiling", {{200, milliseconds(0)}}, TransactionSizer::kMost},
        {"very slow: halfway to nothing", {{200, milliseconds(60'000)}}, 100},
        {"no rows: unchanged", {{0, milliseconds(500)}}, TransactionSizer::kFirst},
    };
    for (const Case& c : cases) {
        TransactionSizer sizer;
        ASSERT_EQ(sizer.rows(), TransactionSizer::kFirst);
        for (const Step& s : c.steps) sizer.took(s.rows, s.spent);
        EXPECT_EQ(sizer.rows(), c.expected) << c.what;
    }
    TransactionSizer slow;
    for (int i = 0; i < 10; ++i) slow.took(slow.rows(), milliseconds(60'000));
    EXPECT_EQ(slow.rows(), TransactionSizer::kFewest);
}

}  // namespace
}  // namespace wf::core::sync

namespace wf::core::sync {
namespace {

// The answer of one message to the step's header fetch.
std::string header_answer(std::uint32_t seq, std::uint32_t uid) {
    const std::string header = "From: p" + std::to_string(uid) + "@example.org\r\nMessage-ID: <" +
                               std::to_string(uid) + "@x>\r\nSubject: s\r\n\r\n";
    return "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid) +
           " FLAGS () BODY[HEADER] {" + std::to_string(header.size()) + "}\r\n" + header + ")\r\n";
}

// A scripted server over TLS with a test CA, and a store whose INBOX has UIDs up to 10.
class OnTheWire : public ::testing::Test {
  protected:
    OnTheWire() : ca_(wf::testing::make_test_ca(dir_.path() / "ca")) {
        ::setenv("SSL_CERT_FILE", ca_.ca_file().c_str(), 1);
        auto opened = storage::open_database(path_);
        if (!opened) throw std::runtime_error("cannot open the store");
        db_.emplace(std::move(opened).value());
        stored_.emplace(*db_);
        EXPECT_TRUE(storage::set_last_uid(*db_, stored_->account.id, "INBOX", 10));
    }
    void TearDown() override {
        if (server_)
            for (const auto& f : server_->failures()) ADD_FAILURE() << "server: " << f;
    }

    void serve(wf::testing::ScriptServer::Script script) {
        server_ = std::make_unique<wf::testing::ScriptServer>(
            wf::testing::ScriptServer::Mode::Tls, std::move(script), ca_.cert("server").string(),
            ca_.key("server").string());
    }
    std::optional<imap::ImapClient> connect() {
        ImapConfig config;
        config.host = "localhost";
        config.port = server_->port();
        config.security = Security::Tls;
        config.username = "user";
        auto session = imap::imap_connect_login(config, imap::Credentials::password("secret"));
        EXPECT_TRUE(session) << (session ? "" : session.error().display());
        if (!session) return std::nullopt;
        return std::move(session).value();
    }

    wf::testing::TempDir dir_;
    wf::testing::TestCa ca_;
    const std::filesystem::path path_ = dir_.path() / "wrenfold.db";
    std::optional<storage::Connection> db_;
    std::optional<wf::testing::StoredInbox> stored_;
    std::unique_ptr<wf::testing::ScriptServer> server_;
};

TEST_F(OnTheWire, AWindowCutOffKeepsItsRowsAndTheLastUidBelowAnythingNotYetIn) {
    // UIDs 11 to 410 wait on the server. The first connection answers 300 of them, newest
    // first, and drops: rows are written while the answers come, but 11 to 110 have not come,
    // so the stored last UID must stay where it was. The second answers all, oldest first.
    constexpr char kFetch[] =
        "a2 UID FETCH 11:* (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])";
    std::atomic<int> connection{0};
    serve([&](wf::testing::Peer& p) {
        const bool cut = ++connection == 1;
        p.send("* OK ready\r\n");
        p.expect("a1 LOGIN \"user\" \"secret\"");
        p.send("a1 OK [CAPABILITY IMAP4rev1 UIDPLUS] Logged in\r\n");
        p.expect(kFetch);
        std::string answers;
        if (cut) {
            for (std::uint32_t uid = 410; uid > 110; --uid) answers += header_answer(uid - 10, uid);
            p.send(answers);
            p.close();
            return;
        }
        for (std::uint32_t uid = 11; uid <= 410; ++uid) answers += header_answer(uid - 10, uid);
        p.send(answers + "a2 OK done\r\n");
    });
    auto& db = db_;
    const wf::testing::StoredInbox& stored = *stored_;
    const auto& path = path_;
    auto step_once = [&]() -> HeaderStepResult {
        auto session = connect();
        if (!session) return {};
        HeaderStep step;
        step.database = path;
        step.account_id = stored.account.id;
        step.folder_id = stored.inbox.id;
        step.folder_path = "INBOX";
        step.exists = 400;
        auto last = storage::get_last_uid(*db, stored.account.id, "INBOX");
        EXPECT_TRUE(last);
        step.last_uid = last ? *last : 0;
        auto result = fetch_new_headers(*session, step);
        EXPECT_TRUE(result) << (result ? "" : result.error().display());
        return result ? std::move(result).value() : HeaderStepResult{};
    };
    auto stored_uids = [&] {
        auto n = storage::count_folder_uids(*db, stored.inbox.id);
        EXPECT_TRUE(n);
        return n ? *n : 0;
    };

    const HeaderStepResult cut = step_once();
    EXPECT_EQ(cut.inserted, 300u);
    EXPECT_EQ(stored_uids(), 300u);
    EXPECT_EQ(cut.highest, 10u);
    EXPECT_EQ(storage::get_last_uid(*db, stored.account.id, "INBOX").value(), 10u);

    const HeaderStepResult whole = step_once();
    EXPECT_EQ(whole.inserted, 100u);  // the rest; the 300 already stored are not stored again
    EXPECT_EQ(stored_uids(), 400u);
    EXPECT_EQ(storage::get_last_uid(*db, stored.account.id, "INBOX").value(), 410u);
}

TEST_F(OnTheWire, TheFirstBodiesAndTheUidSearchAreAskedForOnceWhileRowsAreWritten) {
    // They go out before the header step has ended; the steps after it take their answers
    // instead of asking again.
    serve([&](wf::testing::Peer& p) {
        p.send("* OK ready\r\n");
        for (int i = 0; i < 20; ++i) {
            const std::string line = p.read_line(std::chrono::seconds(5));
            if (p.closed()) return;
            const std::string tag = line.substr(0, line.find(' '));
            const std::string command = line.substr(tag.size() + 1);
            if (command.rfind("LOGIN", 0) == 0) {
                p.send(tag + " OK [CAPABILITY IMAP4rev1 UIDPLUS] Logged in\r\n");
            } else if (command.find("BODY.PEEK[HEADER]") != std::string::npos) {
                std::string answers;
                for (std::uint32_t uid = 11; uid <= 13; ++uid)
                    answers += header_answer(uid - 10, uid);
                p.send(answers + tag + " OK done\r\n");
            } else if (command == "UID FETCH 13,12 (UID BODY.PEEK[])") {
                std::string answers;
                for (std::uint32_t uid : {13u, 12u}) {
                    const std::string body = "From: p@example.org\r\nSubject: s\r\n\r\nbody " +
                                             std::to_string(uid) + "\r\n";
                    answers += "* " + std::to_string(uid - 10) + " FETCH (UID " +
                               std::to_string(uid) + " BODY[] {" + std::to_string(body.size()) +
                               "}\r\n" + body + ")\r\n";
                }
                p.send(answers + tag + " OK done\r\n");
            } else if (command == "UID SEARCH ALL") {
                p.send("* SEARCH 11 12 13\r\n" + tag + " OK done\r\n");
            } else {
                p.send(tag + " BAD not in this script\r\n");
            }
        }
    });
    auto& db = db_;
    const wf::testing::StoredInbox& stored = *stored_;
    auto session = connect();
    ASSERT_TRUE(session);

    MailSteps steps;
    steps.folder = FolderRef{path_, stored.account.id, stored.inbox.id, "INBOX"};
    steps.exists = 3;
    steps.last_uid = 10;
    steps.prefetch_body_count = 2;
    auto headers = sync_folder_mail(*session, steps);
    ASSERT_TRUE(headers) << headers.error().display();
    EXPECT_EQ(headers->inserted, 3u);

    std::vector<std::string> asked;
    for (const std::string& line : server_->received())
        asked.push_back(line.substr(line.find(' ') + 1));
    auto times = [&](const std::string& command) {
        return std::count(asked.begin(), asked.end(), command);
    };
    EXPECT_EQ(times("UID FETCH 13,12 (UID BODY.PEEK[])"), 1);
    EXPECT_EQ(times("UID SEARCH ALL"), 1);
    for (std::uint32_t uid = 11; uid <= 13; ++uid) {
        auto row = storage::get_email_by_uid(*db, stored.inbox.id, uid);
        ASSERT_TRUE(row && *row) << uid;
        EXPECT_EQ((*row)->body_fetched, uid != 11) << uid;
    }
}

}  // namespace
}  // namespace wf::core::sync
