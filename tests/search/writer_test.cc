// The writer service over a real store and index: handing over, the bounded queue and the
// pending record, the lock shared with another writer, stop, and the rebuild.
#include "search/writer.h"

#include <gtest/gtest.h>

#include <thread>

#include "search/detail/pending_log.h"
#include "search/index.h"
#include "search_fixtures.h"
#include "storage/repo_email.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/peers.h"
#include "support/temp_dir.h"

namespace wf::search {
namespace {

using namespace std::chrono_literals;
using testing::ids_of;
using testing::MailStore;
using testing::sorted;

WriterConfig config_of(const MailStore& s) {
    WriterConfig c;
    c.index_dir = s.index_dir;
    c.database_path = s.db_path;
    c.idle_close = 50ms;
    c.pending_retry = 50ms;
    return c;
}

// A writer that waits behind another process's lock for as long as a test needs, while a
// producer that finds no room waits only briefly: what is handed over meanwhile queues or is
// recorded, and nothing is applied until the lock is let go.
WriterConfig waiting_behind_a_lock(const MailStore& s) {
    WriterConfig c = config_of(s);
    c.handover_wait = 50ms;
    c.lock_wait = 20s;
    return c;
}

std::vector<Uuid> found(const MailStore& s, std::string_view text) {
    auto index = open_index_read_only(s.index_dir);
    if (!index) return {};
    auto hits = search_free_text(*index, text, 100000);
    return hits ? ids_of(*hits) : std::vector<Uuid>{};
}

std::uint64_t documents(const MailStore& s) {
    auto index = open_index_read_only(s.index_dir);
    return index ? index->document_count() : 0;
}

using wf::testing::eventually;

TEST(IndexWriter, HandedOverChangesAreCommitted) {
    MailStore s;
    auto w = IndexWriter::start(config_of(s));
    const Email a = s.make(0, "alpha", "x"), b = s.make(0, "alpha", "y"),
                c = s.make(1, "alpha", "z");
    w->index({a, b, c});
    ASSERT_TRUE(w->flush(10s));
    EXPECT_EQ(found(s, "alpha"), sorted({a.id, b.id, c.id}));

    Email changed = a;
    changed.subject = "beta";
    w->index({changed});
    w->remove({b.id});
    ASSERT_TRUE(w->flush(10s));
    EXPECT_EQ(found(s, "alpha"), sorted({c.id}));
    EXPECT_EQ(found(s, "beta"), sorted({a.id}));

    w->remove_account(s.account[1]);
    ASSERT_TRUE(w->flush(10s));
    EXPECT_EQ(found(s, "alpha"), sorted({}));
    EXPECT_EQ(documents(s), 1u);
    EXPECT_GE(w->stats().commits, 1u);
    EXPECT_EQ(w->stats().recorded, 0u);
    w->stop();
}

TEST(IndexWriter, HeaderDocumentsAndFlagChangesAreCommitted) {
    MailStore s;
    auto w = IndexWriter::start(config_of(s));
    Email a = s.add(0, "ledger one", ""), b = s.add(0, "ledger two", "");
    for (Email* e : {&a, &b}) {
        e->body_text.reset();
        e->body_fetched = false;
    }
    HeaderDocs docs;
    docs.add(a);
    docs.add(b);
    w->index_headers(std::move(docs));
    ASSERT_TRUE(w->flush(10s));
    EXPECT_EQ(found(s, "ledger"), sorted({a.id, b.id}));

    auto starred = [&] {
        auto index = open_index_read_only(s.index_dir);
        if (!index) return std::vector<Uuid>{};
        auto hits = search_advanced(*index, {.query = "ledger", .is_starred = true}, 10);
        return hits ? ids_of(*hits) : std::vector<Uuid>{};
    };
    // One has a document; the other was stored without one reaching the index, and is indexed
    // from the store instead, with the flags the store holds.
    Email c = s.add(0, "ledger three", "");
    c.flags.starred = true;
    ASSERT_TRUE(storage::update_email_flags_row(s.db(), c.id, c.flags));
    w->update_flags({{a.id, false, true}, {c.id, false, true}});
    ASSERT_TRUE(w->flush(10s));
    ASSERT_TRUE(eventually([&] { return w->stats().redone == 1; }));
    EXPECT_EQ(starred(), sorted({a.id, c.id}));
    EXPECT_EQ(found(s, "ledger"), sorted({a.id, b.id, c.id}));
    EXPECT_EQ(documents(s), 3u);
    w->stop();
}

TEST(IndexWriter, TheWriterLetsTheIndexGoWhenIdle) {
    MailStore s;
    auto w = IndexWriter::start(config_of(s));
    w->index({s.make(0, "alpha", "x")});
    ASSERT_TRUE(w->flush(10s));
    // Another process may write once the writer has been idle for idle_close.
    EXPECT_TRUE(eventually([&] { return open_index_writable(s.index_dir).ok(); }));
}

TEST(IndexWriter, ChangesThatFindNoRoomAreRecordedAndRedoneFromTheStore) {
    MailStore s;
    WriterConfig c = waiting_behind_a_lock(s);
    c.queue_capacity = 2;
    auto blocker = open_index_writable(s.index_dir);  // another process's writer
    ASSERT_TRUE(blocker);
    const Email gone = s.make(0, "word", "indexed once, then deleted from the store");
    ASSERT_TRUE(index_email(*blocker, gone));
    ASSERT_TRUE(commit_search_index(*blocker));

    wf::testing::LogCapture logs;
    auto w = IndexWriter::start(c);
    const Email e1 = s.add(0, "word", "one"), e2 = s.add(0, "word", "two");
    const Email e3 = s.add(0, "word", "three"), e4 = s.add(0, "word", "four");
    w->index({e1});  // taken at once; the writer then waits for the lock
    ASSERT_TRUE(eventually([&] { return w->stats().queued == 0; }));
    w->index({e2, e3});  // fills the queue
    EXPECT_EQ(w->stats().queued, 2u);
    w->index({e4});        // no room within handover_wait
    w->remove({gone.id});  // no room either
    EXPECT_EQ(w->stats().recorded, 2u);
    EXPECT_EQ(logs.count("Search index: 1 changes recorded to be redone later (the writer's queue "
                         "is full)"),
              2u);
    auto pending = detail::read_pending(pending_file_of(s.index_dir));
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->changes.size(), 2u);

