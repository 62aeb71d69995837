// The header step of the folder pass: the headers of messages new since the last pass become
// stored rows. A folder's first sync takes the newest 2000 messages in windows of 500; later
// passes everything above the stored last UID. Each window is parsed while the next one is on
// the wire, and stored in one short transaction that also advances the stored last UID, so a
// pass cut off anywhere leaves rows and last UID in step and the next pass goes on from there.
// A header that does not parse is stored as a placeholder row, so it never vanishes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_error.h"
#include "core/sync/index_feed.h"
#include "core/triage/shield_words.h"
#include "imap/client.h"
#include "imap/types.h"
#include "model/email.h"
#include "model/folder.h"
#include "storage/database.h"
#include "storage/repo_email.h"
#include "util/result.h"
#include "util/text_table.h"
#include "util/uuid.h"

namespace wf::core::sync {

inline constexpr std::uint32_t kFirstSyncLimit = wf::kFirstSyncLimit;
inline constexpr std::uint32_t kHeaderWindow = 500;
inline constexpr std::chrono::milliseconds kHeaderFetchLimit{90'000};
inline constexpr std::string_view kUnreadableBodyText = "could not read this message";

// A connection for one of the pass's writers (header rows, bodies): its commits do not wait
// for the disk (synchronous=NORMAL). In WAL mode the file stays consistent whatever happens; a
// power failure can only take the last commits, and what they held comes again (header rows
// move the stored last UID in the same transaction, so their UIDs are fetched again; a lost body
// is fetched when its message is opened). Connections that write what the user did keep the full
// sync: this one is never handed to anyone else. Its page cache is 8 MB: a writer of many rows
// touches every index at random places.
Result<storage::Connection, CoreError> open_sync_writer(const std::filesystem::path& database);

// What the stored mail said of a record when it was parsed, read on the parsing thread so that
// the writer, the step's bottleneck, need not: the thread of the first of its links that a stored
// message has, and its addresses that no contact had.
struct StoredLookups {
    bool done = false;  // false: the writer looks for itself
    std::optional<std::string> stored_thread;
    std::vector<std::string> people_without_contact;
};

// One message of a folder pass with its server UID.
struct FetchedEmail {
    std::uint32_t uid = 0;
    Email email;
    StoredLookups looked_up;
    // The column texts of `email`, made when it was parsed; whoever changes the fields they come
    // from resets them.
    std::optional<storage::EmailColumnTexts> texts;
    // Set by the store: its row now holds the flags this fetch brought (inserted, or a local
    // copy attached), so the same pass's flag sync has nothing to tell it.
    bool row_holds_flags = false;
    // Set by the store when the record became a row of its own: mail new to the store, as
    // against a local copy it was attached to or a duplicate.
    bool inserted = false;
    // The inbox shield's category of the record's header fields, when the step classifies
    // (HeaderStep::shield): stored with the row when it is not Personal.
    std::optional<EmailCategory> shield_category;
};

// The records of the items above `last_uid` (every item when it is 0), in the order fetched,
// with `highest` raised to their greatest UID. An item whose header does not parse becomes a
// placeholder: sender, subject and date as far as they read, the body kUnreadableBodyText.
// Given `run_elsewhere`, the parsing is spread over the threads it runs jobs on; given the
// `database`, the parsing threads also do the records' StoredLookups.
std::vector<FetchedEmail> build_header_records(
    const std::vector<imap::FetchedHeader>& items, const Uuid& account_id, const Uuid& folder_id,
    std::uint32_t last_uid, std::uint32_t& highest,
    const std::function<void(std::function<void()>)>& run_elsewhere = {},
    const std::filesystem::path& database = {});

// The threads of messages being stored. A message joins the thread of the first of its links
// (In-Reply-To, then References, then its own Message-ID; compared without angle brackets) that a
// message handled here already has, else the thread of a stored message with that Message-ID,
// else starts one named by its first link. Kept across the batches of a step, so a reply handled
// before its parent shares the parent's thread, as does the parent.
class ThreadKeys {
  public:
    // The thread the message joins; nothing is learnt yet. Given lookups done beforehand, the
    // stored thread is theirs instead of one read now.
    std::string choose(storage::Connection& db, const std::optional<std::string>& in_reply_to,
                       const std::vector<std::string>& references, const std::string& message_id,
                       const StoredLookups* looked_up = nullptr);
    // The thread of the first link a stored message has, read from `db`.
    static Result<std::optional<std::string>, storage::StorageError> stored_thread(
        storage::Connection& db, const std::optional<std::string>& in_reply_to,
        const std::vector<std::string>& references, const std::string& message_id);
    // Every link of the message now leads to `thread`.
    void learn(const std::optional<std::string>& in_reply_to,
               const std::vector<std::string>& references, const std::string& message_id,
               const std::string& thread);
    // The thread a link leads to, when one was learnt.
    std::optional<std::string> known(const std::string& link) const;

  private:
    // A thread is kept as a number of `texts_` with a flag: set, the thread is that text in
    // angle brackets (the usual case: a thread is named by a link), so it costs nothing more.
    static constexpr std::uint32_t kNoThread = TextTable::kNone;
    std::uint32_t thread_code(const std::string& thread);
    std::string thread_text(std::uint32_t code) const;
    std::uint32_t thread_of_link(std::string_view link) const;

    // A 100,000-message step learns some 130,000 links: kept compactly, not as a map of strings.
    TextTable texts_;                       // the links, and threads not named by one
    std::vector<std::uint32_t> thread_of_;  // by text number: the thread's code, or kNoThread
};

// The addresses a header step has looked up as contacts already, each looked up once: a catch-up
// learns thousands and looks each message's people up in it, and a set of strings spent a node
// and a copy on each and chased a pointer on every look.
using KnownPeople = TextTable;

// How many header rows go in the next transaction, learnt from how long the last ones took: each
// aims at kWriteSlice, so another sync writer waits for one slice at most, whatever the disk and
// the rows are like (a command does not wait for the slice: the transaction ends for it after
// the row under way). Larger transactions cost less per row, as each touches an index page once
// for many rows, up to about a thousand rows.
class TransactionSizer {
  public:
    static constexpr std::chrono::milliseconds kWriteSlice{100};
    static constexpr std::size_t kFewest = 16, kMost = 1000, kFirst = 200;

    std::size_t rows() const { return rows_; }
    void took(std::size_t rows, std::chrono::steady_clock::duration spent);

  private:
    std::size_t rows_ = kFirst;
};

// An e-mail's inbox shield category, stored as every step that sorts new mail stores it: only one
// that is not Personal. A failure is logged under `log_target` and leaves the e-mail without one.
void keep_shield_category(storage::Connection& db, const std::string& email_id,
                          const std::string& sender, EmailCategory category,
                          std::string_view log_target);

// In one transaction: each record attached to a local copy waiting for its UID (by Message-ID)
// or inserted (duplicates ignored), the people of an inserted one kept as contacts and its shield
// category (FetchedEmail::shield_category) kept, and the stored last UID raised to `highest`.
// The number inserted; the first store error rolls the whole batch back. `known_people`, kept by
// the caller across batches, holds the addresses already looked up, so each is looked up once.
// Given `threads`, a record with a Message-ID and no thread is inserted with its thread id (the
// record keeps it), so no later step has to read the rows again for it. Given `written`, the
// transaction ends early, after at least one record, once a command waits to write: `*written` says
// how many records it took (the rest are left as they were, for the next transaction), and the last
// UID is raised only as far as those.
Result<std::uint32_t, CoreError> store_header_records(
    storage::Connection& db, std::span<FetchedEmail> records, const Uuid& account_id,
    std::string_view folder_path, std::uint32_t last_uid, std::uint32_t highest,
    KnownPeople* known_people = nullptr, ThreadKeys* threads = nullptr,
    std::size_t* written = nullptr);
// The same for records that stay where they are (a writer's pending parts): a record is large,
// and moving each into a batch of its own was a share of the header writer's time.
Result<std::uint32_t, CoreError> store_header_records(
    storage::Connection& db, std::span<FetchedEmail* const> records, const Uuid& account_id,
    std::string_view folder_path, std::uint32_t last_uid, std::uint32_t highest,
    KnownPeople* known_people = nullptr, ThreadKeys* threads = nullptr,
    std::size_t* written = nullptr);

// Hands a batch that store_header_records stored to the index, once its transaction is done: the
// rows it inserted as header documents (search/header_docs.h); the local copies it gave UIDs as
// their rows, read again from `db`, since their ids, bodies and threads are the copies' own.
void index_stored_headers(IndexFeed& index, storage::Connection& db, const Uuid& folder_id,
                          std::span<const FetchedEmail> batch);
void index_stored_headers(IndexFeed& index, storage::Connection& db, const Uuid& folder_id,
                          std::span<FetchedEmail* const> batch);

struct HeaderStep {
    // How long a request's answer may pause (kHeaderFetchLimit; tests shorten it).
    std::chrono::milliseconds fetch_limit = kHeaderFetchLimit;
    std::filesystem::path database;
    Uuid account_id;
    Uuid folder_id;
    std::string folder_path;
    std::uint32_t exists = 0;    // messages in the folder, as SELECT said
    std::uint32_t last_uid = 0;  // stored before the step; 0: first sync
    // Parses a window's items on other threads while the session fetches the next one; unset:
    // parsed on the calling thread.
    std::function<void(std::function<void()>)> run_elsewhere;
    // How many of the newest new records the result keeps (the body prefetch's count): a
    // catch-up of 100,000 messages must not hold them all.
    std::size_t keep_newest = SIZE_MAX;
    // Called on the fetching thread once every window is in while rows are still being written,
    // with the session (free until the step returns) and the newest keep_newest new UIDs
    // received, ascending: the next steps' first requests need not wait for the writes.
    std::function<void(imap::ImapClient&, std::span<const std::uint32_t>)> once_fetched;
    // Learns of every batch written (index_stored_headers); null: the index learns nothing.
    IndexFeed* index = nullptr;
    // Given, the parsing threads classify each new record for the inbox shield with these words,
    // and an inserted row gets its category in the transaction that stores it, as the triage
    // would have given it from the row: the triage after the pass need not read the rows again,
    // and a pass cut off between the two leaves no new row unsorted. Shared: parsing jobs may
    // outlive a step that failed.
    std::shared_ptr<const triage::ShieldWords> shield;
};

inline constexpr std::size_t kUnseenSummaries = 5;

struct HeaderStepResult {
    std::vector<FetchedEmail> records;  // the newest keep_newest new records, in fetch order
    std::uint32_t new_records = 0;      // every new record, kept or not
    std::uint32_t new_unseen = 0;       // of these, without \Seen
    std::vector<Email> last_unseen;     // the last kUnseenSummaries of those, in fetch order
    std::uint32_t inserted = 0;
    std::uint32_t highest = 0;  // the stored last UID afterwards
    // The UIDs whose rows took their flags from this step's fetch, ascending. The fetch came after
    // SELECT, so those flags are at least as new as the mod-sequence SELECT reported.
    std::vector<std::uint32_t> fresh_uids;
    // The UIDs of the rows this step inserted, ascending: the new mail that rules and the inbox
    // shield act on. Messages found again by their Message-ID (moved or appended locally,
    // remapped after a UIDVALIDITY change) are not among them.
    std::vector<std::uint32_t> inserted_uids;
    // Each inserted row got its shield category as it was stored (HeaderStep::shield).
    bool shielded = false;
    // What could not be done: the fetch that failed or timed out and cut the step short (what
    // came before it is stored, and the next pass asks again from there); after
    // sync_folder_mail, a later step's failure when the headers came whole.
    std::optional<CoreError> failure;
    // The step's writer connection (open_sync_writer), no transaction open, for the pass's next
    // writes: opening another reads the schema again, and closing this one on the way frees its
    // page cache while the pass waits.
    std::optional<storage::Connection> writer;
};

// A first sync takes the newest kFirstSyncLimit by sequence number in windows of kHeaderWindow;
// a catch-up takes every UID above the last stored one, in windows of kHeaderWindow UIDs once
// more than a window may be waiting (found by UID SEARCH ALL), else in one request. A window's
// answers are parsed and written while the rest of it is on the wire. Fetch failures and
// time-outs are logged, kept as the result's failure, and keep what came before them; the
// stored last UID then stays below every UID of the window that failed, so the next pass asks
// for them again. Only a store failure is an error.
Result<HeaderStepResult, CoreError> fetch_new_headers(imap::ImapClient& session,
                                                      const HeaderStep& step);

// The Message-ID without the '<' and '>' at its ends, as the store compares Message-IDs.
std::string_view trim_brackets(std::string_view id);

// The value of the block's Message-ID header (name in any case, folded lines joined), or none.
std::optional<std::string> extract_message_id_header(std::string_view raw_header);

}  // namespace wf::core::sync
