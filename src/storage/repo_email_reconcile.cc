// Keeping a folder's local copy in step with the server's UIDs.
#include <sqlite3.h>

#include <algorithm>

#include "storage/repo_common.h"
#include "storage/repo_email.h"
#include "storage/rows.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::storage {

namespace {

constexpr std::string_view kReconcileLogTarget = "wrenfold_storage::repo_email";

Result<std::vector<Uuid>, StorageError> collect_stale_ids(Connection& db, std::string_view sql,
                                                          const Uuid& folder_id,
                                                          std::int64_t bound) {
    WF_TRY(Statement stmt, detail::prepare_bound(db, sql, {folder_id, bound}, true));
    auto ids = collect_readable_rows(stmt, [](const Row& row) { return row.uuid(0); });
    if (!ids) return Err{StorageError(std::move(ids).error())};
    return std::move(ids).value();
}

// The smallest text greater than every text that begins with prefix, in SQLite's byte order:
// the prefix with its last byte below 0xFF raised by one. False when there is none (an empty
// prefix or one of 0xFF bytes only).
bool next_prefix_bound(std::string_view prefix, std::string& bound) {
    bound.assign(prefix);
    while (!bound.empty()) {
        auto& last = reinterpret_cast<unsigned char&>(bound.back());
        if (last != 0xFF) {
            ++last;
            return true;
        }
        bound.pop_back();
    }
    return false;
}

}  // namespace

Result<std::vector<Uuid>, StorageError> reconcile_folder_uids(
    Connection& db, const Uuid& folder_id, std::span<const std::uint32_t> server_uids,
    std::optional<std::uint32_t> covered_up_to) {
    // UIDs above the bound stay: the list was made before they reached the server.
    const std::int64_t bound =
        covered_up_to ? static_cast<std::int64_t>(*covered_up_to) : std::int64_t{0xFFFFFFFF};
    if (server_uids.empty()) {
        WF_TRY(auto ids, collect_stale_ids(db,
                                           "SELECT id FROM emails WHERE folder_id = ?1 AND "
                                           "imap_uid IS NOT NULL AND imap_uid <= ?2",
                                           folder_id, bound));
        WF_TRY_VOID(delete_emails_by_ids(db, ids));
        return ids;
    }

    {
        // Most passes find nothing deleted: the folder's own UIDs all in the server's list
        // settles that without filling the temporary table.
        WF_TRY(auto held, list_folder_uids(db, folder_id, static_cast<std::uint32_t>(bound)));
        std::vector<std::uint32_t> named(server_uids.begin(), server_uids.end());
        if (!std::is_sorted(named.begin(), named.end())) std::sort(named.begin(), named.end());
        if (std::includes(named.begin(), named.end(), held.begin(), held.end()))
            return std::vector<Uuid>{};
    }
    WF_TRY_VOID(detail::run(
        db, "CREATE TEMP TABLE IF NOT EXISTS _valid_uids (uid INTEGER PRIMARY KEY)", {}));
    WF_TRY_VOID(detail::run(db, "DELETE FROM _valid_uids", {}));
    {
        // One savepoint around the fill: the rows go to this connection's temporary schema
        // only, and a hundred thousand UIDs then cost one commit instead of one each.
        WF_TRY(auto fill, Savepoint::begin(db, "fill_valid_uids"));
        auto insert = db.prepare_cached("INSERT OR IGNORE INTO _valid_uids (uid) VALUES (?1)");
        if (!insert) return Err{StorageError(std::move(insert).error())};
        for (std::uint32_t uid : server_uids) {
            const Value v[] = {uid};
            auto inserted = insert->execute(v);
            if (!inserted) return Err{StorageError(std::move(inserted).error())};
        }
        WF_TRY_VOID(fill.release());
    }
    WF_TRY(auto stale, collect_stale_ids(db,
                                         "SELECT id FROM emails WHERE folder_id = ?1 AND imap_uid "
                                         "IS NOT NULL AND imap_uid <= ?2\nAND imap_uid NOT IN "
                                         "(SELECT uid FROM _valid_uids)",
                                         folder_id, bound));
    WF_TRY_VOID(delete_emails_by_ids(db, stale));
    auto dropped = detail::run(db, "DROP TABLE IF EXISTS _valid_uids", {});
    if (!dropped) {
        // The rows are gone already; reporting a failure would make the caller believe they
        // are still there. The table is cleared on the next call anyway.
        log::error(kReconcileLogTarget, fmt("reconcile_folder_uids: could not drop _valid_uids: {}",
                                            format_storage_error(dropped.error())));
    }
    return stale;
}

