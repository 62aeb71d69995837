// The folder pass on generated folders of a private Dovecot, each figure next to its floor
// measured in the same run:
//   (a) first sync of a --count folder (the newest 2000 headers, the bodies of the newest 50):
//       the background folder pass beside its floor, which counts the schema: a minimal client
//       sending the same commands on one logged-in session plus bare inserts of the rows the pass
//       stored (one prepared INSERT, 200 rows per transaction) into the emails table, with its
//       indexes, of a copy of the database the pass started from (goal <= 1.15); beside it, for
//       where the time goes, the same inserts into a scratch table of the same columns without
//       an index;
//   (b) catch-up of --count new headers above 2000 stored ones, the same kind of floor (goal
//       <= 0.8: fetching, parsing and writing overlap);
//   (c) a full offline copy of the --count folder (every header, then every body) composed
//       from the pass's own steps, beside mbsync copying the same folder to a Maildir;
//   (d) peak memory (VmHWM) of a child process catching up --rss-count new messages;
//   (e) while (c) runs, the latency of list_emails and star_emails through the dispatcher, on the
//       commands' own connections of the same database file.
//
//   sync_folder_sync_bench [--count N] [--runs R] [--copy-runs R] [--copy-chunk C]
//                          [--rss-count M] [--only abcd] [--no-index] [--smoke]
// --smoke: 300 new messages, one run of each, mbsync where it is installed.
//
// The passes of (a), (b) and (d) feed a search index of their own as the engine does (every
// stored message gets a document, on the index writer's thread); (a) and (b) also say how long
// the index took to commit after the pass ended, and (d)'s peak includes the index. --no-index
// leaves the index out, for the pass alone.
//
// --runs counts the runs of (a) and (b), --copy-runs those of (c) with (e) (default 1: the copy
// is the long one), --only picks the figures, --rss-count 0 leaves (d) out. Needs root (Dovecot's
// login processes), dovecot-imapd and, for (c), mbsync (package isync); run from the release build.
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch.h"
#include "core/paths.h"
#include "core/runtime/runtime.h"
#include "core/sync/account_pass.h"
#include "core/sync/connection_pool.h"
#include "core/sync/folder_pass.h"
#include "core/sync/folder_steps.h"
#include "core/sync/headers.h"
#include "imap/client.h"
#include "search/writer.h"
#include "storage/checkpointer.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "storage/repo_sync_state.h"
#include "storage/shared_connection.h"
#include "support/bare_rows.h"
#include "support/child_process.h"
#include "support/dovecot.h"
#include "support/latency.h"
#include "support/must.h"
#include "support/process.h"
#include "support/raw_imap.h"
#include "support/smoke.h"
#include "support/temp_dir.h"

using namespace std::chrono;
namespace fs = std::filesystem;
namespace engine = wf::core::sync;
using wf::bench::die;
using wf::bench::median;
using wf::bench::ms_since;
using wf::bench::must;

namespace {

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "alice-password";
constexpr std::uint32_t kStoredBefore = 2000;     // (b), (d): rows stored before the new mail
constexpr std::size_t kRowsPerTransaction = 200;  // the floor's bare inserts
constexpr std::size_t kBatchSize = 10;            // sync_batch_size, the default
constexpr std::size_t kPrefetchCount = 50;        // prefetch_body_count, the default
constexpr seconds kChildLimit{600};
constexpr const char* kHeaderItems = "(UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])";
// Ours against the indexed floor (fetch + bare inserts into the emails table with its indexes).
constexpr double kFirstSyncGoal = 1.15;
constexpr double kCatchUpGoal = 0.8;

// Processor time of every thread of this process so far.
double cpu_ms() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

std::string ratio_line(double ours, double floor, double goal) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "ratio %5.2f  goal <= %.2f  %s", ours / floor, goal,
                  ours / floor <= goal ? "met" : "MISSED");
    return buf;
}

wf::ImapConfig imap_config(std::uint16_t port) {
    return wf::ImapConfig{"localhost", port, wf::Security::Tls, kUser, false};
}

wf::imap::Credentials credentials() {
    return wf::imap::Credentials::password(kPassword);
}

// `to` is replaced only once no log copy of the last run is asked for or running: the
// checkpointer opens the file by its name, and meeting the new file beside the old run's log, it
// would copy that log into it. The log goes first and comes last for the same reason. The idle
// connections the last run handed back to the old file are closed first, here, as a program
// replacing its store would: left in the pool, each would be pushed out and closed inside a
// later pass (7-20 ms each, measured on the pass's thread), which a program keeping its file
// never pays.
void copy_database(const fs::path& from, const fs::path& to) {
    if (!wf::storage::wait_for_background_checkpoints(std::chrono::seconds(10)))
        die("the log copies of the last run did not end");
    wf::storage::close_idle_connections(to);
    std::error_code ignored;
    for (const char* suffix : {"-wal", "-shm", ""}) fs::remove(to.string() + suffix, ignored);
    for (const char* suffix : {"", "-shm", "-wal"})
        if (fs::exists(from.string() + suffix))
            fs::copy_file(from.string() + suffix, to.string() + suffix);
}

wf::Folder stored_folder(const fs::path& database, const wf::Uuid& account_id,
                         const std::string& path) {
    auto db = must(wf::storage::open_database(database), "open");
    for (wf::Folder& f : must(wf::storage::list_account_folders(db, account_id), "folders"))
        if (f.path == path) return f;
    die("no folder row for " + path);
}

// ---- the floor client ------------------------------------------------------------------------

// One logged-in session of the minimal client; each command waits for its tagged OK.
class FloorSession {
  public:
    FloorSession(std::uint16_t port, const std::string& ca) : raw_(port, ca) {
        command(std::string("LOGIN ") + kUser + " " + kPassword);
    }
    ~FloorSession() { command("LOGOUT"); }

    std::size_t command(const std::string& text) {
        const std::string tag = "W" + std::to_string(++tag_);
        raw_.send(tag + " " + text);
        return raw_.read_until(tag + " OK ");
    }

  private:
    wf::bench::RawClient raw_;
    int tag_ = 0;
};

