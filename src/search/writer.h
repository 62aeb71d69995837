// The index's single writer: a long-lived service that owns the one writable handle, its thread
// and a bounded queue. Every producer (the sync engine, the flag and delete commands, account
// removal, the rebuild) hands its changes over here; nothing else in the program opens the
// index writable. Readers open their own read-only handles (index.h) and see what was committed.
//
//   auto writer = search::shared_index_writer({index_dir, database_path});
//   writer->index(std::move(new_emails));    // replace these documents
//   writer->index_headers(std::move(docs));   // messages stored from their header blocks
//   writer->update_flags(std::move(flags));   // read and starred states that changed
//   writer->remove(std::move(deleted_ids));   // drop these documents
//   writer->remove_account(account_id);       // drop every document of the account
//   writer->flush(std::chrono::seconds(5));   // wait until all of the above is committed
//   auto count = writer->reindex();           // rebuild from the store, waits for the end
//
// Handing over: index, index_headers, update_flags, remove and remove_account copy the change
// into the queue and return at once. When the queue, with what the writer took from it and has not
// yet applied, holds queue_capacity changes the producer waits up to handover_wait for room; a
// change that still finds none is recorded in the pending file beside the index instead (a warning
// says so), and the writer redoes it from the store later. The same happens to changes the writer
// cannot commit (another process holds the index, the engine fails, the disk is full): they are
// recorded, logged, and redone once the index can be written again, also after a restart. Changes
// the pending file cannot take either (the disk is full) wait in memory and are written there as
// soon as it can; past a bound a rebuild stands for them, and a rebuild that fails once begun is
// wanted again the same way. A handed-over change is therefore never silently lost (a process
// that ends while the disk is still full loses what it held in memory, and logs that
// reindex_search takes it in), and until it is in the index index_may_lack_changes() says so.
//
// The writer thread takes everything queued, applies it through one handle and commits once per
// turn; after idle_close without work it lets the handle go, so another process (wrenfold-cli
// beside the window) can write in between. A writer that finds the index held by another takes
// no wait by default (lock_wait): it records the change and goes on, and the holder, which looks
// at the pending file every pending_retry, takes it in. reindex() empties the index and fills it
// again from the store, newest first, paging by key; changes handed over meanwhile are applied
// between its pages; it logs its progress. A rebuild that did not finish (the process was killed,
// the machine stopped) is started again when the next writer starts, and so is one after the index
// had to be emptied (a schema change, a folder that holds no usable index).
//
// stop() commits what is queued and ends the thread within a few seconds (a rebuild in progress
// stops between pages and resumes at the next start). Changes handed over after stop() are
// recorded in the pending file. All calls are thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <variant>
#include <vector>

#include "model/email.h"
#include "search/error.h"
#include "search/header_docs.h"
#include "storage/storage_error.h"
#include "util/result.h"
#include "util/uuid.h"

namespace wf::search {

struct WriterConfig {
    std::filesystem::path index_dir;      // the data directory's search_index
    std::filesystem::path database_path;  // the store that rebuilds and redone changes read
    // E-mails and ids waiting (a larger batch fits alone); eight header documents take one place.
    std::size_t queue_capacity = 2000;
    // The texts of the e-mails waiting (bodies, subjects, snippets), counted until each change is
    // applied: with long mails the count alone would let a writer that falls behind hold hundreds
    // of megabytes.
    std::size_t queue_bytes = 16u << 20;
    std::chrono::milliseconds handover_wait{2000};
    // How long a writer waits for another's lock before it records the changes instead: a
    // command-line program must end with its own work, not wait on a window's writer.
    std::chrono::milliseconds lock_wait{0};
    std::chrono::milliseconds idle_close{1000};
    // The first wait before redoing a failed change, and how often the pending file is looked at
    // for changes another process recorded.
    std::chrono::milliseconds pending_retry{5000};
    // The writer commits whenever the documents it wrote since its last commit hold this many
    // terms (uncommitted_terms), in a rebuild and within a turn of queued changes alike: the
    // engine keeps them in memory until then, some 130 bytes of resident memory each, so this
    // bounds its memory (about 20 MB) whatever the mails are like; the sync feeding it shares
    // the process's memory. Smaller batches cost no speed: they stay in the processor's caches.
    std::uint64_t commit_terms = 150'000;
    // Changes kept in memory while the pending file cannot be written (some 40 bytes each); past
    // this many a rebuild from the store stands for them all.
    std::size_t most_held_changes = 50'000;
};

// The file beside the index where changes not yet carried into it are recorded.
std::filesystem::path pending_file_of(const std::filesystem::path& index_dir);
// The marker beside the index that says a rebuild has begun and not yet finished.
std::filesystem::path rebuild_marker_of(const std::filesystem::path& index_dir);

// Why a rebuild failed: the store (a database that does not open; a page query that fails, as
// Other with the database's own message), or the index.
using ReindexError = std::variant<storage::StorageError, SearchError>;
std::string display_reindex_error(const ReindexError& e);

class IndexWriter {
  public:
    // Starts the thread; the index is first opened when there is something to write, or at once
    // when a rebuild or recorded changes are waiting from an earlier run.
    static std::shared_ptr<IndexWriter> start(WriterConfig config);
    ~IndexWriter();  // stop()
    IndexWriter(const IndexWriter&) = delete;
    IndexWriter& operator=(const IndexWriter&) = delete;

    void index(std::vector<Email> emails);
    // Documents of messages whose bodies are not known; a body the index already has stays.
    void index_headers(HeaderDocs docs);
    // A message without a document yet is indexed from the store instead.
    void update_flags(std::vector<FlagUpdate> flags);
    void remove(std::vector<Uuid> email_ids);
    void remove_account(const Uuid& account_id);

    // Waits until every change handed over before the call is committed or recorded for a redo;
    // false when the limit passed first.
    bool flush(std::chrono::milliseconds limit);
    // Rebuilds the index from the store and answers the number of e-mails read (rows that could
    // not be read or indexed count too). Waits until it is done.
    Result<std::uint32_t, ReindexError> reindex();

    void stop();

    const WriterConfig& config() const;

    struct Stats {
        std::uint64_t commits = 0;   // turns that committed
        std::uint64_t recorded = 0;  // changes recorded in the pending file
        std::uint64_t redone = 0;    // recorded changes carried into the index
        std::uint64_t rebuilds = 0;  // rebuilds finished
        std::size_t queued = 0;      // e-mails and ids waiting in the queue now
    };
    Stats stats() const;
    // Changes this writer holds in memory only, or a rebuild it wants and could not record.
    bool holds_unrecorded() const;

    struct State;

  private:
    explicit IndexWriter(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// The process's writer for that index directory, started on first use. A later call for the same
// directory gets the same writer; one for another directory stops the running writer first (only
// tests change directories). Thread-safe.
std::shared_ptr<IndexWriter> shared_index_writer(const WriterConfig& config);
// Stops the process's writer, when one runs (shutdown).
void stop_shared_index_writer();

// True while changes handed over may be missing from the index for longer than a turn: some wait
// in the pending file or (in this process's writer) in memory, or a rebuild has not finished.
// Searches say that their results may be incomplete meanwhile. A few file look-ups.
bool index_may_lack_changes(const std::filesystem::path& index_dir);

}  // namespace wf::search