Result<std::vector<UidMapEntry>, StorageError> list_folder_uid_map(Connection& db,
                                                                   const Uuid& folder_id) {
    return detail::list_readable(
        db,
        "SELECT id, imap_uid, message_id FROM emails WHERE folder_id = ?1 AND imap_uid IS NOT NULL",
        {folder_id}, [](const Row& row) -> Result<UidMapEntry, SqlError> {
            UidMapEntry e;
            WF_TRY(e.id, row.uuid(0));
            WF_TRY(e.uid, row.u32(1));
            WF_TRY(e.message_id, row.optional_text(2));
            return e;
        });
}

Result<void, StorageError> set_email_imap_uid(Connection& db, const Uuid& id, std::uint32_t uid) {
    // A row that gets a UID again is no orphan any more; the orphan clean-up must not take it.
    return detail::run(db, "UPDATE emails SET imap_uid = ?1, orphaned_at = NULL WHERE id = ?2",
                       {uid, id});
}

Result<void, StorageError> mark_email_orphaned(Connection& db, const Uuid& id) {
    return detail::run(
        db, "UPDATE emails SET orphaned_at = datetime('now'), imap_uid = NULL WHERE id = ?1", {id});
}

Result<std::vector<std::uint32_t>, StorageError> list_folder_uids(Connection& db,
                                                                  const Uuid& folder_id,
                                                                  std::uint32_t up_to) {
    WF_TRY(Statement stmt, detail::prepare_bound(db,
                                                 "SELECT imap_uid FROM emails WHERE folder_id = ?1 "
                                                 "AND imap_uid IS NOT NULL AND imap_uid <= ?2 "
                                                 "ORDER BY imap_uid",
                                                 {folder_id, std::int64_t{up_to}}, true));
    auto uids = collect_readable_rows(stmt, [](const Row& row) { return row.u32(0); });
    if (!uids) return Err{StorageError(std::move(uids).error())};
    return std::move(uids).value();
}

Result<std::uint32_t, StorageError> count_folder_uids(Connection& db, const Uuid& folder_id) {
    auto n =
        query_row(db, "SELECT count(*) FROM emails WHERE folder_id = ?1 AND imap_uid IS NOT NULL",
                  {folder_id}, [](const Row& row) { return row.u32(0); });
    if (!n) return Err{StorageError(std::move(n).error())};
    return *n;
}

Result<std::uint32_t, StorageError> delete_expired_orphaned_emails(Connection& db) {
    return detail::run_counted(db,
                               "DELETE FROM emails WHERE orphaned_at IS NOT NULL AND orphaned_at "
                               "< datetime('now', '-7 days') AND imap_uid IS NULL",
                               {});
}

// The write of an attach; the candidate's selection follows.
constexpr std::string_view kAttachSet =
    "UPDATE emails SET imap_uid = ?1, flags = ?2, orphaned_at = NULL\n"
    "WHERE id = (SELECT id FROM emails\n";

Result<bool, StorageError> attach_uid_by_message_id(Connection& db, const Uuid& folder_id,
                                                    std::string_view message_id, std::uint32_t uid,
                                                    std::string_view flags_json) {
    while (!message_id.empty() && (message_id.front() == '<' || message_id.front() == '>'))
        message_id.remove_prefix(1);
    while (!message_id.empty() && (message_id.back() == '<' || message_id.back() == '>'))
        message_id.remove_suffix(1);
    // A message without a usable Message-ID ("", "<>") is the same as no other message: matching
    // it would hand a new message's UID to an unrelated row and the new mail would never be
    // stored.
    if (message_id.empty()) return false;
    // One row only: two UID-less copies (stored as <m1> and as m1) cannot both take the UID, and
    // the unique (folder, UID) key would otherwise fail the attach on every pass. The earliest
    // stored copy takes it.
    std::string after;  // the first text above every text that begins with the Message-ID
    if (!next_prefix_bound(message_id, after)) {
        static const std::string kByTrimmedId = std::string(kAttachSet) +
                                                "WHERE folder_id = ?3\n"
                                                "AND TRIM(TRIM(message_id, '<'), '>') = ?4\n"
                                                "AND imap_uid IS NULL ORDER BY rowid LIMIT 1)";
        WF_TRY(std::uint32_t changed,
               detail::run_counted(db, kByTrimmedId, {uid, flags_json, folder_id, message_id}));
        return changed > 0;
    }
    // The trimmed comparison cannot use an index, and this runs before every new message is
    // stored, mostly to find nothing. A stored value that trims to m begins with m, "<m", ">",
    // "<>" or "<<"; those five ranges of the Message-ID index hold every candidate, and the
    // trimmed comparison then decides exactly as before. The two "+" keep the planner from
    // walking the whole folder, or the whole table in rowid order, instead.
    static const std::string kByIdRanges =
        std::string(kAttachSet) +
        "WHERE +folder_id = ?3\n"
        "AND TRIM(TRIM(message_id, '<'), '>') = ?4\n"
        "AND imap_uid IS NULL\n"
        "AND ((message_id >= ?4 AND message_id < ?5)\n"
        "OR (message_id >= '<' || ?4 AND message_id < '<' || ?5)\n"
        "OR (message_id >= '>' AND message_id < '?')\n"
        "OR (message_id >= '<>' AND message_id < '<?')\n"
        "OR (message_id >= '<<' AND message_id < '<='))\n"
        "ORDER BY +rowid LIMIT 1)";
    WF_TRY(std::uint32_t changed,
           detail::run_counted(db, kByIdRanges,
                               {uid, flags_json, folder_id, message_id, std::string_view(after)}));
    return changed > 0;
}