// What a folder pass sends after taking its session, in its order, grouped as its steps.
struct PassCommands {
    std::vector<std::string> select;      // SELECT (CONDSTORE), SEARCH UNSEEN
    std::vector<std::string> headers;     // the header windows, or everything above the last UID
    std::vector<std::string> bodies;      // the prefetch chunks
    std::vector<std::string> structures;  // of the new rows whose header announces attachments
    std::vector<std::string> expunge;     // UID SEARCH ALL
    std::vector<std::string> flags;  // every flag, or the changes since the stored mod-sequence
};

// As folder_sync_pass builds them for a folder of `exists` messages, `last_uid` stored (0: a
// first sync), the prefetched UIDs newest first, and the stored mod-sequence (0: none).
PassCommands pass_commands(const std::string& path, std::uint32_t exists, std::uint32_t last_uid,
                           const std::vector<std::uint32_t>& prefetched,
                           const std::vector<std::uint32_t>& announced, std::int64_t modseq) {
    PassCommands c;
    c.select = {"SELECT \"" + path + "\" (CONDSTORE)", "SEARCH UNSEEN"};
    if (last_uid != 0) {
        c.headers.push_back("UID FETCH " + std::to_string(last_uid + 1) + ":* " + kHeaderItems);
    } else {
        std::uint32_t start = 1;
        if (exists > engine::kFirstSyncLimit) start = exists - (engine::kFirstSyncLimit - 1);
        for (std::uint32_t s = start; s <= exists; s += engine::kHeaderWindow)
            c.headers.push_back("FETCH " + std::to_string(s) + ":" +
                                std::to_string(std::min(exists, s + engine::kHeaderWindow - 1)) +
                                " " + kHeaderItems);
    }
    for (std::size_t b = 0; b < prefetched.size(); b += kBatchSize) {
        std::string set;
        for (std::size_t i = b; i < std::min(prefetched.size(), b + kBatchSize); ++i)
            set += (set.empty() ? "" : ",") + std::to_string(prefetched[i]);
        c.bodies.push_back("UID FETCH " + set + " (UID BODY.PEEK[])");
    }
    if (!announced.empty()) {
        std::string set;
        for (std::uint32_t uid : announced) set += (set.empty() ? "" : ",") + std::to_string(uid);
        c.structures.push_back("UID FETCH " + set + " (UID BODYSTRUCTURE)");
    }
    c.expunge = {"UID SEARCH ALL"};
    // A first sync's rows all took their flags from its header fetch: it asks for none.
    if (last_uid != 0)
        c.flags = {modseq == 0
                       ? std::string("UID FETCH 1:* (UID FLAGS)")
                       : "UID FETCH 1:* (FLAGS) (CHANGEDSINCE " + std::to_string(modseq) + ")"};
    return c;
}

struct FloorFetch {
    double ms = 0;  // every command
    double select = 0, headers = 0, bodies = 0, structures = 0, expunge = 0, flags = 0;
    std::size_t bytes = 0;
};

// The commands on a session logged in beforehand; only the commands are timed.
FloorFetch floor_fetch(std::uint16_t port, const std::string& ca, const PassCommands& c) {
    FloorFetch f;
    FloorSession s(port, ca);
    ::alarm(300);  // the minimal client has no time limits of its own
    auto group = [&](const std::vector<std::string>& cmds, double& into) {
        const auto t0 = steady_clock::now();
        for (const std::string& cmd : cmds) f.bytes += s.command(cmd);
        into = ms_since(t0);
        f.ms += into;
    };
    group(c.select, f.select);
    group(c.headers, f.headers);
    group(c.bodies, f.bodies);
    group(c.structures, f.structures);
    group(c.expunge, f.expunge);
    group(c.flags, f.flags);
    ::alarm(0);
    return f;
}

// Dovecot reads the new files, indexes them and caches their headers before anything is timed.
void warm_folder(std::uint16_t port, const std::string& ca, const std::string& path) {
    FloorSession s(port, ca);
    ::alarm(600);
    s.command("SELECT \"" + path + "\" (CONDSTORE)");
    s.command(std::string("FETCH 1:* ") + kHeaderItems);
    s.command("FETCH 1:* (BODY.PEEK[])");
    ::alarm(0);
}

// The folder's message count as the engine's SELECT reads it.
std::uint32_t server_exists(std::uint16_t port, const std::string& path) {
    auto session = must(wf::imap::imap_connect_login(imap_config(port), credentials()), "login");
    auto selected = must(wf::imap::select_folder(session, path), "SELECT");
    (void)wf::imap::imap_logout(session);
    return selected.exists;
}

// The rows above `above` whose header announced attachments and which kept the announcement
// without a body: those whose structure the pass asked for (every multipart/mixed of the
// generated corpus carries a file, so none lost it).
std::vector<std::uint32_t> announced_uids(const fs::path& database, const wf::Uuid& folder_id,
                                          std::uint32_t above) {
    auto db = must(wf::storage::open_database(database), "open");
    auto stored = must(wf::storage::list_folder_uids(db, folder_id), "uids");
    std::erase_if(stored, [&](std::uint32_t uid) { return uid <= above; });
    std::vector<std::uint32_t> out;
    for (const auto& [id, uid] :
         must(wf::storage::list_announced_attachments(db, folder_id, stored), "announced"))
        out.push_back(uid);
    return out;
}

// The newest UIDs stored above `above`, newest first: those the pass prefetched.
std::vector<std::uint32_t> newest_uids(const fs::path& database, const wf::Uuid& folder_id,
                                       std::uint32_t above, std::size_t count) {
    auto db = must(wf::storage::open_database(database), "open");
    const auto stored = must(wf::storage::list_folder_uids(db, folder_id), "uids");
    std::vector<std::uint32_t> out;
    for (auto it = stored.rbegin(); it != stored.rend() && *it > above && out.size() < count; ++it)
        out.push_back(*it);
    return out;
}

struct FloorInsert {
    double bare = 0;     // into a table of the same columns without an index
    double indexed = 0;  // into the emails table of a copy of the database before the pass
};

