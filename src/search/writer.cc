// The writer service: its queue, its thread, the redo of recorded changes and the rebuild.
#include "search/writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <thread>

#include "search/detail/pending_log.h"
#include "search/detail/rebuild.h"
#include "search/index.h"
#include "storage/database.h"
#include "storage/repo_email.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/thread_name.h"

namespace wf::search {

using detail::PendingChange;
using Clock = std::chrono::steady_clock;

std::filesystem::path pending_file_of(const std::filesystem::path& index_dir) {
    return std::filesystem::path(index_dir.string() + ".pending");
}
std::filesystem::path rebuild_marker_of(const std::filesystem::path& index_dir) {
    return std::filesystem::path(index_dir.string() + ".rebuilding");
}

std::string display_reindex_error(const ReindexError& e) {
    if (const auto* s = std::get_if<storage::StorageError>(&e))
        return storage::format_storage_error(*s);
    return std::get<SearchError>(e).display();
}

namespace {

using RebuildAnswer = std::promise<Result<std::uint32_t, ReindexError>>;

struct IndexBatch {
    std::vector<Email> emails;
};
struct HeaderBatch {
    HeaderDocs docs;
};
struct FlagBatch {
    std::vector<FlagUpdate> flags;
};
struct RemoveBatch {
    std::vector<Uuid> ids;
};
struct RemoveAccount {
    Uuid account;
};
struct Rebuild {
    std::shared_ptr<RebuildAnswer> answer;  // none for a rebuild the writer starts itself
};

struct Change {
    std::uint64_t seq = 0;
    std::size_t weight = 0;  // what it takes of the queue's capacity
    std::size_t bytes = 0;   // what it takes of queue_bytes
    std::variant<IndexBatch, HeaderBatch, FlagBatch, RemoveBatch, RemoveAccount, Rebuild> what;
};

std::vector<PendingChange> pending_of(const Change& c) {
    std::vector<PendingChange> out;
    if (const auto* b = std::get_if<IndexBatch>(&c.what)) {
        for (const Email& e : b->emails) out.push_back({PendingChange::Kind::Email, e.id});
    } else if (const auto* h = std::get_if<HeaderBatch>(&c.what)) {
        for (std::size_t i = 0; i < h->docs.size(); ++i)
            out.push_back({PendingChange::Kind::Email, h->docs[i].id});
    } else if (const auto* f = std::get_if<FlagBatch>(&c.what)) {
        for (const FlagUpdate& u : f->flags)
            out.push_back({PendingChange::Kind::Email, u.email_id});
    } else if (const auto* r = std::get_if<RemoveBatch>(&c.what)) {
        for (const Uuid& id : r->ids) out.push_back({PendingChange::Kind::Email, id});
    } else if (const auto* a = std::get_if<RemoveAccount>(&c.what)) {
        out.push_back({PendingChange::Kind::Account, a->account});
    }
    return out;
}

constexpr std::chrono::milliseconds kStopLockWait{2000};
// Header documents that take one place of queue_capacity.
constexpr std::size_t kHeaderDocsPerQueuePlace = 8;
constexpr std::chrono::minutes kMaxRetryWait{5};
// The longest wait between tries while the disk is full: room comes back at a moment nothing
// announces, and a try that finds none costs little.
constexpr std::chrono::seconds kNoRoomRetryWait{30};
// The least time between two looks at the pending file for lines another process recorded.
constexpr std::chrono::milliseconds kLeastPollInterval{10};
// A writer that has not held the index since its last look looks this many intervals apart:
// lines recorded then are another writer's to take in, and each look wakes an idle program.
constexpr int kIdlePollsApart = 12;
// A redo looks whether the writer is stopping after this many changes.
constexpr std::size_t kStopCheckEvery = 64;

// How a try to write ended: done, the index held by another writer, the disk full, or failed
// otherwise.
enum class Outcome { Done, Locked, NoRoom, Failed };

Outcome outcome_of(const SearchError& e) {
    if (e.is_writer_locked()) return Outcome::Locked;
    return e.is_no_space() ? Outcome::NoRoom : Outcome::Failed;
}
Outcome outcome_of(const std::error_code& e) {
    return is_no_space_errno(e.value()) ? Outcome::NoRoom : Outcome::Failed;
}

}  // namespace

struct IndexWriter::State {
    WriterConfig config;
    std::filesystem::path pending_file;
    std::filesystem::path marker;