Result<std::set<std::string>, StorageError> message_ids_waiting_for_uid(Connection& db,
                                                                        const Uuid& folder_id) {
    // "imap_uid IS NULL" as the index states it, so the planner reads that index alone.
    WF_TRY(Statement stmt,
           detail::prepare_bound(db,
                                 "SELECT TRIM(TRIM(message_id, '<'), '>') FROM emails WHERE "
                                 "folder_id = ?1 AND imap_uid IS NULL AND message_id IS NOT NULL",
                                 {folder_id}, true));
    auto rows = collect_readable_rows(stmt, [](const Row& row) { return row.text(0); });
    if (!rows) return Err{StorageError(std::move(rows).error())};
    std::set<std::string> out;
    for (auto& m : *rows)
        if (!m.empty()) out.insert(std::move(m));
    return out;
}

namespace {

// The folder's rows whose Message-ID is one of `message_ids`, `columns` of each read by `read`
// into `keep`: in parts of as many ids as one statement may bind.
template <class Read, class Keep>
Result<void, StorageError> each_row_with_message_ids(Connection& db, const Uuid& folder_id,
                                                     std::span<const std::string> message_ids,
                                                     std::string_view columns, Read read,
                                                     Keep keep) {
    const std::size_t room = detail::parameter_limit(db) - 1;
    std::vector<Value> values;
    for (std::size_t start = 0; start < message_ids.size(); start += room) {
        const std::size_t n = std::min(room, message_ids.size() - start);
        values.assign(1, Value(folder_id));
        values.insert(values.end(), message_ids.begin() + start, message_ids.begin() + start + n);
        const std::string sql = "SELECT " + std::string(columns) +
                                " FROM emails WHERE folder_id = ?1 AND message_id IN (" +
                                detail::placeholders(2, n) + ") AND message_id IS NOT NULL";
        WF_TRY(Statement stmt, detail::prepare_bound(db, sql, values, false));
        auto rows = collect_readable_rows(stmt, read);
        if (!rows) return Err{StorageError(std::move(rows).error())};
        for (auto& row : *rows) keep(std::move(row));
    }
    return {};
}

}  // namespace

Result<std::set<std::string>, StorageError> find_existing_message_ids(
    Connection& db, const Uuid& folder_id, std::span<const std::string> message_ids) {
    std::set<std::string> found;
    WF_TRY_VOID(each_row_with_message_ids(
        db, folder_id, message_ids, "message_id", [](const Row& row) { return row.text(0); },
        [&](std::string m) { found.insert(std::move(m)); }));
    return found;
}

MessageCopyKey copy_key_of(const Email& email) {
    return {email.message_id.value_or(""), email.subject, store_time_text(email.date)};
}

Result<std::set<MessageCopyKey>, StorageError> find_existing_copies(
    Connection& db, const Uuid& folder_id, std::span<const std::string> message_ids) {
    std::set<MessageCopyKey> found;
    WF_TRY_VOID(each_row_with_message_ids(
        db, folder_id, message_ids, "message_id, subject, date",
        [](const Row& row) -> Result<MessageCopyKey, SqlError> {
            MessageCopyKey key;
            WF_TRY(key.message_id, row.text(0));
            WF_TRY(key.subject, row.text(1));
            WF_TRY(key.date, row.text(2));
            return key;
        },
        [&](MessageCopyKey k) { found.insert(std::move(k)); }));
    return found;
}