// Bare inserts of the rows the pass stored above `above`, into a scratch file beside them and
// into a copy of `before`, the database the pass started from.
FloorInsert floor_insert(const fs::path& database, const fs::path& before,
                         const wf::Uuid& folder_id, std::uint32_t above, std::size_t& rows) {
    wf::bench::BareRows bare;
    {
        auto db = must(wf::storage::open_database(database), "open");
        if (!bare.load(db.handle(),
                       "SELECT " + std::string(wf::storage::kEmailColumns) +
                           " FROM emails WHERE folder_id = ?1 AND imap_uid > ?2",
                       {folder_id.to_string(), std::to_string(above)}))
            die("reading the stored rows");
    }
    rows = bare.size();
    FloorInsert out;
    out.bare = bare.insert_timed(database.parent_path() / "scratch.db",
                                 std::string(wf::storage::kEmailColumns), kRowsPerTransaction,
                                 wf::bench::BareRows::page_size_of(database));
    const fs::path copy = database.parent_path() / "indexed.db";
    copy_database(before, copy);
    out.indexed = bare.insert_timed_into(copy, "emails", std::string(wf::storage::kEmailColumns),
                                         kRowsPerTransaction);
    if (out.bare < 0 || out.indexed < 0) die("bare insert");
    return out;
}

// ---- the engine's pass -------------------------------------------------------------------------

struct PassRun {
    double ms = 0;
    double cpu = 0;  // processor time of the pass's threads meanwhile
    std::uint32_t fetched = 0;
    double index_after_ms = 0;  // the index's commit of the pass's documents, after the pass
};

// Set by --no-index (and handed to the child through the environment): the passes hand nothing
// to a search index, as before every stored message had a document.
constexpr const char* kNoIndexVariable = "WF_BENCH_NO_INDEX";
bool with_index() {
    const char* v = std::getenv(kNoIndexVariable);
    return !v || std::string(v) != "1";
}

// The search index beside the database, fed by the pass as the engine's feed does: its own
// writer thread, emptied before each pass.
class PassIndex final : public engine::IndexFeed {
  public:
    explicit PassIndex(const fs::path& database) {
        const fs::path dir = database.parent_path() / "search_index";
        std::error_code ignored;
        fs::remove_all(dir, ignored);
        fs::remove(wf::search::pending_file_of(dir), ignored);
        writer_ = wf::search::IndexWriter::start({dir, database});
    }
    ~PassIndex() override { writer_->stop(); }
    void index(std::vector<wf::Email> emails) override { writer_->index(std::move(emails)); }
    void index_headers(wf::search::HeaderDocs docs) override {
        writer_->index_headers(std::move(docs));
    }
    void update_flags(std::vector<wf::search::FlagUpdate> flags) override {
        writer_->update_flags(std::move(flags));
    }
    void remove(std::vector<wf::Uuid> ids) override { writer_->remove(std::move(ids)); }
    void flush() {
        if (!writer_->flush(minutes(10))) die("the search index did not catch up");
        if (writer_->stats().recorded != 0) die("the search index recorded changes for a redo");
    }

  private:
    std::shared_ptr<wf::search::IndexWriter> writer_;
};

// The background folder pass on a pool holding one logged-in session (a pass in a cycle takes
// a session the pool already has), header windows parsed on the Compute lane.
PassRun engine_pass(std::uint16_t port, const fs::path& database, const wf::Uuid& account_id,
                    const wf::Folder& folder) {
    std::optional<PassIndex> index;
    if (with_index()) index.emplace(database);
    engine::ImapConnectionPool pool(imap_config(port), credentials(), 1);
    bool condstore = false;
    {
        auto session = must(pool.take(), "login");
        condstore = engine::detect_capabilities(session).condstore;
        pool.give_back(std::move(session));
    }
    engine::FolderPassInputs in;
    in.database = database;
    in.account_id = account_id;
    in.folder = folder;
    in.sync_batch_size = kBatchSize;
    in.prefetch_body_count = kPrefetchCount;
    in.pool = &pool;
    in.condstore = condstore;
    in.run_elsewhere = engine::compute_lane_runner();
    if (index) in.index = &*index;
    const double cpu0 = cpu_ms();
    const auto t0 = steady_clock::now();
    auto out = must(engine::folder_sync_pass(in), "folder pass");
    PassRun r;
    r.ms = ms_since(t0);
    r.cpu = cpu_ms() - cpu0;
    r.fetched = out.fetched;
    if (index) {
        const auto ended = steady_clock::now();
        index->flush();
        r.index_after_ms = ms_since(ended);
    }
    return r;
}

// The same steps as folder_sync_pass, one after another, each timed.
struct PassSteps {
    double select = 0, headers = 0, bodies = 0, expunge = 0, flags = 0, local = 0;
};

PassSteps engine_steps(std::uint16_t port, const fs::path& database, const wf::Uuid& account_id,
                       const wf::Folder& folder) {
    engine::ImapConnectionPool pool(imap_config(port), credentials(), 1);
    auto session = must(pool.take(), "login");
    const bool condstore = engine::detect_capabilities(session).condstore;
    const std::string& path = folder.path;
    const engine::FolderRef ref{database, account_id, folder.id, path};
    PassSteps s;

    auto t0 = steady_clock::now();
    auto selected_or_not = must(engine::select_and_count(session, ref, condstore), "select");
    const auto* select_step = std::get_if<engine::FolderSelected>(&selected_or_not);
    if (!select_step) die("SELECT failed");
    const wf::imap::SelectedMailbox& selected = select_step->mailbox;
    const std::uint32_t last_uid = select_step->last_uid;
    s.select = ms_since(t0);

    t0 = steady_clock::now();
    engine::HeaderStep step;
    step.database = database;
    step.account_id = account_id;
    step.folder_id = folder.id;
    step.folder_path = path;
    step.exists = selected.exists;
    step.last_uid = last_uid;
    step.run_elsewhere = engine::compute_lane_runner();
    step.keep_newest = kPrefetchCount;
    engine::PrefetchStep prefetch;
    prefetch.folder = ref;
    prefetch.prefetch_count = kPrefetchCount;
    prefetch.chunk_size = kBatchSize;
    prefetch.pool = &pool;
    prefetch.run_elsewhere = engine::compute_lane_runner();
    // As the pass does: the first body request and the UID SEARCH go out while the header rows
    // are written, so the later steps mostly take answers already in.
    engine::EarlyRequests early;
    step.once_fetched = [&](wf::imap::ImapClient& c, std::span<const std::uint32_t> newest) {
        early.send(c, prefetch, newest);
    };
    auto headers = must(engine::fetch_new_headers(session, step), "headers");
    s.headers = ms_since(t0);

    t0 = steady_clock::now();
    std::optional<wf::storage::Connection> writer;
    must(engine::prefetch_bodies(session, prefetch, headers.records, &early,
                                 std::move(headers.writer), &writer),
         "prefetch");
    s.bodies = ms_since(t0);
    // As the pass does, closed on the Compute lane.
    auto closing = std::make_shared<std::optional<wf::storage::Connection>>(std::move(writer));
    step.run_elsewhere([closing] { closing->reset(); });

    t0 = steady_clock::now();
    must(
        engine::reconcile_expunged(session, ref, selected.exists, headers.highest, nullptr, &early),
        "expunge");
    s.expunge = ms_since(t0);

    t0 = steady_clock::now();
    must(engine::sync_flags(session, ref, selected.highest_modseq, headers.fresh_uids), "flags");
    s.flags = ms_since(t0);

    // On a borrowed connection, as the pass does: one opened here for the step would put its
    // opening and schema read (some 2-4 ms) into a step that pays neither.
    t0 = steady_clock::now();
    {
        auto db = must(engine::borrow_store(database), "borrow");
        must(wf::storage::update_folder_counts(db, wf::storage::folder_counts::Recount{folder.id}),
             "recount");
        if (headers.inserted > 0) must(engine::compute_thread_ids(db, headers.inserted), "threads");
    }
    s.local = ms_since(t0);
    pool.give_back(std::move(session));
    return s;
}