    mutable std::mutex mutex;            // guards the fields from here to `thread`
    std::condition_variable work_cv;     // the writer thread waits for changes
    std::condition_variable room_cv;     // producers wait for room in the queue
    std::condition_variable settled_cv;  // flush() waits for the writer to catch up
    std::deque<Change> queue;
    std::size_t queued_weight = 0;
    std::size_t queued_bytes = 0;
    // What the writer took from the queue and has not applied yet: the room it takes is given
    // back change by change as it is applied, so the queue and the turn in hand together stay
    // within queue_capacity and queue_bytes (a turn takes everything queued, and producers
    // would otherwise fill the queue again beside it).
    std::size_t in_hand_weight = 0;
    std::size_t in_hand_bytes = 0;
    std::uint64_t next_seq = 1;
    std::uint64_t settled_seq = 0;  // every change up to it is committed or recorded
    bool stopping = false;
    bool redo_wanted = false;  // the pending file holds changes to carry into the index
    Clock::time_point redo_at = Clock::time_point::max();
    std::chrono::milliseconds redo_delay{0};
    // Changes the pending file could not take (the disk is full): kept here until it can, and
    // written there first by the next redo.
    std::set<PendingChange> held;
    // A rebuild is wanted that has not begun: too many changes were held, or a rebuild failed.
    // It is queued once its marker can be written.
    bool rebuild_held = false;
    Clock::time_point next_poll;  // when the pending file is next looked at for others' lines
    Clock::time_point last_poll;
    // This writer held the index since its last look: another process may have recorded lines
    // it could not write meanwhile. While it is not, nothing of this writer's can keep another
    // from writing, and the look waits longer (kIdlePollsApart).
    bool held_since_poll = true;
    Stats stats;

    std::mutex join_mutex;  // guards thread (one stop() joins it)
    std::thread thread;

