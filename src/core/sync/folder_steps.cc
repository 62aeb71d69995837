#include "core/sync/folder_steps.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "core/sync/ordered_writer.h"
#include "core/unkept_write.h"
#include "imap/flags.h"
#include "mime/message.h"
#include "storage/json_columns.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "storage/repo_operations.h"
#include "storage/repo_sync_state.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::core::sync {
namespace {

constexpr std::string_view kUidvalidity = "wrenfold_core::sync::uidvalidity";
constexpr std::string_view kPrefetch = "wrenfold_core::sync::body_prefetch";
constexpr std::string_view kFlagSync = "wrenfold_core::sync::flags";
constexpr std::string_view kExpunge = "wrenfold_core::sync::expunge";
constexpr std::string_view kFlags = "wrenfold_core::sync::flag_sync";
constexpr std::string_view kCondstore = "wrenfold_core::sync::condstore";
constexpr std::string_view kThread = "wrenfold_core::sync::thread";

CoreError step_storage_error(storage::StorageError e) {
    return CoreError::from(std::move(e));
}
CoreError sql_error(storage::SqlError e) {
    return CoreError::from(storage::StorageError(std::move(e)));
}

bool step_timed_out(const imap::ImapError& e) {
    return e.cause() == imap::ImapError::Cause::TimedOut;
}

// The flags the server's names stand for, by exact name: a keyword that merely contains
// "Seen" ("$NotSeen", say) is no \Seen.
EmailFlags flags_of(const std::vector<std::string>& names) {
    return imap::map_imap_flags(names);
}

}  // namespace

Result<storage::Connection, CoreError> open_store(const std::filesystem::path& database) {
    auto db = storage::open_database(database);
    if (!db) return Err{step_storage_error(std::move(db).error())};
    return std::move(db).value();
}

Result<storage::SharedConnection, CoreError> borrow_store(const std::filesystem::path& database) {
    auto db = storage::borrow_database_for_sync(database);
    if (!db) return Err{step_storage_error(std::move(db).error())};
    return std::move(db).value();
}

// ---- UIDVALIDITY change ----------------------------------------------------------------------

std::map<std::string, std::vector<std::uint32_t>> message_id_map(
    const std::vector<imap::FetchedHeader>& all) {
    std::map<std::string, std::vector<std::uint32_t>> out;
    for (const auto& h : all)
        if (auto id = extract_message_id_header(h.raw_header)) out[*id].push_back(h.uid);
    for (auto& [id, uids] : out) std::sort(uids.begin(), uids.end());
    return out;
}

Result<RemapCounts, CoreError> remap_uids_after_uidvalidity_change(
    storage::Connection& db, const FolderRef& folder, std::uint32_t new_uidvalidity,
    const std::map<std::string, std::vector<std::uint32_t>>& by_message_id) {
    auto rows = storage::list_folder_uid_map(db, folder.folder_id);
    if (!rows) return Err{step_storage_error(std::move(rows).error())};
    // Rows sharing a Message-ID take that id's new UIDs in the order of their old ones: the
    // server keeps its messages' order when it numbers them again.
    std::sort(rows->begin(), rows->end(),
              [](const auto& a, const auto& b) { return a.uid < b.uid; });
    auto tx = storage::Transaction::begin(db, storage::Transaction::Mode::Immediate);
    if (!tx) return Err{sql_error(std::move(tx).error())};
    RemapCounts counts;
    // Orphan every row first: the unique (folder, UID) index would refuse a new UID that an old
    // row of the folder still carries.
    for (const auto& row : *rows)
        if (auto r = storage::mark_email_orphaned(db, row.id); !r)
            return Err{step_storage_error(std::move(r).error())};
    std::map<std::string, std::size_t> given;  // by Message-ID: how many of its UIDs went
    for (const auto& row : *rows) {
        auto found = row.message_id ? by_message_id.find(*row.message_id) : by_message_id.end();
        if (found == by_message_id.end()) {
            ++counts.orphaned;
            continue;
        }
        // More rows than the server has messages of that Message-ID: the rest stay orphans.
        std::size_t& next = given[found->first];
        if (next == found->second.size()) {
            ++counts.orphaned;
            continue;
        }
        if (auto r = storage::set_email_imap_uid(db, row.id, found->second[next++]); !r)
            return Err{step_storage_error(std::move(r).error())};
        ++counts.remapped;
    }
    if (auto r =
            storage::set_uidvalidity(db, folder.account_id, folder.folder_path, new_uidvalidity);
        !r)
        return Err{step_storage_error(std::move(r).error())};
    if (auto r = storage::reset_last_uid(db, folder.account_id, folder.folder_path); !r)
        return Err{step_storage_error(std::move(r).error())};
    // Mod-sequences of the old UIDVALIDITY say nothing about the new one.
    if (auto r = storage::set_highest_modseq(db, folder.account_id, folder.folder_path, 0); !r)
        return Err{step_storage_error(std::move(r).error())};
    if (auto c = tx->commit(); !c) return Err{sql_error(std::move(c).error())};
    return counts;
}