// The header fetches of a pass through the IMAP client alone (no parsing into records, no
// store): what the client costs beside the minimal one.
double client_header_fetch(std::uint16_t port, const std::string& path, std::uint32_t exists,
                           std::uint32_t last_uid) {
    auto session = must(wf::imap::imap_connect_login(imap_config(port), credentials()), "login");
    must(wf::imap::select_folder(session, path, engine::kSelectLimit, true), "SELECT");
    const auto t0 = steady_clock::now();
    std::size_t items = 0;
    if (last_uid != 0) {
        items += must(wf::imap::uid_fetch_headers(session, std::to_string(last_uid + 1) + ":*",
                                                  engine::kHeaderFetchLimit),
                      "headers")
                     .size();
    } else {
        std::uint32_t start = 1;
        if (exists > engine::kFirstSyncLimit) start = exists - (engine::kFirstSyncLimit - 1);
        for (std::uint32_t s = start; s <= exists; s += engine::kHeaderWindow)
            items += must(wf::imap::fetch_headers(
                              session,
                              std::to_string(s) + ":" +
                                  std::to_string(std::min(exists, s + engine::kHeaderWindow - 1)),
                              engine::kHeaderFetchLimit),
                          "headers")
                         .size();
    }
    const double ms = ms_since(t0);
    (void)wf::imap::imap_logout(session);
    if (items == 0) die("the client fetched no header");
    return ms;
}

// ---- (c) the full offline copy -------------------------------------------------------------

struct CopySteps {
    double ms = 0;
    double login = 0, select = 0, headers = 0, bodies = 0, logout = 0;
    std::size_t records = 0;
};

// Every header of the folder in windows of the first sync's size, each window parsed (on the
// Compute lane, with its look-ups, as the header step does) while the next one is on the wire and
// stored (in the header step's transactions) on a writer thread, in fetch order.
std::vector<engine::FetchedEmail> copy_headers(wf::imap::ImapClient& session,
                                               const engine::FolderRef& ref, std::uint32_t exists) {
    using Parsed = std::future<std::vector<engine::FetchedEmail>>;
    struct Queue {
        std::mutex mutex;  // guards windows and done
        std::condition_variable changed;
        std::deque<Parsed> windows;
        bool done = false;
    } q;
    std::vector<engine::FetchedEmail> all;
    std::string failure;
    std::jthread writer([&] {
        auto db = must(engine::open_sync_writer(ref.database), "open");
        engine::ThreadKeys threads;
        engine::TransactionSizer sizer;
        engine::KnownPeople people;
        std::uint32_t last = 0;
        for (;;) {
            Parsed parsed;
            {
                std::unique_lock lock(q.mutex);
                if (!q.changed.wait_for(lock, seconds(300),
                                        [&] { return !q.windows.empty() || q.done; }))
                    die("header window wait timed out");
                if (q.windows.empty()) return;
                parsed = std::move(q.windows.front());
                q.windows.pop_front();
            }
            q.changed.notify_all();
            if (parsed.wait_for(seconds(300)) != std::future_status::ready)
                die("header parsing timed out");
            auto records = parsed.get();
            std::stable_sort(records.begin(), records.end(),
                             [](const auto& a, const auto& b) { return a.uid < b.uid; });
            for (std::size_t b = 0; b < records.size();) {
                const std::size_t e = std::min(records.size(), b + sizer.rows());
                std::vector<engine::FetchedEmail> batch(
                    std::make_move_iterator(records.begin() + b),
                    std::make_move_iterator(records.begin() + e));
                const std::uint32_t top = std::max(last, batch.back().uid);
                wf::storage::give_way_to_waiting_writers();
                const auto began = steady_clock::now();
                std::size_t written = batch.size();
                must(engine::store_header_records(db, batch, ref.account_id, ref.folder_path, last,
                                                  top, &people, &threads, &written),
                     "store headers");
                // As the header step does: cut short for a command, the rest comes next.
                if (written == batch.size()) {
                    sizer.took(batch.size(), steady_clock::now() - began);
                    last = top;
                } else {
                    std::move(batch.begin() + static_cast<std::ptrdiff_t>(written), batch.end(),
                              records.begin() + static_cast<std::ptrdiff_t>(b + written));
                    batch.resize(written);
                    last = std::max(last, batch.back().uid);
                }
                b += written;
                for (auto& r : batch) all.push_back(std::move(r));
            }
        }
    });
    for (std::uint32_t s = 1; s <= exists; s += engine::kHeaderWindow) {
        const std::string range = std::to_string(s) + ":" +
                                  std::to_string(std::min(exists, s + engine::kHeaderWindow - 1));
        auto items = must(wf::imap::fetch_headers(session, range, engine::kHeaderFetchLimit),
                          "header window");
        Parsed parsed = std::async(std::launch::async, [&ref, items = std::move(items)] {
            std::uint32_t highest = 0;
            return engine::build_header_records(items, ref.account_id, ref.folder_id, 0, highest,
                                                engine::compute_lane_runner(), ref.database);
        });
        std::unique_lock lock(q.mutex);
        if (!q.changed.wait_for(lock, seconds(300), [&] { return q.windows.size() < 2; }))
            die("writer wait timed out");
        q.windows.push_back(std::move(parsed));
        q.changed.notify_all();
    }
    {
        std::lock_guard lock(q.mutex);
        q.done = true;
    }
    q.changed.notify_all();
    writer.join();
    return all;
}