    // Touched by the writer thread alone.
    std::optional<SearchIndex> index;
    Clock::time_point idle_since;
};

namespace {

using State = IndexWriter::State;

// REQUIRES: s.mutex is held.
void want_redo(State& s) {
    if (s.redo_wanted) return;
    s.redo_wanted = true;
    s.redo_delay = s.config.pending_retry;
    s.redo_at = Clock::now() + s.redo_delay;
    s.work_cv.notify_one();
}

// Keeps changes the pending file could not take; past most_held_changes a rebuild stands for
// them all. REQUIRES: s.mutex is held.
void hold(State& s, std::span<const PendingChange> changes) {
    if (s.rebuild_held) return;  // the rebuild reads every stored e-mail
    s.held.insert(changes.begin(), changes.end());
    if (s.held.size() > s.config.most_held_changes) {
        s.held.clear();
        s.rebuild_held = true;
        log::warn(kLogTarget,
                  fmt("Search index: more than {} changes wait unrecorded; the index is rebuilt "
                      "from the store once it can be written",
                      s.config.most_held_changes));
    }
}

// Why a change did not reach the index, in words for the log.
struct Cause {
    std::string text;
    bool routine = false;  // another writer holds the index: what the pending file is for
};
Cause cause_of(std::string_view what, const SearchError& e) {
    return {std::string(what) + e.display(), e.is_writer_locked()};
}
Cause cause(std::string_view text) {
    return {std::string(text)};
}

// Records changes for a redo; the only way a change leaves the writer without reaching the index.
// When the pending file cannot take them (a full disk) they are held in memory and written there
// as soon as it can.
void record(State& s, std::span<const PendingChange> changes, const Cause& why) {
    if (changes.empty()) return;
    const std::string line =
        fmt("Search index: {} changes recorded to be redone later ({})", changes.size(), why.text);
    if (why.routine)
        log::info(kLogTarget, line);
    else
        log::warn(kLogTarget, line);
    auto r = detail::append_pending(s.pending_file, changes);
    std::lock_guard lock(s.mutex);
    if (r) {
        s.stats.recorded += changes.size();
    } else {
        // Once for each time the pending file stops taking changes: a full disk fails every turn.
        if (s.held.empty() && !s.rebuild_held)
            log::error(kLogTarget,
                       fmt("Search index: {} changes could not be recorded ({}); they wait in "
                           "memory until the pending file can be written",
                           changes.size(), r.error().message()));
        hold(s, changes);
    }
    want_redo(s);
}

void record_changes(State& s, const std::vector<Change>& changes, const Cause& why) {
    std::vector<PendingChange> all;
    for (const Change& c : changes) {
        auto p = pending_of(c);
        all.insert(all.end(), p.begin(), p.end());
    }
    record(s, all, why);
}

bool stopping(State& s) {
    std::lock_guard lock(s.mutex);
    return s.stopping;
}

// The writable handle, opened when missing; waits for another writer's lock within lock_wait.
Result<void, SearchError> ensure_open(State& s, WritableOptions options = {}) {
    if (s.index) return {};
    const auto limit =
        stopping(s) ? std::min(s.config.lock_wait, kStopLockWait) : s.config.lock_wait;
    const auto deadline = Clock::now() + limit;
    std::chrono::milliseconds pause{20};
    for (;;) {
        auto opened = open_index_writable(s.config.index_dir, options);
        if (opened) {
            if (opened->was_rebuilt()) {
                log::info(kLogTarget, "Search index was emptied; filling it again from the store");
                // The marker keeps the need across a stop before the rebuild has run.
                if (auto m = detail::write_rebuild_marker(s.marker); !m)
                    log::warn(kLogTarget, "Search index rebuild marker could not be written: " +
                                              m.error().message());
                std::lock_guard lock(s.mutex);
                s.queue.push_front(Change{0, 0, 0, Rebuild{}});
            }
            s.index.emplace(std::move(opened).value());
            return {};
        }
        if (!opened.error().is_writer_locked() || Clock::now() + pause > deadline)
            return Err{std::move(opened).error()};
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(500));
    }
}

// `unindexed` receives the messages whose flags changed before they had a document: they are
// indexed from the store.
Result<void, SearchError> apply(SearchIndex& index, const Change& c,
                                std::vector<PendingChange>& unindexed) {
    if (const auto* b = std::get_if<IndexBatch>(&c.what)) {
        for (const Email& e : b->emails) WF_TRY_VOID(index_email(index, e));
    } else if (const auto* h = std::get_if<HeaderBatch>(&c.what)) {
        for (std::size_t i = 0; i < h->docs.size(); ++i)
            WF_TRY_VOID(index_header_doc(index, h->docs[i]));
    } else if (const auto* f = std::get_if<FlagBatch>(&c.what)) {
        for (const FlagUpdate& u : f->flags) {
            WF_TRY(const bool found, set_email_flags(index, u));
            if (!found) unindexed.push_back({PendingChange::Kind::Email, u.email_id});
        }
    } else if (const auto* r = std::get_if<RemoveBatch>(&c.what)) {
        for (const Uuid& id : r->ids) WF_TRY_VOID(remove_email_from_index(index, id));
    } else if (const auto* a = std::get_if<RemoveAccount>(&c.what)) {
        WF_TRY_VOID(remove_account_from_index(index, a->account));
    }
    return {};
}

// Gives back the room an applied change took and lets its texts go: what a waiting producer
// hands over may take their place.
void release(State& s, Change& c) {
    c.what = IndexBatch{};
    std::lock_guard lock(s.mutex);
    s.in_hand_weight -= std::min(s.in_hand_weight, c.weight);
    s.in_hand_bytes -= std::min(s.in_hand_bytes, c.bytes);
    s.room_cv.notify_all();
}

// The turn's changes applied so far and those after them, for a redo.
void record_turn(State& s, std::vector<PendingChange> applied, std::span<const Change> rest,
                 const Cause& why) {
    for (const Change& c : rest) {
        auto p = pending_of(c);
        applied.insert(applied.end(), p.begin(), p.end());
    }
    record(s, applied, why);
}

// One turn: the changes through one handle, one commit. A failure records the whole turn (the
// engine may have dropped what it held) and lets the handle go.
void apply_turn(State& s, std::vector<Change>& changes) {
    if (auto opened = ensure_open(s); !opened) {
        record_changes(s, changes, cause_of("the index could not be opened: ", opened.error()));
        return;
    }
    std::vector<PendingChange> unindexed;
    // What the turn applied, for a redo should its commit fail: the changes themselves are let go
    // as they are applied.
    std::vector<PendingChange> applied;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        Change& c = changes[i];
        if (auto r = apply(*s.index, c, unindexed); !r) {
            s.index.reset();
            record_turn(s, std::move(applied), std::span(changes).subspan(i),
                        cause_of("the index could not be written: ", r.error()));
            return;
        }
        auto p = pending_of(c);
        applied.insert(applied.end(), p.begin(), p.end());
        release(s, c);
        // A long turn commits on the way, like a rebuild, so the engine's buffer stays bounded;
        // a later failure records the whole turn again, which redoing from the store allows.
        if (uncommitted_terms(*s.index) >= std::max<std::uint64_t>(s.config.commit_terms, 1)) {
            if (auto r = commit_search_index(*s.index); !r) {
                s.index.reset();
                record_turn(s, std::move(applied), std::span(changes).subspan(i + 1),
                            cause_of("the commit failed: ", r.error()));
                return;
            }
        }
    }
    if (auto r = commit_search_index(*s.index); !r) {
        s.index.reset();
        record(s, applied, cause_of("the commit failed: ", r.error()));
        return;
    }
    record(s, unindexed, cause("flags changed before the messages had documents"));
    std::lock_guard lock(s.mutex);
    ++s.stats.commits;
}