Result<bool, CoreError> settle_uidvalidity_locally(storage::Connection& db, const FolderRef& folder,
                                                   std::uint32_t server) {
    const std::string& path = folder.folder_path;
    auto stored = storage::get_uidvalidity(db, folder.account_id, path);
    if (!stored) return Err{step_storage_error(std::move(stored).error())};
    if (*stored == 0) {
        if (auto r = storage::set_uidvalidity(db, folder.account_id, path, server); !r)
            return Err{step_storage_error(std::move(r).error())};
        return true;
    }
    return server == 0 || server == *stored;
}

Result<void, CoreError> check_uidvalidity(imap::ImapClient& session, storage::Connection& db,
                                          const FolderRef& folder, std::uint32_t server) {
    const std::string& path = folder.folder_path;
    WF_TRY(const bool stands, settle_uidvalidity_locally(db, folder, server));
    if (stands) return {};
    log::warn(kUidvalidity, fmt("UIDVALIDITY changed for folder '{}' — remapping UIDs", path));
    auto all = imap::uid_fetch_headers(session, "1:*");
    if (!all) return Err{CoreError::from(std::move(all).error())};
    WF_TRY(RemapCounts counts,
           remap_uids_after_uidvalidity_change(db, folder, server, message_id_map(*all)));
    log::info(kUidvalidity, fmt("UIDVALIDITY reset for '{}': {} remapped, {} orphaned", path,
                                counts.remapped, counts.orphaned));
    return {};
}

// ---- body prefetch ---------------------------------------------------------------------------

Result<void, CoreError> select_again(imap::ImapClient& session, ImapConnectionPool* pool,
                                     const std::string& path) {
    if (!pool)
        return Err{CoreError::from(imap::ImapError::connection(imap::kSessionUnavailable)
                                       .with_cause(imap::ImapError::Cause::Network))};
    WF_TRY(imap::ImapClient fresh, pool->connect());
    auto selected = imap::select_folder(fresh, path);
    if (!selected) return Err{CoreError::from(std::move(selected).error())};
    session = std::move(fresh);
    return {};
}

namespace {

Result<void, CoreError> reconnect_for_prefetch(imap::ImapClient& session, const PrefetchStep& s) {
    if (!s.pool) return {};  // a pass on its own session goes on with it
    log::info(kPrefetch, fmt("Folder {}: reconnecting after error...", s.folder.folder_path));
    if (auto out = imap::imap_logout(session); !out)
        log::debug(kPrefetch, fmt("LOGOUT before reconnecting failed: {}", out.error().display()));
    return select_again(session, s.pool, s.folder.folder_path);
}

// Writes the bodies of one request into the stored rows (short transactions, so a command
// waiting to write never waits behind the whole prefetch) and hands those rows, with their
// stored flags, to the index.
Result<void, CoreError> store_and_index_bodies(storage::Connection& db, const PrefetchStep& s,
                                               const std::vector<FetchedEmail>& bodies) {
    if (bodies.empty()) return {};
    for (std::size_t i = 0; i < bodies.size();) {
        storage::give_way_to_waiting_writers();  // a command waiting to write goes first
        auto tx = storage::Transaction::begin(db, storage::Transaction::Mode::Immediate);
        if (!tx) return Err{sql_error(std::move(tx).error())};
        // At most half a transaction left over joins it: a request's ten bodies went as 8 and
        // 2, two commits where one does (a command that waits still gets in after the body under
        // way).
        const std::size_t left = bodies.size() - i;
        const std::size_t first = i,
                          end = i + (left <= kBodiesPerTransaction + kBodiesPerTransaction / 2
                                         ? left
                                         : kBodiesPerTransaction);
        for (; i < end; ++i) {
            // One that starts waiting meanwhile gets in after this body, not after them all.
            if (i > first && storage::a_command_waits_to_write()) break;
            const FetchedEmail& f = bodies[i];
            if (auto r = storage::update_body_by_uid(db, s.folder.account_id, s.folder.folder_path,
                                                     f.uid, f.email.body_text, f.email.body_html,
                                                     f.email.attachments);
                !r)
                return Err{step_storage_error(std::move(r).error())};
            if (const auto* payload = inline_encryption_payload(f.email))
                if (auto r = storage::revise_inline_encryption_by_uid(
                        db, s.folder.account_id, s.folder.folder_path, f.uid, *payload);
                    !r)
                    return Err{step_storage_error(std::move(r).error())};
        }
        if (auto c = tx->commit(); !c) return Err{sql_error(std::move(c).error())};
    }
    if (!s.index) return {};
    std::vector<Email> indexed;
    for (const FetchedEmail& f : bodies)
        if (auto row = storage::get_email_by_uid(db, s.folder.folder_id, f.uid); row && *row)
            indexed.push_back(std::move(**row));
    s.index->index(std::move(indexed));
    return {};
}

// Messages per parse job.
constexpr std::size_t kBodyParseChunk = 8;

}  // namespace