CopySteps full_copy(std::uint16_t port, const fs::path& database, const wf::Uuid& account_id,
                    const wf::Folder& folder, std::size_t chunk) {
    CopySteps s;
    const auto start = steady_clock::now();
    auto t0 = start;
    auto session = must(wf::imap::imap_connect_login(imap_config(port), credentials()), "login");
    s.login = ms_since(t0);

    t0 = steady_clock::now();
    const engine::FolderRef ref{database, account_id, folder.id, folder.path};
    auto selected = must(wf::imap::select_folder(session, folder.path), "SELECT");
    {
        auto db = must(engine::open_store(database), "open");
        must(engine::check_uidvalidity(session, db, ref, selected.uid_validity), "UIDVALIDITY");
    }
    s.select = ms_since(t0);

    t0 = steady_clock::now();
    auto records = copy_headers(session, ref, selected.exists);
    s.records = records.size();
    s.headers = ms_since(t0);

    t0 = steady_clock::now();
    engine::PrefetchStep prefetch;
    prefetch.folder = ref;
    prefetch.prefetch_count = records.size();
    prefetch.chunk_size = chunk;
    prefetch.run_elsewhere = engine::compute_lane_runner();
    must(engine::prefetch_bodies(session, prefetch, records), "bodies");
    s.bodies = ms_since(t0);

    t0 = steady_clock::now();
    must(wf::imap::imap_logout(session), "LOGOUT");
    s.logout = ms_since(t0);
    s.ms = ms_since(start);
    return s;
}

// mbsync pulling the folder into a new Maildir over the same TLS, trusting the same CA.
double mbsync_copy(const fs::path& dir, std::uint16_t port, const std::string& ca,
                   const std::string& path, int run) {
    const fs::path maildir = dir / ("mbsync-" + std::to_string(run));
    std::error_code ignored;
    fs::remove_all(maildir, ignored);
    fs::create_directories(maildir);
    const fs::path config = dir / "mbsyncrc";
    {
        std::ofstream rc(config);
        rc << "IMAPAccount bench\nHost localhost\nPort " << port << "\nUser " << kUser << "\nPass "
           << kPassword << "\nSSLType IMAPS\nCertificateFile " << ca
           << "\n\nIMAPStore remote\nAccount bench\n\nMaildirStore local\nPath " << maildir.string()
           << "/\nInbox " << maildir.string() << "/INBOX\n\nChannel bench\nFar :remote:" << path
           << "\nNear :local:" << path << "\nCreate Near\nSync Pull\nSyncState *\n";
    }
    fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write);
    auto run_ = wf::bench::run_child({"mbsync", "-q", "-c", config.string(), "bench"}, kChildLimit);
    if (run_.status != 0) die("mbsync failed: " + run_.output);
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(maildir / path / "cur"))
        files += e.is_regular_file();
    for (const auto& e : fs::directory_iterator(maildir / path / "new"))
        files += e.is_regular_file();
    fs::remove_all(maildir, ignored);
    if (files == 0) die("mbsync copied nothing");
    return run_.ms;
}

// ---- (e) commands beside the copy ---------------------------------------------------------

class NoEvents : public wf::app::EventSink {
  public:
    void emit(std::string_view, std::string) override {}
};

// One command through the dispatcher, as the window calls it; waits for its answer (a task answers
// from its lane) at most a minute.
bool dispatch(const std::string& command, const std::string& args) {
    struct Wait {
        std::mutex mutex;  // guards answered and ok
        std::condition_variable done;
        bool answered = false, ok = false;
    };
    auto wait = std::make_shared<Wait>();
    static NoEvents events;
    wf::app::invoke_handler(command, args, events, [wait](wf::app::CommandAnswer a) {
        std::lock_guard lock(wait->mutex);
        wait->answered = true;
        wait->ok = a.ok;
        wait->done.notify_all();
    });
    std::unique_lock lock(wait->mutex);
    if (!wait->done.wait_for(lock, minutes(1), [&] { return wait->answered; }))
        die(command + " gave no answer in a minute");
    return wait->ok;
}

// On its own thread: list_emails of the folder's newest 50, then star_emails flipping the star of
// the newest message, 5 ms apart, through the dispatcher and its own connections of the store.
class StoreProbe {
  public:
    StoreProbe(fs::path database, wf::Uuid folder_id)
        : database_(std::move(database)), folder_id_(folder_id) {
        thread_ = std::jthread([this](std::stop_token stop) { loop(stop); });
    }
    ~StoreProbe() { finish(); }

    void finish() {
        if (thread_.joinable()) {
            thread_.request_stop();
            thread_.join();
        }
    }
    std::vector<double> list_ms, flag_ms;
    std::uint32_t flag_failures = 0;

  private:
    void loop(std::stop_token stop) {
        // Untimed: which message to star.
        auto db = must(wf::storage::open_database(database_), "probe open");
        const std::string list_args =
            R"({"folderId":")" + folder_id_.to_string() + R"(","pageSize":50,"offset":0})";
        bool starred = false;
        const auto until = steady_clock::now() + minutes(10);
        for (int i = 0; i < 200'000 && !stop.stop_requested() && steady_clock::now() < until; ++i) {
            auto t0 = steady_clock::now();
            if (!dispatch("list_emails", list_args)) die("list_emails failed");
            list_ms.push_back(ms_since(t0));
            auto newest = wf::storage::list_folder_emails(db, folder_id_, 1, 0, false, {});
            if (newest && !newest->empty()) {
                starred = !starred;
                const std::string star_args = R"({"emailIds":[")" + newest->front().id.to_string() +
                                              R"("],"starred":)" + (starred ? "true" : "false") +
                                              "}";
                t0 = steady_clock::now();
                const bool ok = dispatch("star_emails", star_args);
                flag_ms.push_back(ms_since(t0));
                if (!ok) ++flag_failures;
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
    }

    fs::path database_;
    wf::Uuid folder_id_;
    std::jthread thread_;
};