// The leading changes of the queue up to the next rebuild (or the rebuild alone when it is first).
std::vector<Change> take_turn(State& s, bool rebuild_allowed) {
    std::vector<Change> out;
    while (!s.queue.empty()) {
        const bool is_rebuild = std::holds_alternative<Rebuild>(s.queue.front().what);
        if (is_rebuild && (!out.empty() || !rebuild_allowed)) break;
        out.push_back(std::move(s.queue.front()));
        s.queue.pop_front();
        s.queued_weight -= out.back().weight;
        s.queued_bytes -= out.back().bytes;
        s.in_hand_weight += out.back().weight;
        s.in_hand_bytes += out.back().bytes;
        if (is_rebuild) break;
    }
    if (!out.empty()) s.room_cv.notify_all();  // an emptied queue takes any one change
    return out;
}

std::uint64_t last_seq(const std::vector<Change>& changes) {
    std::uint64_t last = 0;
    for (const Change& c : changes) last = std::max(last, c.seq);
    return last;
}

// Writes what is held in memory into the files beside the index: the held changes into the
// pending file, a held rebuild as its marker, which queues it. Not Done while they still cannot be
// written there.
Outcome settle_held(State& s) {
    std::vector<PendingChange> held;
    bool rebuild = false;
    {
        std::lock_guard lock(s.mutex);
        held.assign(s.held.begin(), s.held.end());
        rebuild = s.rebuild_held;
    }
    if (rebuild) {
        if (auto m = detail::write_rebuild_marker(s.marker); !m) return outcome_of(m.error());
        log::info(kLogTarget, "Search index can be written again; rebuilding it from the store");
        std::lock_guard lock(s.mutex);
        s.rebuild_held = false;
        s.held.clear();
        if (s.queue.empty() || !std::holds_alternative<Rebuild>(s.queue.front().what))
            s.queue.push_front(Change{0, 0, 0, Rebuild{}});
        return Outcome::Done;
    }
    if (held.empty()) return Outcome::Done;
    if (auto r = detail::append_pending(s.pending_file, held); !r) return outcome_of(r.error());
    log::info(kLogTarget,
              fmt("Search index: {} changes waiting in memory are recorded now", held.size()));
    std::lock_guard lock(s.mutex);
    for (const PendingChange& c : held) s.held.erase(c);
    s.stats.recorded += held.size();
    return Outcome::Done;
}

struct Redone {
    Outcome outcome = Outcome::Done;
    std::size_t count = 0;
};