const std::vector<std::uint8_t>* inline_encryption_payload(const Email& whole) {
    const auto* e = std::get_if<EncryptionStatus::Encrypted>(&whole.encryption.value);
    if (!e || e->protocol != CryptoProtocol::Pgp || !whole.raw_encrypted_body ||
        whole.raw_encrypted_body->empty())
        return nullptr;
    return &*whole.raw_encrypted_body;
}

// Outside the unnamed namespace: EarlyRequests keeps one.
namespace prefetching {

// One request's messages being parsed: by jobs handed to `run_elsewhere` when it is given, else
// at once on the calling thread.
class ParsingBodies {
  public:
    ParsingBodies(std::vector<imap::FetchedMessage> messages, const PrefetchStep& s)
        : state_(std::make_shared<State>()) {
        State& st = *state_;
        st.messages = std::move(messages);
        st.out.resize(st.messages.size());
        const Uuid account = s.folder.account_id, folder = s.folder.folder_id;
        if (!s.run_elsewhere || st.messages.size() <= kBodyParseChunk) {
            parse(st, 0, st.messages.size(), account, folder);
            return;
        }
        st.remaining = (st.messages.size() + kBodyParseChunk - 1) / kBodyParseChunk;
        for (std::size_t begin = 0; begin < st.messages.size(); begin += kBodyParseChunk) {
            const std::size_t end = std::min(st.messages.size(), begin + kBodyParseChunk);
            s.run_elsewhere([state = state_, begin, end, account, folder] {
                parse(*state, begin, end, account, folder);
                std::lock_guard lock(state->mutex);
                if (--state->remaining == 0) state->done.notify_all();
            });
        }
    }

    // Waits for the jobs and gives the messages that parsed, in the order fetched.
    std::vector<FetchedEmail> take() {
        std::unique_lock lock(state_->mutex);
        state_->done.wait(lock, [&] { return state_->remaining == 0; });
        std::vector<FetchedEmail> parsed;
        for (auto& f : state_->out)
            if (f) parsed.push_back(std::move(*f));
        return parsed;
    }

  private:
    struct State {
        std::vector<imap::FetchedMessage> messages;
        std::vector<std::optional<FetchedEmail>> out;
        std::mutex mutex;  // guards remaining
        std::condition_variable done;
        std::size_t remaining = 0;
    };

    static void parse(State& st, std::size_t begin, std::size_t end, const Uuid& account,
                      const Uuid& folder) {
        for (std::size_t i = begin; i < end; ++i) {
            imap::FetchedMessage& m = st.messages[i];
            auto parsed = mime::parse_raw_message_undated(m.body, account, folder);
            if (!parsed) {
                log::warn(kPrefetch,
                          fmt("Prefetch parse fail UID {}: {}", m.uid, parsed.error().display()));
            } else {
                st.out[i] = FetchedEmail{m.uid, std::move(parsed).value()};
            }
            std::string().swap(m.body);  // the raw bytes are done with
        }
    }

    std::shared_ptr<State> state_;  // shared with the jobs, which may outlive a failed pass
};

}  // namespace prefetching

namespace {

using prefetching::ParsingBodies;

// The UIDs of one prefetch request: newest first, from `first` of `newest_first`.
std::string request_set(const std::vector<std::uint32_t>& newest_first, std::size_t first,
                        std::size_t chunk) {
    std::string set;
    for (std::size_t i = first; i < std::min(newest_first.size(), first + chunk); ++i) {
        if (!set.empty()) set += ',';
        set += std::to_string(newest_first[i]);
    }
    return set;
}

}  // namespace

struct EarlyRequests::State {
    struct Bodies {
        std::string set;                      // the request's UIDs
        prefetching::ParsingBodies messages;  // its answer, being parsed
    };
    std::deque<Bodies> bodies;  // the first prefetch requests answered, in request order
    std::optional<std::vector<std::uint32_t>> all_uids;  // UID SEARCH ALL, if answered
};

EarlyRequests::EarlyRequests() : state_(std::make_unique<State>()) {}
EarlyRequests::~EarlyRequests() = default;