// ---- (d) the child that measures its own peak ----------------------------------------------

// --child-catchup DATABASE ACCOUNT_ID FOLDER PORT: one pass, then its VmHWM.
int child_catchup(char** argv) {
    const fs::path database = argv[2];
    const auto account_id = wf::Uuid::parse(argv[3]);
    if (!account_id) die("account id: " + account_id.error().text);
    const std::string path = argv[4];
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[5]));
    const wf::Folder folder = stored_folder(database, *account_id, path);
    const long before = wf::bench::own_status_kb("VmHWM");
    const PassRun run = engine_pass(port, database, *account_id, folder);
    std::printf("before %ld\nfetched %u\nms %.1f\nvmhwm %ld\n", before, run.fetched, run.ms,
                wf::bench::own_status_kb("VmHWM"));
    wf::core::runtime::shutdown();
    return 0;
}

long field(const std::string& out, const std::string& name) {
    const auto at = out.find(name + " ");
    return at == std::string::npos ? -1 : std::atol(out.c_str() + at + name.size() + 1);
}

// ---- set-up ----------------------------------------------------------------------------------

void generate(const std::string& maildir, const std::string& folder, int count, int seed) {
    auto gen = wf::testing::run_process({"python3", wf::bench::corpus_generator(), maildir,
                                         std::to_string(count), "--folder", folder, "--seed",
                                         std::to_string(seed)});
    if (gen.status != 0) die("gen_corpus.py failed: " + gen.err);
}

// Two generators at once, half the messages each.
void generate_in_two(const std::string& maildir, const std::string& folder, int count, int seed) {
    const std::string gen = wf::bench::corpus_generator();
    auto one = [&](int n, int s) {
        return "python3 '" + gen + "' '" + maildir + "' " + std::to_string(n) + " --folder " +
               folder + " --seed " + std::to_string(s);
    };
    auto run = wf::bench::run_child(
        {"sh", "-c", one(count / 2, seed) + " & " + one(count - count / 2, seed + 1) + " & wait"},
        seconds(1800));
    if (run.status != 0) die("gen_corpus.py failed: " + run.output);
}

}  // namespace