// Carries the recorded changes into the index from the store: first what is held in memory into
// the pending file, then the pending file's lines (this process's and any other's) into the index.
Redone redo_recorded(State& s) {
    if (auto settled = settle_held(s); settled != Outcome::Done) return {settled};
    {
        std::lock_guard lock(s.mutex);
        if (!s.queue.empty() && std::holds_alternative<Rebuild>(s.queue.front().what))
            return {};  // the rebuild covers what is recorded
    }
    if (!detail::has_pending(s.pending_file)) return {};
    if (auto opened = ensure_open(s); !opened) {
        const std::string line =
            "Search index: recorded changes wait, the index could not be opened: " +
            opened.error().display();
        if (opened.error().is_writer_locked())
            log::info(kLogTarget, line);  // its holder takes them in
        else
            log::warn(kLogTarget, line);
        return {outcome_of(opened.error())};
    }
    // Read with the index's writer lock held: a redo elsewhere cannot drop these lines meanwhile.
    auto read = detail::read_pending(s.pending_file);
    if (!read) {
        log::error(kLogTarget,
                   "Search index: recorded changes could not be read: " + read.error().message());
        return {outcome_of(read.error())};
    }
    if (read->changes.empty()) return {};
    auto db = storage::open_database(s.config.database_path);
    if (!db) {
        log::warn(kLogTarget,
                  "Search index: recorded changes wait, the store could not be opened: " +
                      storage::format_storage_error(db.error()));
        return {Outcome::Failed};
    }
    Result<void, SearchError> written;
    bool store_failed = false;
    for (std::size_t i = 0; i < read->changes.size(); ++i) {
        if (i % kStopCheckEvery == 0 && i > 0 && stopping(s)) {
            s.index.reset();  // the lines stay for the next writer
            return {Outcome::Locked};
        }
        const PendingChange& c = read->changes[i];
        if (c.kind == PendingChange::Kind::Account) {
            written = remove_account_from_index(*s.index, c.id);
        } else if (auto email = storage::get_email_by_id(*db, c.id)) {
            written = index_email(*s.index, *email);
        } else if (email.error().is_not_found()) {
            written = remove_email_from_index(*s.index, c.id);
        } else {
            store_failed = true;
            break;
        }
        if (!written) break;
        // Many recorded changes (a long full disk) are committed on the way, as a turn is, so the
        // engine's memory stays bounded; should a later step fail, all are redone again.
        if (uncommitted_terms(*s.index) >= std::max<std::uint64_t>(s.config.commit_terms, 1)) {
            written = commit_search_index(*s.index);
            if (!written) break;
        }
    }
    if (written && !store_failed) written = commit_search_index(*s.index);
    if (!written) {
        s.index.reset();
        log::warn(kLogTarget, "Search index: recorded changes wait: " + written.error().display());
        return {outcome_of(written.error())};
    }
    if (store_failed) {
        s.index.reset();  // drops what this attempt wrote; it is redone whole
        log::warn(kLogTarget, "Search index: recorded changes wait, the store failed");
        return {Outcome::Failed};
    }
    if (auto dropped = detail::drop_pending(s.pending_file, read->bytes); !dropped) {
        log::error(kLogTarget,
                   "Search index: redone changes stay recorded: " + dropped.error().message());
        return {};  // redoing them again does no harm
    }
    log::info(kLogTarget, fmt("Search index: {} recorded changes redone", read->changes.size()));
    return {Outcome::Done, read->changes.size()};
}

// Sets when the next try is due after one that ended so. REQUIRES: s.mutex is held.
void redo_after(State& s, Outcome outcome) {
    if (outcome == Outcome::Done || outcome == Outcome::Locked) {
        // A refused lock costs nothing, and its holder may let go at any moment.
        s.redo_delay = s.config.pending_retry;
    } else {
        // Less often each time: a change that fails every time must not spin.
        const std::chrono::milliseconds most =
            outcome == Outcome::NoRoom ? kNoRoomRetryWait : kMaxRetryWait;
        s.redo_delay = std::min<std::chrono::milliseconds>(
            std::max(s.redo_delay * 2, s.config.pending_retry), most);
    }
    s.redo_delay = std::max(s.redo_delay, kLeastPollInterval);
    s.redo_at = Clock::now() + s.redo_delay;
}

// When the next redo is due after one that ended so. REQUIRES: s.mutex is held.
void schedule_redo(State& s, Redone redone) {
    s.stats.redone += redone.count;
    const bool more = !s.held.empty() || s.rebuild_held || detail::has_pending(s.pending_file);
    if (redone.outcome == Outcome::Done && !more) {
        s.redo_wanted = false;
        s.redo_at = Clock::time_point::max();
        return;
    }
    s.redo_wanted = true;
    redo_after(s, redone.outcome);
}