void EarlyRequests::send(imap::ImapClient& session, const PrefetchStep& s,
                         std::span<const std::uint32_t> newest) {
    if (s.prefetch_count > 0 && !newest.empty()) {
        std::vector<std::uint32_t> newest_first;
        for (auto it = newest.rbegin();
             it != newest.rend() && newest_first.size() < s.prefetch_count; ++it)
            newest_first.push_back(*it);
        // The requests that hold kEarlyBodies messages, as the step would send them: a large
        // prefetch count must not have every body waiting in memory for the rows.
        const std::size_t chunk = std::max<std::size_t>(s.chunk_size, 1);
        const std::size_t early = std::min(newest_first.size(), std::max(kEarlyBodies, chunk));
        for (std::size_t b = 0; b < early && session.has_session(); b += chunk) {
            std::string set = request_set(newest_first, b, chunk);
            auto got = imap::uid_fetch_bodies_batch(session, set, s.fetch_limit);
            if (!got) break;  // the step asks again from here
            state_->bodies.push_back({std::move(set), ParsingBodies(std::move(got).value(), s)});
        }
    }
    if (!session.has_session()) return;
    if (auto uids = imap::uid_search_all(session)) state_->all_uids = std::move(uids).value();
}

Result<void, CoreError> prefetch_bodies(imap::ImapClient& session, const PrefetchStep& s,
                                        const std::vector<FetchedEmail>& new_records,
                                        EarlyRequests* early,
                                        std::optional<storage::Connection> given_writer,
                                        std::optional<storage::Connection>* writer_after) {
    // Handed on however the step ends, after the body writer below has ended; one opened here
    // is closed.
    struct HandOn {
        std::optional<storage::Connection>& writer;
        std::optional<storage::Connection>* to;
        ~HandOn() {
            if (to && writer) *to = std::move(writer);
        }
    } hand_on{given_writer, given_writer ? writer_after : nullptr};
    if (new_records.empty() || s.prefetch_count == 0) return {};
    std::vector<std::uint32_t> uids;
    for (auto it = new_records.rbegin(); it != new_records.rend() && uids.size() < s.prefetch_count;
         ++it)
        uids.push_back(it->uid);
    const std::string& path = s.folder.folder_path;
    log::info(kPrefetch,
              fmt("Folder {}: prefetching bodies for {} newest emails", path, uids.size()));
    const std::size_t chunk = std::max<std::size_t>(s.chunk_size, 1);
    if (!given_writer) {
        WF_TRY(auto opened, open_sync_writer(s.folder.database));
        given_writer.emplace(std::move(opened));
    }
    storage::Connection& db = *given_writer;
    // The next request goes out while the previous one is parsed and written.
    OrderedWriter<ParsingBodies> writer(
        [&](ParsingBodies& p) { return store_and_index_bodies(db, s, p.take()); }, 2);
    int failures = 0;
    std::size_t b = 0;
    if (early) {
        // Those asked for while the header rows were written: the rows are there now.
        auto& asked = early->state_->bodies;
        while (!asked.empty() && b < uids.size() &&
               asked.front().set == request_set(uids, b, chunk)) {
            if (!writer.push(std::move(asked.front().messages))) return writer.finish();
            asked.pop_front();
            b += chunk;
        }
    }
    for (; b < uids.size(); b += chunk) {
        const std::string set = request_set(uids, b, chunk);
        auto got = imap::uid_fetch_bodies_batch(session, set, s.fetch_limit);
        if (got) {
            failures = 0;
            if (!writer.push(ParsingBodies(std::move(got).value(), s))) break;  // a write failed
            continue;
        }
        ++failures;
        const bool was_timeout = step_timed_out(got.error());
        if (was_timeout)
            log::warn(kPrefetch, fmt("Prefetch timed out after 120s for {}", path));
        else
            log::warn(kPrefetch,
                      fmt("Failed to prefetch bodies for {}: {}", path, got.error().display()));
        if (failures >= kPrefetchFailuresInARow) {
            log::error(kPrefetch, fmt(was_timeout ? "Folder {}: 3 consecutive prefetch timeouts, "
                                                    "stopping"
                                                  : "Folder {}: 3 consecutive prefetch failures, "
                                                    "stopping",
                                      path));
            break;
        }
        if (auto reconnected = reconnect_for_prefetch(session, s); !reconnected) {
            // The reconnect's failure is the answer; a write that failed before it still says so.
            if (auto written = writer.finish(); !written)
                log::warn(kPrefetch, fmt("Folder {}: prefetched bodies not all stored, fetched "
                                         "again when opened: {}",
                                         s.folder.folder_path, written.error().display()));
            return reconnected;
        }
    }
    return writer.finish();
}

// ---- removal of messages deleted on the server -------------------------------------------------