    blocker = Err{SearchError::index("released")};
    ASSERT_TRUE(w->flush(20s));
    ASSERT_TRUE(eventually([&] { return w->stats().redone == 2; }));
    EXPECT_EQ(found(s, "word"), sorted({e1.id, e2.id, e3.id, e4.id}));
    EXPECT_FALSE(detail::has_pending(pending_file_of(s.index_dir)));
}

TEST(IndexWriter, LongMailsWaitingFillTheQueueByTheirSize) {
    MailStore s;
    WriterConfig c = waiting_behind_a_lock(s);
    c.queue_bytes = 64 << 10;
    auto blocker = open_index_writable(s.index_dir);
    ASSERT_TRUE(blocker);
    auto w = IndexWriter::start(c);
    const std::string long_body(40 << 10, 'x');
    const Email e1 = s.add(0, "long", "one"), e2 = s.add(0, "long", long_body);
    const Email e3 = s.add(0, "long", long_body);
    w->index({e1});  // taken at once; the writer then waits for the lock
    ASSERT_TRUE(eventually([&] { return w->stats().queued == 0; }));
    w->index({e2});  // fits
    w->index({e3});  // two of them would pass the size, though the count has room
    EXPECT_EQ(w->stats().queued, 1u);
    EXPECT_EQ(w->stats().recorded, 1u);
    blocker = Err{SearchError::index("released")};
    ASSERT_TRUE(w->flush(20s));
    ASSERT_TRUE(eventually([&] { return w->stats().redone == 1; }));
    EXPECT_EQ(found(s, "long"), sorted({e1.id, e2.id, e3.id}));
}

// The changes the writer took and has not yet applied keep their room: a writer that falls behind
// holds its turn and a full queue beside it no longer, only the queue's bound.
TEST(IndexWriter, TheTurnInHandKeepsItsRoomUntilApplied) {
    MailStore s;
    WriterConfig c = waiting_behind_a_lock(s);
    c.queue_capacity = 2;
    auto blocker = open_index_writable(s.index_dir);
    ASSERT_TRUE(blocker);
    auto w = IndexWriter::start(c);
    const Email e1 = s.add(0, "held", "one"), e2 = s.add(0, "held", "two");
    const Email e3 = s.add(0, "held", "three"), e4 = s.add(0, "held", "four");
    w->index({e1, e2});  // taken at once; the writer then waits for the lock
    ASSERT_TRUE(eventually([&] { return w->stats().queued == 0; }));
    w->index({e3});  // the queue is empty: it fits alone
    w->index({e4});  // the two in hand and the one queued leave no room
    EXPECT_EQ(w->stats().queued, 1u);
    EXPECT_EQ(w->stats().recorded, 1u);
    blocker = Err{SearchError::index("released")};
    ASSERT_TRUE(w->flush(20s));
    ASSERT_TRUE(eventually([&] { return w->stats().redone == 1; }));
    EXPECT_EQ(found(s, "held"), sorted({e1.id, e2.id, e3.id, e4.id}));
}

TEST(IndexWriter, AnotherWritersLockHeldTooLongRecordsTheTurn) {
    MailStore s;
    WriterConfig c = config_of(s);
    c.lock_wait = 200ms;
    auto blocker = open_index_writable(s.index_dir);
    ASSERT_TRUE(blocker);
    auto w = IndexWriter::start(c);
    const Email e = s.add(0, "waiting", "x");
    w->index({e});
    ASSERT_TRUE(w->flush(10s));  // settled: recorded, not committed
    EXPECT_EQ(w->stats().recorded, 1u);
    EXPECT_EQ(found(s, "waiting"), sorted({}));
    blocker = Err{SearchError::index("released")};
    ASSERT_TRUE(eventually([&] { return found(s, "waiting") == sorted({e.id}); }));
}

// Neither waits on the other's lock: what meets it is recorded, and the writer that holds the
// index, or the next to get it, takes it in from the store.
TEST(IndexWriter, TwoWritersOnOneIndexBothGetTheirChangesIn) {
    MailStore s;
    WriterConfig c = config_of(s);
    c.idle_close = 5ms;
    auto one = IndexWriter::start(c);
    auto two = IndexWriter::start(c);  // as wrenfold-cli beside the window
    std::vector<Uuid> ids;
    for (int i = 0; i < 20; ++i) {
        const Email e = s.add(i % 2, "shared", std::to_string(i));
        ids.push_back(e.id);
        (i % 2 ? one : two)->index({e});
        // The two writers' batches interleave in real time, as two programs' do.
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(one->flush(20s));
    ASSERT_TRUE(two->flush(20s));
    EXPECT_TRUE(eventually([&] { return found(s, "shared") == sorted(ids); }));
    EXPECT_TRUE(eventually([&] { return !index_may_lack_changes(s.index_dir); }));
}

// A writer in use holds the index for as long as it has work; one beside it (wrenfold-cli) that
// finds it held records its change at once and ends, and the holder takes the change in.
TEST(IndexWriter, AWriterBesideTheHolderOfTheIndexRecordsAtOnceAndTheHolderTakesItIn) {
    MailStore s;
    WriterConfig held = config_of(s);
    held.idle_close = 60s;  // a window in use
    auto window = IndexWriter::start(held);
    const Email first = s.add(0, "meeting", "the window's own");
    window->index({first});
    ASSERT_TRUE(window->flush(10s));
    ASSERT_TRUE(open_index_writable(s.index_dir).error().is_writer_locked());

    Email starred = s.add(1, "meeting", "starred from the command line");
    starred.flags.starred = true;
    ASSERT_TRUE(storage::update_email_flags_row(s.db(), starred.id, starred.flags));
    auto beside = IndexWriter::start(
        WriterConfig{.index_dir = s.index_dir, .database_path = s.db_path});  // its defaults
    const auto started = std::chrono::steady_clock::now();
    beside->update_flags({{starred.id, false, true}});
    ASSERT_TRUE(beside->flush(10s));
    beside->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_EQ(beside->stats().recorded, 1u);

    auto starred_ones = [&] {
        auto index = open_index_read_only(s.index_dir);
        if (!index) return std::vector<Uuid>{};
        auto hits = search_advanced(*index, {.query = "meeting", .is_starred = true}, 10);
        return hits ? ids_of(*hits) : std::vector<Uuid>{};
    };
    EXPECT_TRUE(eventually([&] { return starred_ones() == sorted({starred.id}); }));
    EXPECT_EQ(found(s, "meeting"), sorted({first.id, starred.id}));
    EXPECT_TRUE(eventually([&] { return !index_may_lack_changes(s.index_dir); }));
    window->stop();
}

// The index and the files beside it on a disk that fills up: the changes handed over meanwhile
// can be neither committed nor recorded. Searches say the index may lack changes, and once the
// disk has room again every change is in the index without anyone asking for a rebuild: the
// changes themselves are redone, or, when more were kept than the writer keeps, the index is
// rebuilt from the store.
TEST(IndexWriter, ChangesHandedOverWhileTheDiskIsFullAreTakenInOnceItHasRoom) {
    WF_NEEDS(testing::SmallDisk::missing());
    const struct {
        const char* what;
        std::size_t most_held;
        std::uint64_t rebuilds;
    } cases[] = {
        {"each change redone", 1000, 0},
        {"too many changes kept: a rebuild", 5, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MailStore s;
        testing::SmallDisk disk(s.dir.path() / "small", 4 << 20);
        WriterConfig config = config_of(s);
        config.index_dir = disk.path() / "search_index";
        config.most_held_changes = c.most_held;
        auto w = shared_index_writer(config);
        struct StopsFirst {
            ~StopsFirst() { stop_shared_index_writer(); }  // before the disk goes
        } stops_first;
        auto find = [&](const SearchFilters& filters) {
            auto index = open_index_read_only(config.index_dir);
            if (!index) return std::vector<Uuid>{};
            auto hits = search_advanced(*index, filters, 1000);
            return hits ? ids_of(*hits) : std::vector<Uuid>{};
        };
        const Email kept = s.add(0, "sample", "indexed before the disk filled");
        Email flagged = s.add(0, "sample", "starred while the disk is full");
        const Email deleted = s.add(1, "sample", "deleted while the disk is full");
        w->index({kept, flagged, deleted});
        ASSERT_TRUE(w->flush(10s));
        ASSERT_EQ(find({.query = "sample"}), sorted({kept.id, flagged.id, deleted.id}));
        EXPECT_FALSE(index_may_lack_changes(config.index_dir));

        disk.fill();
        std::vector<Uuid> sampled{kept.id, flagged.id};
        for (int i = 0; i < 40; ++i) {
            Email e = s.add(i % 2, "sample", "stored while the disk is full " + std::to_string(i));
            sampled.push_back(e.id);
            if (i % 4 == 0) {
                HeaderDocs docs;
                docs.add(e);
                w->index_headers(std::move(docs));
            } else {
                w->index({e});
            }
        }
        flagged.flags.starred = true;
        ASSERT_TRUE(storage::update_email_flags_row(s.db(), flagged.id, flagged.flags));
        w->update_flags({{flagged.id, false, true}});
        s.remove_from_store(deleted.id);
        w->remove({deleted.id});
        ASSERT_TRUE(w->flush(10s));
        // Tries to write meanwhile find no room either: a real span for the writer's retries.
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(index_may_lack_changes(config.index_dir));
        EXPECT_EQ(find({.query = "sample"}), sorted({kept.id, flagged.id, deleted.id}));

        disk.make_room();
        EXPECT_TRUE(eventually([&] { return find({.query = "sample"}) == sorted(sampled); }, 30s));
        EXPECT_EQ(find({.query = "sample", .is_starred = true}), sorted({flagged.id}));
        EXPECT_TRUE(eventually([&] { return !index_may_lack_changes(config.index_dir); }));
        EXPECT_TRUE(eventually([&] { return w->stats().rebuilds == c.rebuilds; }));
    }
}

TEST(IndexWriter, StopCommitsWhatIsQueuedAndLaterChangesWaitForTheNextWriter) {
    MailStore s;
    auto w = IndexWriter::start(config_of(s));
    std::vector<Uuid> ids;
    for (int i = 0; i < 5; ++i) {
        const Email e = s.make(0, "queued", std::to_string(i));
        ids.push_back(e.id);
        w->index({e});
    }
    const auto started = std::chrono::steady_clock::now();
    w->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(found(s, "queued"), sorted(ids));

    const Email late = s.add(0, "late", "x");
    w->index({late});
    EXPECT_EQ(w->stats().recorded, 1u);
    EXPECT_EQ(found(s, "late"), sorted({}));
    auto again = w->reindex();
    ASSERT_FALSE(again);
    EXPECT_EQ(display_reindex_error(again.error()), "index error: the index writer stopped");

    auto next = IndexWriter::start(config_of(s));
    ASSERT_TRUE(eventually([&] { return found(s, "late") == sorted({late.id}); }));
}

TEST(IndexWriter, ReindexReadsEveryStoredEmailByPages) {
    for (int count : {0, 1, 499, 500, 1000, 1234}) {
        SCOPED_TRACE(count);
        MailStore s;
        {
            auto tx = storage::Transaction::begin(s.db());
            for (int i = 0; i < count; ++i) {
                // Many share a date: the page key must still step over them one by one.
                const std::string date =
                    "2024-03-" + std::string(i % 3 ? "05" : "06") + "T10:00:00Z";
                s.add(i % 2, "page", std::to_string(i), date.c_str());
            }
            ASSERT_TRUE(tx->commit());
        }
        testing::index_all(s.index_dir, {s.make(0, "stale", "not in the store")});
        auto w = IndexWriter::start(config_of(s));
        auto n = w->reindex();
        ASSERT_TRUE(n) << display_reindex_error(n.error());
        EXPECT_EQ(*n, static_cast<std::uint32_t>(count));
        EXPECT_EQ(documents(s), static_cast<std::uint64_t>(count));
        EXPECT_EQ(found(s, "stale"), sorted({}));
        auto again = w->reindex();
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, static_cast<std::uint32_t>(count));
        EXPECT_EQ(documents(s), static_cast<std::uint64_t>(count));
        EXPECT_FALSE(std::filesystem::exists(rebuild_marker_of(s.index_dir)));
    }
}

TEST(IndexWriter, ReindexTakesRowsStoredFromTheirHeadersAlone) {
    MailStore s;
    Email header_only = s.make(0, "ledger quokka", "");
    header_only.body_text.reset();
    header_only.body_fetched = false;
    header_only.flags.seen = false;
    header_only.bodystructure = std::string(kAnnouncedAttachments);
    s.add(header_only);
    const Email whole = s.add(1, "ledger wombat", "zebracorn");
    auto w = IndexWriter::start(config_of(s));
    auto n = w->reindex();
    ASSERT_TRUE(n) << display_reindex_error(n.error());
    EXPECT_EQ(*n, 2u);
    EXPECT_EQ(found(s, "ledger"), sorted({header_only.id, whole.id}));
    EXPECT_EQ(found(s, "zebracorn"), sorted({whole.id}));
    auto index = open_index_read_only(s.index_dir);
    ASSERT_TRUE(index);
    auto flagged =
        search_advanced(*index, {.query = "ledger", .has_attachment = true, .is_unread = true}, 10);
    ASSERT_TRUE(flagged);
    EXPECT_EQ(ids_of(*flagged), sorted({header_only.id}));
}

TEST(IndexWriter, ReindexCountsRowsItCannotReadAndLogsItsProgress) {
    MailStore s;
    s.add(0, "fine", "x");
    const Email broken = s.add(0, "broken", "y");
    ASSERT_TRUE(storage::execute(s.db(), "UPDATE emails SET flags = 'not json' WHERE id = ?1",
                                 {broken.id}));
    wf::testing::LogCapture logs;
    auto w = IndexWriter::start(config_of(s));
    auto n = w->reindex();
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 2u);
    EXPECT_EQ(documents(s), 1u);
    EXPECT_EQ(logs.count("Search index rebuild started"), 1u);
    EXPECT_EQ(logs.count("Search index rebuild skipped 1 rows that did not read"), 1u);
    EXPECT_EQ(logs.count("Search index rebuild finished: 2 e-mails read in "), 1u);
}

TEST(IndexWriter, ReindexFailsWithTheStoresText) {
    MailStore s;
    WriterConfig c = config_of(s);
    c.database_path = s.dir.path() / "no such folder" / "wrenfold.db";
    auto w = IndexWriter::start(c);
    auto n = w->reindex();
    ASSERT_FALSE(n);
    EXPECT_TRUE(display_reindex_error(n.error()).starts_with("database error: "))
        << display_reindex_error(n.error());
}

TEST(IndexWriter, ChangesHandedOverDuringAReindexAreApplied) {
    MailStore s;
    {
        auto tx = storage::Transaction::begin(s.db());
        for (int i = 0; i < 3000; ++i) s.add(0, "bulk", std::to_string(i));
        ASSERT_TRUE(tx->commit());
    }
    const Email deleted = s.stored[10];
    auto w = IndexWriter::start(config_of(s));
    std::thread rebuild([&] { EXPECT_TRUE(w->reindex()); });
    ASSERT_TRUE(
        eventually([&] { return std::filesystem::exists(rebuild_marker_of(s.index_dir)); }));
    const Email fresh = s.make(1, "fresh", "handed over while the rebuild ran");
    w->index({fresh});
    s.remove_from_store(deleted.id);
    w->remove({deleted.id});
    rebuild.join();
    ASSERT_TRUE(w->flush(10s));
    EXPECT_EQ(found(s, "fresh"), sorted({fresh.id}));
    const auto bulk = found(s, "bulk");
    EXPECT_EQ(bulk.size(), 2999u);
    EXPECT_FALSE(std::binary_search(bulk.begin(), bulk.end(), deleted.id));
}

TEST(IndexWriter, ARebuildCommitsByItsTermBudgetNotOnlyAtItsEnd) {
    MailStore s;
    {
        auto tx = storage::Transaction::begin(s.db());
        for (int i = 0; i < 3000; ++i) s.add(0, "bulk", std::to_string(i));
        ASSERT_TRUE(tx->commit());
    }
    WriterConfig c = config_of(s);
    c.commit_terms = 300;  // a few dozen of these small mails
    auto w = IndexWriter::start(c);
    std::thread rebuild([&] { EXPECT_TRUE(w->reindex()); });
    ASSERT_TRUE(
        eventually([&] { return std::filesystem::exists(rebuild_marker_of(s.index_dir)); }));
    // A rebuild that held everything until its end (its memory growing with the store) shows
    // nothing, then everything.
    std::uint64_t midway = 0;
    eventually(
        [&] {
            if (!std::filesystem::exists(rebuild_marker_of(s.index_dir))) return true;
            const std::uint64_t n = documents(s);
            if (n > 0 && n < 3000) midway = n;
            return midway != 0;
        },
        60s);
    rebuild.join();
    EXPECT_GT(midway, 0u);
    EXPECT_EQ(documents(s), 3000u);
}

TEST(IndexWriter, ARebuildThatDidNotFinishStartsAgain) {
    MailStore s;
    for (int i = 0; i < 50; ++i) s.add(0, "kept", std::to_string(i));
    testing::index_all(s.index_dir, {s.stored[0]});  // as far as the killed rebuild got
    wf::testing::write_file(rebuild_marker_of(s.index_dir), "");
    wf::testing::LogCapture logs;
    auto w = IndexWriter::start(config_of(s));
    ASSERT_TRUE(eventually([&] { return w->stats().rebuilds == 1; }));
    EXPECT_EQ(documents(s), 50u);
    EXPECT_FALSE(std::filesystem::exists(rebuild_marker_of(s.index_dir)));
    EXPECT_EQ(logs.count("Search index rebuild did not finish in an earlier run; rebuilding again"),
              1u);
}

TEST(IndexWriter, AStopDuringARebuildLeavesItToTheNextWriter) {
    MailStore s;
    {
        auto tx = storage::Transaction::begin(s.db());
        for (int i = 0; i < 3000; ++i) s.add(0, "bulk", std::to_string(i));
        ASSERT_TRUE(tx->commit());
    }
    auto w = IndexWriter::start(config_of(s));
    std::thread rebuild([&] { (void)w->reindex(); });
    ASSERT_TRUE(
        eventually([&] { return std::filesystem::exists(rebuild_marker_of(s.index_dir)); }));
    const auto started = std::chrono::steady_clock::now();
    w->stop();
    rebuild.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_TRUE(open_index_read_only(s.index_dir));  // what was written opens
    ASSERT_TRUE(std::filesystem::exists(rebuild_marker_of(s.index_dir)));
    auto next = IndexWriter::start(config_of(s));
    ASSERT_TRUE(eventually([&] { return next->stats().rebuilds == 1; }, 60s));
    EXPECT_EQ(documents(s), 3000u);
}

TEST(IndexWriter, AnIndexEmptiedAtOpenIsFilledFromTheStore) {
    MailStore s;
    for (int i = 0; i < 20; ++i) s.add(0, "stored", std::to_string(i));
    std::filesystem::create_directories(s.index_dir);
    wf::testing::write_file(s.index_dir / "iamglass", "not an index of ours");
    auto w = IndexWriter::start(config_of(s));
    w->index({s.stored[0]});  // the first write opens the index
    ASSERT_TRUE(eventually([&] { return w->stats().rebuilds == 1; }));
    EXPECT_EQ(documents(s), 20u);
}

TEST(IndexWriter, TheSharedWriterIsOnePerIndexDirectory) {
    MailStore s, other;
    auto a = shared_index_writer(config_of(s));
    EXPECT_EQ(shared_index_writer(config_of(s)), a);
    a->index({s.make(0, "first", "x")});
    auto b = shared_index_writer(config_of(other));
    EXPECT_NE(b, a);
    EXPECT_EQ(found(s, "first").size(), 1u);  // the replaced writer committed on its way out
    stop_shared_index_writer();
    b->index({other.add(0, "after", "x")});
    EXPECT_EQ(b->stats().recorded, 1u);
}

TEST(PendingLog, RecordsSurviveConcurrentWritersAndAPartialDrop) {
    wf::testing::TempDir dir;
    const auto file = dir.path() / "search_index.pending";
    EXPECT_FALSE(detail::has_pending(file));
    ASSERT_TRUE(detail::read_pending(file));
    EXPECT_TRUE(detail::read_pending(file)->changes.empty());

    using detail::PendingChange;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                const PendingChange c[] = {{PendingChange::Kind::Email, Uuid::random_v4()},
                                           {PendingChange::Kind::Account, Uuid::random_v4()}};
                EXPECT_TRUE(detail::append_pending(file, c));
            }
        });
    }
    for (auto& t : writers) t.join();
    auto first = detail::read_pending(file);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->changes.size(), 400u);

    const PendingChange later[] = {{PendingChange::Kind::Email, Uuid::random_v4()}};
    ASSERT_TRUE(detail::append_pending(file, later));
    ASSERT_TRUE(detail::drop_pending(file, first->bytes));
    auto rest = detail::read_pending(file);
    ASSERT_TRUE(rest);
    ASSERT_EQ(rest->changes.size(), 1u);
    EXPECT_EQ(rest->changes[0], later[0]);

    // A line cut short by a crash, and lines of no use, are passed over.
    wf::testing::write_file(file, "email 6f9619ff-8b86\nbogus line\naccount not-a-uuid\nemail ");
    ASSERT_TRUE(detail::append_pending(file, later));
    rest = detail::read_pending(file);
    ASSERT_TRUE(rest);
    ASSERT_EQ(rest->changes.size(), 1u);
    EXPECT_EQ(rest->changes[0], later[0]);
}

}  // namespace
}  // namespace wf::search