Result<std::uint32_t, ReindexError> run_rebuild(State& s, std::uint64_t& settled_upto) {
    detail::RebuildSteps steps;
    steps.index_dir = s.config.index_dir;
    steps.database_path = s.config.database_path;
    steps.marker = s.marker;
    steps.pending_file = s.pending_file;
    steps.commit_terms = s.config.commit_terms;
    steps.close_writer = [&] { s.index.reset(); };
    steps.open_writer = [&]() -> Result<SearchIndex*, SearchError> {
        WF_TRY_VOID(ensure_open(s, WritableOptions{.no_sync = true}));
        return &*s.index;
    };
    steps.between_pages = [&](SearchIndex& index) -> bool {
        std::vector<Change> changes;
        {
            std::lock_guard lock(s.mutex);
            if (s.stopping) return false;
            changes = take_turn(s, false);
        }
        std::vector<PendingChange> unindexed;
        for (Change& c : changes) {
            if (auto r = apply(index, c, unindexed); !r) {
                record_changes(s, {c}, cause_of("the index could not be written: ", r.error()));
            }
            release(s, c);
        }
        record(s, unindexed, cause("flags changed before the messages had documents"));
        settled_upto = std::max(settled_upto, last_seq(changes));
        return true;
    };
    auto counted = detail::rebuild_from_store(steps);
    s.index.reset();  // written without syncs: reopened normally for what comes next
    if (counted) {
        std::lock_guard lock(s.mutex);
        ++s.stats.rebuilds;
    }
    return counted;
}

// A rebuild that failed once it had begun emptying the index is wanted again; it waits until its
// marker can be written (a full disk has room again). REQUIRES: s.mutex is held.
void hold_failed_rebuild(State& s, const ReindexError& e) {
    const auto* search_error = std::get_if<SearchError>(&e);
    std::error_code ignored;
    if (!search_error && !std::filesystem::exists(s.marker, ignored)) return;  // nothing begun
    s.rebuild_held = true;
    s.held.clear();
    s.redo_wanted = true;
    redo_after(s, search_error ? outcome_of(*search_error) : Outcome::Failed);
}

// At the end, what is still held in memory has one more try at the files beside the index.
void settle_at_stop(State& s) {
    std::size_t held = 0;
    bool rebuild = false;
    {
        std::lock_guard lock(s.mutex);
        held = s.held.size();
        rebuild = s.rebuild_held;
    }
    if ((held == 0 && !rebuild) || settle_held(s) == Outcome::Done) return;
    if (rebuild)
        log::error(kLogTarget,
                   "Search index: the rebuild it needs could not be recorded before the end; "
                   "reindex_search rebuilds it");
    else
        log::error(kLogTarget, fmt("Search index: {} changes could not be recorded before the "
                                   "end; reindex_search takes them in",
                                   held));
}