namespace {

void drop_from_index(IndexFeed* index, std::vector<Uuid> ids) {
    if (index && !ids.empty()) index->remove(std::move(ids));
}

}  // namespace

Result<void, CoreError> reconcile_expunged(imap::ImapClient& session, const FolderRef& folder,
                                           std::uint32_t exists, std::uint32_t covered_up_to,
                                           IndexFeed* index, EarlyRequests* early,
                                           std::optional<CoreError>* search_failed,
                                           std::vector<std::uint32_t>* server_uids) {
    auto uids =
        early && early->state_->all_uids
            ? imap::ImapResult<std::vector<std::uint32_t>>(std::move(*early->state_->all_uids))
            : imap::uid_search_all(session);
    if (!uids) {
        log::error(kExpunge,
                   fmt("UID SEARCH ALL failed for {} — expunge reconciliation skipped: {}",
                       folder.folder_path, uids.error().display()));
        if (search_failed) *search_failed = CoreError::from(std::move(uids).error());
        return {};
    }
    if (server_uids) *server_uids = *uids;
    if (uids->empty() && exists > 0) {
        // The server says the folder holds messages and names none: no answer to act on.
        log::warn(kExpunge, fmt("UID SEARCH ALL named no message of {} while it holds {}; "
                                "nothing is removed",
                                folder.folder_path, exists));
        return {};
    }
    WF_TRY(auto db, borrow_store(folder.database));
    auto removed = storage::reconcile_folder_uids(db, folder.folder_id, *uids, covered_up_to);
    if (!removed) {
        log::warn(kExpunge, fmt("Stale UID cleanup failed for {}: {}", folder.folder_path,
                                storage::format_storage_error(removed.error())));
        return {};
    }
    if (!removed->empty())
        log::info(kExpunge, fmt("Folder {}: removed {} stale local emails (deleted on server)",
                                folder.folder_path, removed->size()));
    drop_from_index(index, std::move(removed).value());
    return {};
}

// ---- server messages the store lacks -----------------------------------------------------------

namespace {

constexpr std::string_view kMissing = "wrenfold_core::sync::missing";

// The UIDs of the folder that open entries of the account's queue name (messages on their way out
// of it); none when an entry could name any of them: the folder emptied, renamed or deleted, a
// message known there by its Message-ID alone, an entry that does not read.
Result<std::optional<std::set<std::uint32_t>>, CoreError> uids_on_their_way(
    storage::Connection& db, const FolderRef& folder) {
    auto open = storage::list_open_operations(db, folder.account_id);
    if (!open) return Err{step_storage_error(std::move(open).error())};
    using Some = std::optional<std::set<std::uint32_t>>;
    if (!open->unreadable.empty()) return Some();
    std::set<std::uint32_t> out;
    const std::string& path = folder.folder_path;
    bool any = false;
    auto add = [&](const std::vector<std::uint32_t>& uids) {
        for (std::uint32_t uid : uids) (uid == 0 ? any = true : out.insert(uid).second);
    };
    for (const storage::QueuedOperation& entry : open->readable) {
        const auto& op = entry.payload.value;
        if (const auto* m = std::get_if<storage::MoveOp>(&op); m && m->source_folder == path)
            add(m->uids);
        else if (const auto* d = std::get_if<storage::DeleteOp>(&op); d && d->folder_path == path)
            add(d->uids);
        else if (const auto* c = std::get_if<storage::DraftCopyOp>(&op);
                 c && c->folder_path == path)
            add(c->old_uids);
        else if (const auto* e = std::get_if<storage::EmptyFolderOp>(&op);
                 e && e->folder_path == path)
            any = true;
        else if (const auto* r = std::get_if<storage::RenameFolderOp>(&op);
                 r && (r->old_path == path || r->new_path == path))
            any = true;
        else if (const auto* g = std::get_if<storage::DeleteFolderOp>(&op); g && g->path == path)
            any = true;
    }
    if (any) return Some();
    return Some(std::move(out));
}

}  // namespace

