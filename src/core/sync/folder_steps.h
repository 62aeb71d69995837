// The steps of the folder pass after the header step, each on the pass's session with the
// folder selected and on short database connections of its own: the UIDVALIDITY change, the
// body prefetch, the removal of messages deleted on the server, the flag sync, thread ids.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/core_error.h"
#include "core/sync/connection_pool.h"
#include "core/sync/headers.h"
#include "core/sync/index_feed.h"
#include "imap/client.h"
#include "model/email.h"
#include "storage/database.h"
#include "storage/shared_connection.h"
#include "util/result.h"
#include "util/uuid.h"

namespace wf::core::sync {

// The store opened for one step; its failure as a Storage error.
Result<storage::Connection, CoreError> open_store(const std::filesystem::path& database);
// A connection kept open between short steps (storage::borrow_database_for_sync), for the steps
// of a pass that read or write a little: opening and setting one up each time costs more than
// they do. Its commits do not wait for the disk, as the header writer's do not.
Result<storage::SharedConnection, CoreError> borrow_store(const std::filesystem::path& database);

struct FolderRef {
    std::filesystem::path database;
    Uuid account_id;
    Uuid folder_id;
    std::string folder_path;
};

// ---- UIDVALIDITY change ----------------------------------------------------------------------

struct RemapCounts {
    std::uint32_t remapped = 0;
    std::uint32_t orphaned = 0;
};

// Message-ID (as the header carries it) to the UIDs of the messages that carry it, ascending:
// several messages may share one.
std::map<std::string, std::vector<std::uint32_t>> message_id_map(
    const std::vector<imap::FetchedHeader>& all);

// In one transaction: every UID of the folder cleared first (the old UIDs would collide with
// the new ones in the unique index), then each row given a new UID its Message-ID has on the
// server or made an orphan (rows sharing a Message-ID take its UIDs in the order of their old
// ones, one each), the new UIDVALIDITY stored, last UID and highest mod-sequence reset. A
// failure changes nothing.
Result<RemapCounts, CoreError> remap_uids_after_uidvalidity_change(
    storage::Connection& db, const FolderRef& folder, std::uint32_t new_uidvalidity,
    const std::map<std::string, std::vector<std::uint32_t>>& by_message_id);

// The part of check_uidvalidity that needs no server: the server's UIDVALIDITY stored when none
// is known; true when the stored one stands (stored now, the same, or the server sent 0), false
// when it changed and check_uidvalidity has the rows to remap.
Result<bool, CoreError> settle_uidvalidity_locally(storage::Connection& db, const FolderRef& folder,
                                                   std::uint32_t server);

// The stored UIDVALIDITY against the server's: stored when none is known (the server's 0
// included); after a change, every header fetched and the rows remapped (warn "UIDVALIDITY
// changed for folder '{}' — remapping UIDs", info "UIDVALIDITY reset for '{}': {} remapped, {}
// orphaned"). A server that sends none changes nothing.
Result<void, CoreError> check_uidvalidity(imap::ImapClient& session, storage::Connection& db,
                                          const FolderRef& folder, std::uint32_t server);

// ---- body prefetch ---------------------------------------------------------------------------

inline constexpr std::chrono::milliseconds kPrefetchLimit{120'000};
inline constexpr std::chrono::milliseconds kSelectLimit{30'000};
inline constexpr std::chrono::milliseconds kUnseenLimit{15'000};

// How long each request of a folder pass lets the server pause (a limit is on its silence, not on
// a whole answer: a slow link that keeps sending is not cut off). Fixed in the program; tests
// shorten them.
struct PassLimits {
    std::chrono::milliseconds select = kSelectLimit;
    std::chrono::milliseconds unseen = kUnseenLimit;
    std::chrono::milliseconds headers = kHeaderFetchLimit;
    std::chrono::milliseconds bodies = kPrefetchLimit;
};

// The session replaced by a new one from `pool` with `path` selected again, after a step lost
// it; without a pool the loss is the error (cause Network).
Result<void, CoreError> select_again(imap::ImapClient& session, ImapConnectionPool* pool,
                                     const std::string& path);
inline constexpr int kPrefetchFailuresInARow = 3;

struct PrefetchStep {
    // How long a request's answer may pause (kPrefetchLimit; tests shorten it).
    std::chrono::milliseconds fetch_limit = kPrefetchLimit;
    FolderRef folder;
    std::size_t prefetch_count = 50;     // of the newest new messages
    std::size_t chunk_size = 10;         // UIDs per request; 0 counts as 1
    ImapConnectionPool* pool = nullptr;  // for a new session after a failed request; null: none
    IndexFeed* index = nullptr;
    // Parses a request's messages on other threads while the session fetches the next request;
    // unset: parsed on the fetching thread.
    std::function<void(std::function<void()>)> run_elsewhere;
};

// The OpenPGP data of a whole message whose parse found it OpenPGP-encrypted, for revising a row
// stored from the header block alone (storage::revise_inline_encryption): a header block cannot
// show an armored message in the text. Null when the parse found no such protection.
const std::vector<std::uint8_t>* inline_encryption_payload(const Email& whole);

// Bodies per write transaction: a command waiting to write waits for at most this many.
inline constexpr std::size_t kBodiesPerTransaction = 8;

// Messages whose bodies the header step asks for early, at most.
inline constexpr std::size_t kEarlyBodies = 50;

// The first requests of the body prefetch (as many as hold kEarlyBodies messages) and the expunge
// step's UID SEARCH ALL, sent while the header step still writes its rows (its session is idle
// then); the bodies are parsed meanwhile.
// The steps take the answers instead of asking again; a request that failed is asked again by
// its step, as if it had not been sent early.
class EarlyRequests {
  public:
    EarlyRequests();
    ~EarlyRequests();
    EarlyRequests(const EarlyRequests&) = delete;
    EarlyRequests& operator=(const EarlyRequests&) = delete;

    // `newest`: the newest new UIDs, ascending, as the header step received them.
    void send(imap::ImapClient& session, const PrefetchStep& prefetch,
              std::span<const std::uint32_t> newest);

    struct State;

  private:
    friend Result<void, CoreError> prefetch_bodies(imap::ImapClient&, const PrefetchStep&,
                                                   const std::vector<FetchedEmail>&, EarlyRequests*,
                                                   std::optional<storage::Connection>,
                                                   std::optional<storage::Connection>*);
    friend Result<void, CoreError> reconcile_expunged(imap::ImapClient&, const FolderRef&,
                                                      std::uint32_t, std::uint32_t, IndexFeed*,
                                                      EarlyRequests*, std::optional<CoreError>*,
                                                      std::vector<std::uint32_t>*);
    std::unique_ptr<State> state_;
};

// The whole messages of the newest new records, in requests of chunk_size, a new session after
// a failed request, three failures in a row end it. While the next request is on the wire, what
// the previous one brought is parsed and, on a writer thread, written into the stored rows
// (transactions of kBodiesPerTransaction) and handed to the index with the rows' stored flags.
// Errors: a failed reconnect, a failed write. With `early`, its first requests are taken as far as
// they asked for the same messages. `writer`: a sync writer connection to write with (the header
// step's, HeaderStepResult::writer), else one is opened. `writer_after`, given, receives the
// writer connection it was given (nothing when it was given none) instead of its being closed
// here: closing it frees its cache, which the caller may do off its way.
Result<void, CoreError> prefetch_bodies(imap::ImapClient& session, const PrefetchStep& step,
                                        const std::vector<FetchedEmail>& new_records,
                                        EarlyRequests* early = nullptr,
                                        std::optional<storage::Connection> writer = std::nullopt,
                                        std::optional<storage::Connection>* writer_after = nullptr);

// ---- removal of messages deleted on the server -------------------------------------------------

// UID SEARCH ALL, then the folder's rows whose UID the server no longer has (up to
// `covered_up_to`) deleted and handed to the index for removal. An empty answer while the server
// says the folder holds messages deletes nothing. A failed search is logged and skips the step
// (`search_failed`, given, receives it); only a database that cannot be opened is an error. With
// `early`, its answer is taken when it has one. `server_uids`, given, receives the answer.
Result<void, CoreError> reconcile_expunged(imap::ImapClient& session, const FolderRef& folder,
                                           std::uint32_t exists, std::uint32_t covered_up_to,
                                           IndexFeed* index, EarlyRequests* early = nullptr,
                                           std::optional<CoreError>* search_failed = nullptr,
                                           std::vector<std::uint32_t>* server_uids = nullptr);

// ---- server messages the store lacks -----------------------------------------------------------

// The folder's server messages at or below `covered_up_to` and from its lowest stored UID on that
// have no row (`server_uids`: the answer of UID SEARCH ALL), fetched and stored as new mail is: a
// store written while a folder kept one row per Message-ID lacks the messages that shared one.
// Older messages a first sync left on the server stay there, and so do those an open entry of
// the account's queue names (a move or delete on its way) or whose Message-ID a local copy waits
// under. The number stored; a failed fetch is the IMAP error (what came before it stays).
Result<std::uint32_t, CoreError> store_missing_messages(imap::ImapClient& session,
                                                        const FolderRef& folder,
                                                        std::span<const std::uint32_t> server_uids,
                                                        std::uint32_t covered_up_to,
                                                        IndexFeed* index);

// A folder the server reports empty: its rows with UIDs go, and their documents.
Result<void, CoreError> empty_folder_locally(const FolderRef& folder, IndexFeed* index);

// ---- flag sync -------------------------------------------------------------------------------

// With a HIGHESTMODSEQ from SELECT: nothing when it equals the stored one, the changes since
// the stored one otherwise (every flag when none is stored or the server's is lower), then the
// new value stored. Without: every flag. A message with a pending local flag change keeps its
// flags, and the stored value then does not move past that change. `fresh_uids` (ascending) are
// the UIDs whose rows took their flags from this pass's header fetch, after SELECT: the fetched
// flags of those are passed over, and when every stored row is one of them nothing is fetched.
// The rows whose read or starred state changed go to `index` once written.
Result<void, CoreError> sync_flags(imap::ImapClient& session, const FolderRef& folder,
                                   std::optional<std::uint64_t> server_modseq,
                                   std::span<const std::uint32_t> fresh_uids = {},
                                   IndexFeed* index = nullptr);

// The server's flag names of each UID merged into the stored rows; the number changed. Pending
// local changes are passed over (`skipped_pending` counts them), and so are the messages of
// `pending_when_asked`: those with a local change pending when the flags were asked for, which
// the server's answer may predate although the change has been carried (and left the queue)
// since. Given `for_index`, it receives the rows whose read or starred state changed, as their
// documents must show them.
Result<std::uint32_t, CoreError> apply_flag_updates(
    storage::Connection& db, const FolderRef& folder, const std::vector<imap::MessageFlags>& flags,
    std::uint32_t& skipped_pending, std::vector<search::FlagUpdate>* for_index = nullptr,
    const std::set<std::string>* pending_when_asked = nullptr);

// ---- thread ids ------------------------------------------------------------------------------

// At most `limit` of the newest unthreaded messages with a Message-ID get a thread id; the
// number written.
Result<std::uint32_t, CoreError> compute_thread_ids(storage::Connection& db, std::uint32_t limit);

}  // namespace wf::core::sync