void writer_main(std::shared_ptr<State> state) {
    name_this_thread("wf-index-writer");
    State& s = *state;
    const auto poll_every =
        std::max<std::chrono::milliseconds>(s.config.pending_retry, kLeastPollInterval);
    std::unique_lock lock(s.mutex);
    s.next_poll = Clock::now() + poll_every;
    s.last_poll = Clock::now();
    const auto poll_at = [&] {
        if (s.index) s.held_since_poll = true;
        return s.held_since_poll ? s.next_poll
                                 : std::max(s.next_poll, s.last_poll + poll_every * kIdlePollsApart);
    };
    for (;;) {
        while (s.queue.empty() && !s.stopping) {
            auto deadline = s.redo_wanted ? s.redo_at : poll_at();
            if (s.index) deadline = std::min(deadline, s.idle_since + s.config.idle_close);
            if (s.work_cv.wait_until(lock, deadline) == std::cv_status::timeout) break;
        }
        if (s.queue.empty() && s.stopping) break;
        const auto now = Clock::now();
        // Another process (wrenfold-cli beside the window) may have recorded changes it could not
        // write while this writer held the index: they are taken in here, also while busy.
        if (!s.redo_wanted && !s.stopping && now >= poll_at()) {
            s.next_poll = now + poll_every;
            s.last_poll = now;
            s.held_since_poll = s.index.has_value();
            lock.unlock();
            const bool recorded = detail::has_pending(s.pending_file);
            lock.lock();
            if (recorded && !s.redo_wanted) {
                s.redo_wanted = true;
                s.redo_delay = s.config.pending_retry;
                s.redo_at = now;
            }
        }
        const bool rebuild_next =
            !s.queue.empty() && std::holds_alternative<Rebuild>(s.queue.front().what);
        if (s.redo_wanted && !s.stopping && now >= s.redo_at && !rebuild_next) {
            lock.unlock();
            const Redone redone = redo_recorded(s);
            s.idle_since = Clock::now();
            lock.lock();
            schedule_redo(s, redone);
            continue;
        }
        if (s.queue.empty()) {
            if (s.index && now >= s.idle_since + s.config.idle_close) {
                lock.unlock();
                s.index.reset();  // let another process write
                lock.lock();
                // What another recorded while this writer held the index is looked for at once.
                s.next_poll = now;
            }
            continue;
        }
        std::vector<Change> turn = take_turn(s, true);
        const bool stop_now = s.stopping;
        lock.unlock();

        std::uint64_t settled_upto = last_seq(turn);
        std::optional<ReindexError> rebuild_failed;
        if (!turn.empty() && std::holds_alternative<Rebuild>(turn.front().what)) {
            auto& rebuild = std::get<Rebuild>(turn.front().what);
            Result<std::uint32_t, ReindexError> result =
                stop_now ? Result<std::uint32_t, ReindexError>(
                               Err{ReindexError(SearchError::index("the index writer stopped"))})
                         : run_rebuild(s, settled_upto);
            if (!result && !stop_now && !stopping(s)) {
                if (!rebuild.answer)
                    log::error(kLogTarget, "Search index rebuild failed: " +
                                               display_reindex_error(result.error()));
                rebuild_failed = result.error();
            }
            if (rebuild.answer) rebuild.answer->set_value(std::move(result));
        } else {
            apply_turn(s, turn);
        }
        s.idle_since = Clock::now();
        lock.lock();
        if (rebuild_failed) hold_failed_rebuild(s, *rebuild_failed);
        // Whatever of the turn was not given back one by one (a failure recorded it whole).
        s.in_hand_weight = s.in_hand_bytes = 0;
        s.room_cv.notify_all();
        s.settled_seq = std::max(s.settled_seq, settled_upto);
        s.settled_cv.notify_all();
    }
    lock.unlock();
    s.index.reset();  // everything applied was committed at the end of its turn
    settle_at_stop(s);
}

}  // namespace

IndexWriter::IndexWriter(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::shared_ptr<IndexWriter> IndexWriter::start(WriterConfig config) {
    auto s = std::make_shared<State>();
    s->config = std::move(config);
    s->config.queue_capacity = std::max<std::size_t>(s->config.queue_capacity, 1);
    s->pending_file = pending_file_of(s->config.index_dir);
    s->marker = rebuild_marker_of(s->config.index_dir);
    std::error_code ec;
    if (std::filesystem::exists(s->marker, ec)) {
        log::warn(kLogTarget,
                  "Search index rebuild did not finish in an earlier run; rebuilding again");
        s->queue.push_back(Change{0, 0, 0, Rebuild{}});
    }
    if (detail::has_pending(s->pending_file)) {
        s->redo_wanted = true;
        s->redo_delay = s->config.pending_retry;
        s->redo_at = Clock::now();
    }
    s->idle_since = Clock::now();
    s->thread = std::thread(writer_main, s);
    return std::shared_ptr<IndexWriter>(new IndexWriter(s));
}

IndexWriter::~IndexWriter() {
    stop();
}

namespace {

void hand_over(State& s, Change c) {
    std::unique_lock lock(s.mutex);
    auto fits = [&] {
        const std::size_t weight = s.queued_weight + s.in_hand_weight;
        const std::size_t bytes = s.queued_bytes + s.in_hand_bytes;
        return s.stopping || s.queue.empty() ||
               (weight + c.weight <= s.config.queue_capacity &&
                bytes + c.bytes <= s.config.queue_bytes);
    };
    if (!fits()) s.room_cv.wait_for(lock, s.config.handover_wait, fits);
    if (!s.stopping && fits()) {
        c.seq = s.next_seq++;
        s.queued_weight += c.weight;
        s.queued_bytes += c.bytes;
        s.queue.push_back(std::move(c));
        s.work_cv.notify_one();
        return;
    }
    const bool stopped = s.stopping;
    lock.unlock();
    record(s, pending_of(c),
           cause(stopped ? "the writer has stopped" : "the writer's queue is full"));
}

}  // namespace

void IndexWriter::index(std::vector<Email> emails) {
    if (emails.empty()) return;
    const std::size_t weight = emails.size();
    std::size_t bytes = 0;
    for (const Email& e : emails)
        bytes += e.subject.size() + e.snippet.size() + (e.body_text ? e.body_text->size() : 0) +
                 (e.body_html ? e.body_html->size() : 0);
    hand_over(*state_, Change{0, weight, bytes, IndexBatch{std::move(emails)}});
}

void IndexWriter::index_headers(HeaderDocs docs) {
    if (docs.empty()) return;
    // A header document holds a few hundred bytes where an e-mail with its bodies holds kilobytes:
    // a catch-up's headers may run ahead of the writer by whole transactions without the header
    // writer waiting for room, and queue_bytes still bounds what they hold.
    const std::size_t weight =
        (docs.size() + kHeaderDocsPerQueuePlace - 1) / kHeaderDocsPerQueuePlace;
    const std::size_t bytes = docs.bytes();
    hand_over(*state_, Change{0, weight, bytes, HeaderBatch{std::move(docs)}});
}

void IndexWriter::update_flags(std::vector<FlagUpdate> flags) {
    if (flags.empty()) return;
    const std::size_t weight = flags.size();
    hand_over(*state_, Change{0, weight, 0, FlagBatch{std::move(flags)}});
}

void IndexWriter::remove(std::vector<Uuid> email_ids) {
    if (email_ids.empty()) return;
    const std::size_t weight = email_ids.size();
    hand_over(*state_, Change{0, weight, 0, RemoveBatch{std::move(email_ids)}});
}

void IndexWriter::remove_account(const Uuid& account_id) {
    hand_over(*state_, Change{0, 1, 0, RemoveAccount{account_id}});
}

bool IndexWriter::flush(std::chrono::milliseconds limit) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    const std::uint64_t target = s.next_seq - 1;
    return s.settled_cv.wait_for(lock, limit, [&] { return s.settled_seq >= target; });
}