Result<std::uint32_t, CoreError> store_missing_messages(imap::ImapClient& session,
                                                        const FolderRef& folder,
                                                        std::span<const std::uint32_t> server_uids,
                                                        std::uint32_t covered_up_to,
                                                        IndexFeed* index) {
    if (server_uids.empty() || covered_up_to == 0) return 0u;
    std::vector<std::uint32_t> missing;
    std::set<std::string> waiting;
    {
        WF_TRY(auto db, borrow_store(folder.database));
        auto stored = storage::list_folder_uids(db, folder.folder_id, covered_up_to);
        if (!stored) return Err{step_storage_error(std::move(stored).error())};
        if (stored->empty()) return 0u;
        // Usually every server UID in range has its row: nothing more is read.
        std::vector<std::uint32_t> candidates;
        for (std::uint32_t uid : server_uids)
            if (uid >= stored->front() && uid <= covered_up_to &&
                !std::binary_search(stored->begin(), stored->end(), uid))
                candidates.push_back(uid);
        if (candidates.empty()) return 0u;
        WF_TRY(auto on_their_way, uids_on_their_way(db, folder));
        if (!on_their_way) return 0u;  // the next pass, once the queue is carried
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
        for (std::uint32_t uid : candidates)
            if (!on_their_way->count(uid)) missing.push_back(uid);
        auto ids = storage::message_ids_waiting_for_uid(db, folder.folder_id);
        if (!ids) return Err{step_storage_error(std::move(ids).error())};
        waiting = std::move(ids).value();
    }
    if (missing.empty()) return 0u;
    log::info(kMissing, fmt("Folder {}: {} server messages below the last UID have no row; "
                            "fetching them",
                            folder.folder_path, missing.size()));
    std::uint32_t stored_now = 0;
    ThreadKeys threads;
    for (std::size_t at = 0; at < missing.size(); at += kHeaderWindow) {
        const std::size_t n = std::min<std::size_t>(kHeaderWindow, missing.size() - at);
        auto items = imap::uid_fetch_headers_by_uids(
            session, std::span<const std::uint32_t>(missing.data() + at, n));
        if (!items) return Err{CoreError::from(std::move(items).error())};
        std::uint32_t highest = 0;
        auto records =
            build_header_records(*items, folder.account_id, folder.folder_id, 0, highest);
        // One whose Message-ID a local copy waits under is left for the pass after the copy has
        // its UID: it is not that copy.
        std::erase_if(records, [&](const FetchedEmail& r) {
            return r.email.message_id &&
                   waiting.count(std::string(trim_brackets(*r.email.message_id)));
        });
        if (records.empty()) continue;
        WF_TRY(auto db, borrow_store(folder.database));
        WF_TRY(std::uint32_t n_stored,
               store_header_records(db, std::span<FetchedEmail>(records), folder.account_id,
                                    folder.folder_path, covered_up_to, covered_up_to, nullptr,
                                    &threads));
        if (index)
            index_stored_headers(*index, db, folder.folder_id,
                                 std::span<const FetchedEmail>(records));
        stored_now += n_stored;
    }
    return stored_now;
}

Result<void, CoreError> empty_folder_locally(const FolderRef& folder, IndexFeed* index) {
    WF_TRY(auto db, borrow_store(folder.database));
    auto removed = storage::reconcile_folder_uids(db, folder.folder_id, {});
    if (!removed) return Err{step_storage_error(std::move(removed).error())};
    if (!removed->empty())
        log::info(kExpunge, fmt("Folder {}: removed {} stale local emails (deleted on server)",
                                folder.folder_path, removed->size()));
    drop_from_index(index, std::move(removed).value());
    // What was moved in here and is not on the server yet stays (it has no UID to miss): the
    // server's UNSEEN of an empty folder does not count it, its rows do.
    if (auto r =
            storage::update_folder_counts(db, storage::folder_counts::Recount{folder.folder_id});
        !r)
        return Err{step_storage_error(std::move(r).error())};
    return {};
}

// ---- flag sync -------------------------------------------------------------------------------

Result<std::uint32_t, CoreError> apply_flag_updates(
    storage::Connection& db, const FolderRef& folder, const std::vector<imap::MessageFlags>& flags,
    std::uint32_t& skipped_pending, std::vector<search::FlagUpdate>* for_index,
    const std::set<std::string>* pending_when_asked) {
    auto tx = storage::Transaction::begin(db, storage::Transaction::Mode::Immediate);
    if (!tx) return Err{sql_error(std::move(tx).error())};
    // Read once under the transaction: a change queued meanwhile waits for the lock.
    auto pending =
        storage::pending_flag_change_message_ids(db, folder.account_id, folder.folder_path);
    if (!pending) return Err{step_storage_error(std::move(pending).error())};
    // Only what the merge compares (a whole row would decode bodies and address lists), read
    // for every UID at once: a first sync's flag fetch names every message of the folder.
    std::vector<std::uint32_t> uids;
    uids.reserve(flags.size());
    for (const imap::MessageFlags& m : flags) uids.push_back(m.uid);
    auto rows = storage::get_flag_rows_by_uid(db, folder.folder_id, uids);
    if (!rows) return Err{step_storage_error(std::move(rows).error())};
    std::uint32_t changed = 0;
    for (const imap::MessageFlags& m : flags) {
        const auto found = rows->find(m.uid);
        if (found == rows->end()) continue;
        storage::FlagRow& e = found->second;
        if (e.message_id && (pending->count(*e.message_id) ||
                             (pending_when_asked && pending_when_asked->count(*e.message_id)))) {
            log::debug(kFlags,
                       fmt("Skipping server flag update for UID {} — pending local change", m.uid));
            ++skipped_pending;
            continue;
        }
        const EmailFlags server = flags_of(m.flags);
        if (server == e.flags) continue;
        if (auto r = storage::update_email_flags_row(db, e.id, server); !r)
            return Err{step_storage_error(std::move(r).error())};
        if (server.seen != e.flags.seen)
            if (auto r = storage::update_folder_counts(
                    db,
                    storage::folder_counts::RowsChanged{folder.folder_id, server.seen ? -1 : 1});
                !r)
                return Err{step_storage_error(std::move(r).error())};
        if (for_index && (server.seen != e.flags.seen || server.starred != e.flags.starred))
            for_index->push_back({e.id, !server.seen, server.starred});
        ++changed;
        log::debug(kFlags, fmt("Flag sync: updated flags for UID {} in {} (seen: {} -> {})", m.uid,
                               folder.folder_path, e.flags.seen, server.seen));
        e.flags = server;  // as stored now, should the UID come again
    }
    if (auto c = tx->commit(); !c) return Err{sql_error(std::move(c).error())};
    return changed;
}