int main(int argc, char** argv) {
    wf::core::runtime::limit_allocator_arenas();  // as the program does, before any thread
    if (argc == 6 && std::string(argv[1]) == "--child-catchup") return child_catchup(argv);
    int count = 10000, runs = 3, copy_runs = 1, rss_count = 100000;
    std::size_t copy_chunk = 100;
    std::string only = "abcd";
    const bool smoke = wf::bench::smoke_requested(argc, argv);
    const bool peers =
        !smoke || wf::bench::smoke_peer_present("sync_folder_sync_bench", "mbsync", "isync");
    if (smoke) count = 300, runs = 1, copy_runs = 1, rss_count = 300;
    for (int i = smoke ? argc : 1; i < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--no-index") {
            ::setenv(kNoIndexVariable, "1", 1);
            --i;  // an option without a value
            continue;
        }
        if (i + 1 >= argc) die("option " + a + " needs a value");
        if (a == "--count")
            count = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--rss-count")
            rss_count = std::max(0, std::atoi(argv[i + 1]));
        else if (a == "--copy-runs")
            copy_runs = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--only")
            only = argv[i + 1];
        else if (a == "--copy-chunk")
            copy_chunk = static_cast<std::size_t>(std::max(1, std::atoi(argv[i + 1])));
        else
            die("unknown option " + a);
    }
    auto want = [&](char c) { return only.find(c) != std::string::npos; };
    if (!wf::testing::Dovecot::available()) die("needs root and dovecot-imapd");
    if (peers && want('c') && wf::testing::run_process({"mbsync", "--version"}).status != 0)
        die("needs mbsync (apt-get install -y isync)");

    wf::testing::Dovecot server;
    const std::uint16_t port = server.imaps_port();
    const std::string ca = server.ca_file().string();
    ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
    const std::string maildir = (server.dir() / "home" / kUser / "Maildir").string();
    for (const char* f : {"Bench", "Catchup", "Huge"})
        server.doveadm({"mailbox", "create", "-u", kUser, f});
    auto own = [&] { wf::testing::run_process({"chown", "-R", "dovecot:dovecot", maildir}); };

    std::printf("setting up: %d messages in Bench, %u + %d in Catchup%s\n", count, kStoredBefore,
                count,
                rss_count ? (", " + std::to_string(kStoredBefore) + " + " +
                             std::to_string(rss_count) + " in Huge")
                                .c_str()
                          : "");
    std::fflush(stdout);
    generate(maildir, "Bench", count, 7);
    if (want('b')) generate(maildir, "Catchup", static_cast<int>(kStoredBefore), 11);
    own();
    warm_folder(port, ca, "Bench");
    if (want('b')) warm_folder(port, ca, "Catchup");

    wf::testing::TempDir dir;
    const fs::path base = dir.path() / "base.db";
    wf::Account account;
    account.id = wf::Uuid::random_v4();
    account.name = kUser;
    account.email = "alice@example.org";
    account.incoming = imap_config(port);
    {
        auto db = must(wf::storage::open_database(base), "database");
        must(wf::storage::insert_account(db, account), "account row");
        for (const char* path : {"Bench", "Catchup", "Huge"}) {
            wf::Folder f;
            f.id = wf::Uuid::random_v4();
            f.account_id = account.id;
            f.name = path;
            f.path = path;
            must(wf::storage::upsert_folder(db, f), "folder row");
        }
    }
    const wf::Folder bench = stored_folder(base, account.id, "Bench");
    const wf::Folder catchup = stored_folder(base, account.id, "Catchup");
    const wf::Folder huge = stored_folder(base, account.id, "Huge");
    // Where the commands of (e) find the store.
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    const fs::path run_db = wf::core::app_database_path();

    // (b): 2000 stored by a first sync, then the new mail arrives.
    const fs::path catchup_base = dir.path() / "catchup-base.db";
    std::int64_t catchup_modseq = 0;
    std::uint32_t catchup_last = 0, catchup_exists = 0;
    if (want('b')) {
        copy_database(base, catchup_base);
        engine_pass(port, catchup_base, account.id, catchup);
        generate(maildir, "Catchup", count, 12);
        own();
        warm_folder(port, ca, "Catchup");
        auto db = must(wf::storage::open_database(catchup_base), "open");
        catchup_modseq = must(wf::storage::get_highest_modseq(db, account.id, "Catchup"), "modseq");
        catchup_last = must(wf::storage::get_last_uid(db, account.id, "Catchup"), "last UID");
        catchup_exists = server_exists(port, "Catchup");
    }
    const std::uint32_t bench_exists = server_exists(port, "Bench");

    // Warm-up: one pass of each kind, untimed.
    copy_database(base, run_db);
    engine_pass(port, run_db, account.id, bench);
    if (want('b')) {
        copy_database(catchup_base, run_db);
        engine_pass(port, run_db, account.id, catchup);
    }

    std::vector<double> a_cpu, b_cpu, a_ours, a_fetch, a_insert, a_indexed, b_ours, b_fetch,
        b_insert, b_indexed, c_ours, c_mbsync, a_index_after, b_index_after;
    std::vector<double> list_ms, flag_ms;
    std::uint32_t flag_failures = 0, a_rows = 0, b_rows = 0;
    std::size_t rows = 0;
    FloorFetch a_floor_last, b_floor_last;
    CopySteps c_last;
    for (int r = 0; r < runs && (want('a') || want('b')); ++r) {
        if (want('a')) {
            copy_database(base, run_db);
            const PassRun pass = engine_pass(port, run_db, account.id, bench);
            a_ours.push_back(pass.ms);
            a_cpu.push_back(pass.cpu);
            a_index_after.push_back(pass.index_after_ms);
            a_rows = pass.fetched;
            auto cmds = pass_commands("Bench", bench_exists, 0,
                                      newest_uids(run_db, bench.id, 0, kPrefetchCount),
                                      announced_uids(run_db, bench.id, 0), 0);
            a_floor_last = floor_fetch(port, ca, cmds);
            a_fetch.push_back(a_floor_last.ms);
            const FloorInsert ins = floor_insert(run_db, base, bench.id, 0, rows);
            a_insert.push_back(ins.bare);
            a_indexed.push_back(ins.indexed);
            if (rows != pass.fetched)
                die("the pass stored " + std::to_string(rows) + " rows and counted " +
                    std::to_string(pass.fetched));
        }
        if (want('b')) {
            copy_database(catchup_base, run_db);
            const PassRun pass = engine_pass(port, run_db, account.id, catchup);
            b_ours.push_back(pass.ms);
            b_cpu.push_back(pass.cpu);
            b_index_after.push_back(pass.index_after_ms);
            b_rows = pass.fetched;
            auto cmds =
                pass_commands("Catchup", catchup_exists, catchup_last,
                              newest_uids(run_db, catchup.id, catchup_last, kPrefetchCount),
                              announced_uids(run_db, catchup.id, catchup_last), catchup_modseq);
            b_floor_last = floor_fetch(port, ca, cmds);
            b_fetch.push_back(b_floor_last.ms);
            const FloorInsert ins =
                floor_insert(run_db, catchup_base, catchup.id, catchup_last, rows);
            b_insert.push_back(ins.bare);
            b_indexed.push_back(ins.indexed);
            if (rows != pass.fetched)
                die("the pass stored " + std::to_string(rows) + " rows and counted " +
                    std::to_string(pass.fetched));
        }
        std::printf("run %d/%d of (a) and (b) done\n", r + 1, runs);
        std::fflush(stdout);
    }
    for (int r = 0; r < copy_runs && want('c'); ++r) {
        copy_database(base, run_db);
        {
            StoreProbe probe(run_db, bench.id);
            c_last = full_copy(port, run_db, account.id, bench, copy_chunk);
            probe.finish();
            list_ms.insert(list_ms.end(), probe.list_ms.begin(), probe.list_ms.end());
            flag_ms.insert(flag_ms.end(), probe.flag_ms.begin(), probe.flag_ms.end());
            flag_failures += probe.flag_failures;
        }
        c_ours.push_back(c_last.ms);
        if (peers) c_mbsync.push_back(mbsync_copy(dir.path(), port, ca, "Bench", r));
        std::printf("run %d/%d of (c) and (e) done\n", r + 1, copy_runs);
        std::fflush(stdout);
    }

    auto steps_line = [](const char* who, const PassSteps& s) {
        std::printf(
            "      %-6s steps: select+counts %.1f, headers %.1f, bodies %.1f, "
            "UID SEARCH ALL %.1f, flags %.1f, recount+threads %.1f\n",
            who, s.select, s.headers, s.bodies, s.expunge, s.flags, s.local);
    };
    auto floor_steps = [](const FloorFetch& f) {
        std::printf(
            "      floor  steps: select+counts %.1f, headers %.1f, bodies %.1f, "
            "structures %.1f, UID SEARCH ALL %.1f, flags %.1f (%zu bytes read)\n",
            f.select, f.headers, f.bodies, f.structures, f.expunge, f.flags, f.bytes);
    };
    // The goal's floor counts the schema: the fetch plus the same rows through a bare prepared
    // statement into the emails table with its indexes. Each run's ratio is taken against its
    // own floor, so the range shows how noisy the machine was.
    auto floor_lines = [](const std::vector<double>& ours, const std::vector<double>& fetch,
                          const std::vector<double>& indexed, const std::vector<double>& bare,
                          double goal) {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < ours.size(); ++i)
            ratios.push_back(ours[i] / (fetch[i] + indexed[i]));
        const double floor = median(fetch) + median(indexed);
        std::printf(
            "      ours %.1f (%.1f-%.1f)   indexed floor %.1f (fetch %.1f + insert into the emails "
            "table %.1f)   %s (runs %.2f-%.2f)\n",
            median(ours), *std::min_element(ours.begin(), ours.end()),
            *std::max_element(ours.begin(), ours.end()), floor, median(fetch), median(indexed),
            ratio_line(median(ratios), 1.0, goal).c_str(),
            *std::min_element(ratios.begin(), ratios.end()),
            *std::max_element(ratios.begin(), ratios.end()));
        // Where the time goes: the same rows into a table of the same columns without an index.
        const double bare_floor = median(fetch) + median(bare);
        std::printf(
            "      beside the fetch + the same inserts into a table without indexes: %.1f "
            "(insert %.1f), ours %.2fx that\n",
            bare_floor, median(bare), median(ours) / bare_floor);
    };
    auto index_line = [](const std::vector<double>& after) {
        if (with_index())
            std::printf(
                "      the search index committed the pass's documents %.1f ms after it (not in "
                "ours: searches read the store meanwhile)\n",
                median(after));
        else
            std::printf("      no search index fed (--no-index)\n");
    };
    std::printf("\nfolder pass benchmark, median ms of the runs (release build, one Dovecot)\n");
    if (want('a')) {
        // Where the time goes: the pass's steps one by one, once.
        copy_database(base, run_db);
        const PassSteps steps = engine_steps(port, run_db, account.id, bench);
        const double client = client_header_fetch(port, "Bench", bench_exists, 0);
        std::printf(
            " (a) first sync of a %u-message folder (%u headers stored, %zu bodies), %d runs\n",
            bench_exists, a_rows, kPrefetchCount, runs);
        floor_lines(a_ours, a_fetch, a_indexed, a_insert, kFirstSyncGoal);
        index_line(a_index_after);
        std::printf("      ours used %.1f ms of processor time (all threads)\n", median(a_cpu));
        steps_line("ours", steps);
        floor_steps(a_floor_last);
        std::printf("      the IMAP client alone, same header fetches: %.1f\n", client);
    }
    if (want('b')) {
        copy_database(catchup_base, run_db);
        const PassSteps steps = engine_steps(port, run_db, account.id, catchup);
        const double client = client_header_fetch(port, "Catchup", catchup_exists, catchup_last);
        std::printf(" (b) catch-up of %u new headers above %u stored (%zu bodies), %d runs\n",
                    b_rows, catchup_last, kPrefetchCount, runs);
        floor_lines(b_ours, b_fetch, b_indexed, b_insert, kCatchUpGoal);
        index_line(b_index_after);
        std::printf("      ours used %.1f ms of processor time (all threads)\n", median(b_cpu));
        steps_line("ours", steps);
        floor_steps(b_floor_last);
        std::printf("      the IMAP client alone, same header fetch: %.1f\n", client);
    }
    if (want('c')) {
        char mbsync_ms[32] = "- (left out)";
        if (peers) std::snprintf(mbsync_ms, sizeof mbsync_ms, "%.1f", median(c_mbsync));
        std::printf(
            " (c) full offline copy of %u messages (every header, then every body in UID "
            "FETCH chunks of %zu), %d runs\n"
            "      ours %.1f   mbsync %s   %s\n"
            "      ours steps (last run): login %.1f, select %.1f, headers %.1f, bodies "
            "%.1f, logout %.1f\n",
            bench_exists, copy_chunk, copy_runs, median(c_ours), mbsync_ms,
            peers ? ratio_line(median(c_ours), median(c_mbsync), 0.5).c_str() : "ratio -",
            c_last.login, c_last.select, c_last.headers, c_last.bodies, c_last.logout);
        const auto lp = wf::bench::percentiles(list_ms);
        const auto fp = wf::bench::percentiles(flag_ms);
        std::printf(
            " (e) during (c), through the dispatcher on the commands' own connections, ms\n"
            "      list_emails (newest 50)         n=%zu  p50 %.2f  p99 %.2f  max %.1f   goal p99 "
            "< 50  %s\n"
            "      star_emails (one message)       n=%zu  p50 %.2f  p99 %.2f  max %.1f   goal p99 "
            "< 50  %s  (%u failed)\n",
            lp.samples, lp.p50, lp.p99, lp.max, lp.p99 < 50 ? "met" : "MISSED", fp.samples, fp.p50,
            fp.p99, fp.max, fp.p99 < 50 ? "met" : "MISSED", flag_failures);
    }
    std::fflush(stdout);

    if (rss_count > 0 && want('d')) {
        // (d): 2000 stored by a first sync, then rss_count arrive; a child catches up.
        generate(maildir, "Huge", static_cast<int>(kStoredBefore), 21);
        own();
        warm_folder(port, ca, "Huge");
        const fs::path huge_base = dir.path() / "huge-base.db";
        copy_database(base, huge_base);
        engine_pass(port, huge_base, account.id, huge);
        const auto g0 = steady_clock::now();
        generate_in_two(maildir, "Huge", rss_count, 22);
        own();
        const double gen_ms = ms_since(g0);
        warm_folder(port, ca, "Huge");
        copy_database(huge_base, run_db);
        auto child = wf::bench::run_child({"/proc/self/exe", "--child-catchup", run_db.string(),
                                           account.id.to_string(), "Huge", std::to_string(port)},
                                          kChildLimit);
        if (child.status != 0) die("the measuring child failed: " + child.output);
        const long hwm = field(child.output, "vmhwm");
        std::printf(
            " (d) peak memory of a catch-up of %ld new messages above %u stored, in a child "
            "(generated in %.0f s)\n"
            "      VmHWM %.1f MB (%.1f MB before the pass; ru_maxrss %.1f MB), pass %.0f ms   "
            "goal <= 150 MB  %s\n",
            field(child.output, "fetched"), kStoredBefore, gen_ms / 1000, hwm / 1024.0,
            field(child.output, "before") / 1024.0, child.max_rss_kb / 1024.0,
            static_cast<double>(field(child.output, "ms")), hwm <= 150 * 1024 ? "met" : "MISSED");
    }
    wf::core::runtime::shutdown();
    if (smoke) wf::bench::smoke_reached_end("sync_folder_sync_bench");
    return 0;
}