Result<std::vector<std::pair<Uuid, std::uint32_t>>, StorageError> list_unsized_uids(
    Connection& db, const Uuid& folder_id) {
    WF_TRY(Statement stmt,
           detail::prepare_bound(db,
                                 "SELECT id, imap_uid FROM emails WHERE folder_id = ?1 AND size = "
                                 "0 AND imap_uid IS NOT NULL",
                                 {folder_id}, true));
    auto rows = collect_readable_rows(
        stmt, [](const Row& row) -> Result<std::pair<Uuid, std::uint32_t>, SqlError> {
            WF_TRY(Uuid id, row.uuid(0));
            WF_TRY(std::uint32_t uid, row.u32(1));
            return std::pair(id, uid);
        });
    if (!rows) return Err{StorageError(std::move(rows).error())};
    return std::move(rows).value();
}

Result<std::optional<std::string>, StorageError> thread_id_of_message_id(
    Connection& db, std::string_view message_id) {
    auto thread = query_row(db, "SELECT thread_id FROM emails WHERE message_id = ?1 LIMIT 1",
                            {message_id}, [](const Row& row) { return row.optional_text(0); });
    if (!thread) {
        if (thread.error().is_no_rows()) return std::optional<std::string>();
        return Err{StorageError(std::move(thread).error())};
    }
    return std::move(thread).value();
}

Result<std::optional<std::string>, StorageError> thread_id_of_linked_message(
    Connection& db, std::string_view bare_id) {
    const std::string bracketed = "<" + std::string(bare_id) + ">";
    auto thread = query_row(db,
                            "SELECT thread_id FROM emails WHERE message_id IN (?1, ?2) AND "
                            "thread_id IS NOT NULL LIMIT 1",
                            {bracketed, bare_id}, [](const Row& row) { return row.text(0); });
    if (!thread) {
        if (thread.error().is_no_rows()) return std::optional<std::string>();
        return Err{StorageError(std::move(thread).error())};
    }
    return std::optional<std::string>(std::move(thread).value());
}

Result<std::vector<Email>, StorageError> list_unthreaded_emails(Connection& db,
                                                                std::uint32_t limit) {
    static const std::string sql = "SELECT " + std::string(kEmailColumns) +
                                   " FROM emails WHERE thread_id IS NULL AND message_id IS NOT "
                                   "NULL ORDER BY date DESC LIMIT ?1";
    WF_TRY(Statement stmt, detail::prepare_bound(db, sql, {limit}, true));
    auto rows = collect_readable_rows(stmt, email_row_mapper);
    if (!rows) return Err{StorageError(std::move(rows).error())};
    return std::move(rows).value();
}

Result<void, StorageError> set_email_thread_id(Connection& db, const Uuid& id,
                                               std::string_view thread_id) {
    return detail::run(db, "UPDATE emails SET thread_id = ?1 WHERE id = ?2", {thread_id, id});
}

Result<std::uint32_t, StorageError> set_email_thread_ids(
    Connection& db, std::span<const std::pair<Uuid, std::string>> thread_ids) {
    if (thread_ids.empty()) return 0u;
    WF_TRY_VOID(detail::run(db,
                            "CREATE TEMP TABLE IF NOT EXISTS _thread_ids (id TEXT PRIMARY KEY, "
                            "thread_id TEXT NOT NULL)",
                            {}));
    WF_TRY_VOID(detail::run(db, "DELETE FROM _thread_ids", {}));
    WF_TRY(auto atomic, AtomicScope::begin(db, "set_email_thread_ids"));
    {
        auto insert =
            db.prepare_cached("INSERT OR REPLACE INTO _thread_ids (id, thread_id) VALUES (?1, ?2)");
        if (!insert) return Err{StorageError(std::move(insert).error())};
        for (const auto& [id, thread] : thread_ids) {
            const Value v[] = {id, thread};
            auto inserted = insert->execute(v);
            if (!inserted) return Err{StorageError(std::move(inserted).error())};
        }
    }
    WF_TRY(std::uint32_t changed,
           detail::run_counted(db,
                               "UPDATE emails SET thread_id = t.thread_id FROM _thread_ids t "
                               "WHERE emails.id = t.id",
                               {}));
    WF_TRY_VOID(detail::run(db, "DELETE FROM _thread_ids", {}));
    WF_TRY_VOID(atomic.commit());
    return changed;
}

}  // namespace wf::storage