namespace {

// True when every row of the folder that has a UID took its flags from this pass's headers.
Result<bool, CoreError> only_fresh_rows(storage::Connection& db, const FolderRef& folder,
                                        std::span<const std::uint32_t> fresh) {
    if (fresh.empty()) return false;
    auto count = storage::count_folder_uids(db, folder.folder_id);
    if (!count) return Err{step_storage_error(std::move(count).error())};
    if (*count > fresh.size()) return false;
    // Some fresh rows may have gone since (removed on the server): compare the UIDs themselves.
    auto held = storage::list_folder_uids(db, folder.folder_id);
    if (!held) return Err{step_storage_error(std::move(held).error())};
    return std::includes(fresh.begin(), fresh.end(), held->begin(), held->end());
}

void pass_over_fresh(std::vector<imap::MessageFlags>& flags, std::span<const std::uint32_t> fresh) {
    if (fresh.empty()) return;
    std::erase_if(flags, [&](const imap::MessageFlags& m) {
        return std::binary_search(fresh.begin(), fresh.end(), m.uid);
    });
}

// The messages with a local flag change waiting, read before the server is asked for flags.
Result<std::set<std::string>, CoreError> pending_before_asking(const FolderRef& folder) {
    WF_TRY(auto db, borrow_store(folder.database));
    auto pending =
        storage::pending_flag_change_message_ids(db, folder.account_id, folder.folder_path);
    if (!pending) return Err{step_storage_error(std::move(pending).error())};
    return std::move(pending).value();
}

// The flags merged into the store, then the changed ones handed to the index.
Result<std::uint32_t, CoreError> merge_flags(storage::Connection& db, const FolderRef& folder,
                                             const std::vector<imap::MessageFlags>& flags,
                                             std::uint32_t& skipped_pending, IndexFeed* index,
                                             const std::set<std::string>& pending_when_asked) {
    std::vector<search::FlagUpdate> changed_states;
    WF_TRY(std::uint32_t changed,
           apply_flag_updates(db, folder, flags, skipped_pending, index ? &changed_states : nullptr,
                              &pending_when_asked));
    if (index && !changed_states.empty()) index->update_flags(std::move(changed_states));
    return changed;
}

}  // namespace