Result<std::uint32_t, ReindexError> IndexWriter::reindex() {
    State& s = *state_;
    auto answer = std::make_shared<RebuildAnswer>();
    auto result = answer->get_future();
    {
        std::lock_guard lock(s.mutex);
        if (s.stopping) return Err{ReindexError(SearchError::index("the index writer stopped"))};
        s.queue.push_back(Change{s.next_seq++, 0, 0, Rebuild{answer}});
        s.work_cv.notify_one();
    }
    return result.get();
}

void IndexWriter::stop() {
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        s.stopping = true;
        s.work_cv.notify_all();
        s.room_cv.notify_all();
    }
    std::lock_guard join(s.join_mutex);
    if (s.thread.joinable()) s.thread.join();
}

const WriterConfig& IndexWriter::config() const {
    return state_->config;
}

IndexWriter::Stats IndexWriter::stats() const {
    std::lock_guard lock(state_->mutex);
    Stats out = state_->stats;
    out.queued = state_->queued_weight;
    return out;
}

bool IndexWriter::holds_unrecorded() const {
    std::lock_guard lock(state_->mutex);
    return !state_->held.empty() || state_->rebuild_held;
}

namespace {

std::mutex g_shared_mutex;  // guards g_shared
std::shared_ptr<IndexWriter> g_shared;

}  // namespace

std::shared_ptr<IndexWriter> shared_index_writer(const WriterConfig& config) {
    std::lock_guard lock(g_shared_mutex);
    if (g_shared && g_shared->config().index_dir == config.index_dir) return g_shared;
    if (g_shared) g_shared->stop();
    g_shared = IndexWriter::start(config);
    return g_shared;
}

bool index_may_lack_changes(const std::filesystem::path& index_dir) {
    std::error_code ignored;
    if (detail::has_pending(pending_file_of(index_dir)) ||
        std::filesystem::exists(rebuild_marker_of(index_dir), ignored))
        return true;
    std::shared_ptr<IndexWriter> running;
    {
        std::lock_guard lock(g_shared_mutex);
        running = g_shared;
    }
    return running && running->config().index_dir == index_dir && running->holds_unrecorded();
}

void stop_shared_index_writer() {
    std::shared_ptr<IndexWriter> running;
    {
        std::lock_guard lock(g_shared_mutex);
        running = std::move(g_shared);
    }
    if (running) running->stop();
}

}  // namespace wf::search