Result<void, CoreError> sync_flags(imap::ImapClient& session, const FolderRef& folder,
                                   std::optional<std::uint64_t> server_modseq,
                                   std::span<const std::uint32_t> fresh_uids, IndexFeed* index) {
    const std::string& path = folder.folder_path;
    const bool with_modseq = server_modseq && *server_modseq != 0;
    {
        WF_TRY(auto db, borrow_store(folder.database));
        WF_TRY(const bool nothing_to_learn, only_fresh_rows(db, folder, fresh_uids));
        if (nothing_to_learn) {
            log::debug(kFlags, fmt("Every message of {} came with its flags in this pass", path));
            if (with_modseq)
                if (auto r = storage::set_highest_modseq(db, folder.account_id, path,
                                                         static_cast<std::int64_t>(*server_modseq));
                    !r)
                    return Err{step_storage_error(std::move(r).error())};
            return {};
        }
    }
    if (!with_modseq) {
        log::debug(kFlags,
                   fmt("No HIGHESTMODSEQ for {} — falling back to regular flag sync", path));
        WF_TRY(const auto pending_when_asked, pending_before_asking(folder));
        auto all = imap::uid_fetch_flags_all(session);
        if (!all) return Err{CoreError::from(std::move(all).error())};
        pass_over_fresh(*all, fresh_uids);
        if (all->empty()) return {};
        WF_TRY(auto db, borrow_store(folder.database));
        std::uint32_t skipped = 0;
        WF_TRY_VOID(merge_flags(db, folder, *all, skipped, index, pending_when_asked));
        return {};
    }
    std::uint64_t stored = 0;
    {
        WF_TRY(auto db, borrow_store(folder.database));
        auto s = storage::get_highest_modseq(db, folder.account_id, path);
        if (!s) return Err{step_storage_error(std::move(s).error())};
        stored = *s > 0 ? static_cast<std::uint64_t>(*s) : 0;
    }
    if (stored != 0 && stored == *server_modseq) {
        log::debug(kCondstore, fmt("CONDSTORE: HIGHESTMODSEQ unchanged ({}) for {} — skipping "
                                   "flag sync",
                                   stored, path));
        return {};
    }
    log::debug(kCondstore, fmt("CONDSTORE: HIGHESTMODSEQ changed ({} -> {}) for {} — running "
                               "flag sync",
                               stored, *server_modseq, path));
    // A server below what we stored forgot its history (or was restored): ask for everything.
    const bool incremental = stored != 0 && stored < *server_modseq;
    WF_TRY(const auto pending_when_asked, pending_before_asking(folder));
    Result<std::vector<imap::MessageFlags>, imap::ImapError> fetched =
        incremental
            ? (log::debug(kCondstore, fmt("CONDSTORE: using CHANGEDSINCE {} for {}", stored, path)),
               imap::uid_fetch_changed_flags(session, stored))
            : imap::uid_fetch_flags_all(session);
    if (!fetched) return Err{CoreError::from(std::move(fetched).error())};
    pass_over_fresh(*fetched, fresh_uids);
    WF_TRY(auto db, borrow_store(folder.database));
    std::uint32_t skipped = 0;
    if (!fetched->empty()) {
        WF_TRY(std::uint32_t changed,
               merge_flags(db, folder, *fetched, skipped, index, pending_when_asked));
        if (changed > 0)
            log::info(kCondstore, fmt("CONDSTORE: updated {} flags for {} (modseq {} -> {})",
                                      changed, path, stored, *server_modseq));
    }
    // A change passed over for a pending local one must come again: the stored value stays.
    if (skipped > 0) return {};
    if (auto r = storage::set_highest_modseq(db, folder.account_id, path,
                                             static_cast<std::int64_t>(*server_modseq));
        !r)
        return Err{step_storage_error(std::move(r).error())};
    return {};
}

// ---- thread ids ------------------------------------------------------------------------------

namespace {
// Rows read at a time: a catch-up of 100,000 messages must not hold them all at once.
constexpr std::uint32_t kThreadPage = 10000;
}  // namespace

Result<std::uint32_t, CoreError> compute_thread_ids(storage::Connection& db, std::uint32_t limit) {
    // Kept across pages, so a reply read before its (older) parent shares the parent's thread.
    ThreadKeys threads;
    std::uint32_t written = 0;
    // Every row a page reads gets its thread id, so the next page reads the next rows; the
    // count of pages is bounded by the limit.
    for (std::uint32_t done = 0; done < limit;) {
        const std::uint32_t page = std::min(kThreadPage, limit - done);
        auto candidates = storage::list_unthreaded_links(db, page);
        if (!candidates) return Err{step_storage_error(std::move(candidates).error())};
        if (candidates->empty()) break;
        done += static_cast<std::uint32_t>(candidates->size());
        std::vector<std::pair<Uuid, std::string>> page_ids;
        page_ids.reserve(candidates->size());
        for (const storage::ThreadLinks& e : *candidates)
            threads.learn(e.in_reply_to, e.references, e.message_id,
                          threads.choose(db, e.in_reply_to, e.references, e.message_id));
        // Each row takes the thread its Message-ID leads to once the whole page is read.
        for (const storage::ThreadLinks& e : *candidates)
            if (auto thread = threads.known(e.message_id)) page_ids.emplace_back(e.id, *thread);
        // One statement for the page; a failure writes none of it and ends the work here.
        auto tx = storage::Transaction::begin(db, storage::Transaction::Mode::Immediate);
        if (!tx) return Err{sql_error(std::move(tx).error())};
        std::uint32_t written_now = 0;
        if (auto set = storage::set_email_thread_ids(db, page_ids)) written_now = *set;
        if (auto c = tx->commit(); !c) return Err{sql_error(std::move(c).error())};
        written += written_now;
        if (written_now == 0) break;  // nothing moved: the next page would read the same rows
    }
    if (written > 0) log::debug(kThread, fmt("Computed thread_id for {} emails", written));
    return written;
}

}  // namespace wf::core::sync
