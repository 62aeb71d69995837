/*
 * Writes flag changes to the store and queues the matching server changes, both between
 * QueuedChange::begin and commit, so an error on the way returns before the commit. The two list
 * commands share change_each and differ in the three callables they pass; the single-message and
 * the whole-folder command have bodies of their own. Unread counters move by one for a message
 * whose seen flag flips, and are recounted when whole folders are marked. The search index is
 * given full rows that already carry the new flags.
 */
#include "core/mail/flags.h"

#include "core/unkept_write.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "storage/shared_connection.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::core::mail {
namespace {

constexpr std::string_view kFlagsTarget = "wrenfold_app::commands";

// A server change and the account whose queue takes it. In the operation an empty optional stands
// for a flag the user did not change.
struct PendingFlags {
    Uuid account_id;
    queue::SetFlags op;
};

// Texts that are no UUID drop out, so the result can be shorter than the input. Order and
// duplicates stay.
std::vector<Uuid> parse_ids(const std::vector<std::string>& texts) {
    std::vector<Uuid> out;
    for (const auto& t : texts)
        if (auto id = Uuid::parse(t)) out.push_back(*id);
    return out;
}

// The server change for one message, when it can be found there: a Message-ID and a stored
// folder (whose account exists).
std::optional<PendingFlags> server_change(storage::Connection& db, const Email& e,
                                          std::optional<bool> seen, std::optional<bool> starred) {
    // The server change names its message by folder path and Message-ID, so an empty Message-ID
    // counts as none.
    if (!e.message_id || e.message_id->empty()) return std::nullopt;
    auto folder = storage::get_folder(db, e.folder_id);
    if (!folder) return std::nullopt;
    // A failed look-up of the folder or the account gives no server change rather than an error:
    // the local change goes on alone.
    if (!storage::get_account(db, e.account_id)) return std::nullopt;
    return PendingFlags{e.account_id, queue::SetFlags{folder->path, *e.message_id, seen, starred}};
}

// Re-reads the changed messages and hands them to the index.
void reindex_ids(const ChangeContext& c, storage::Connection& db, const std::vector<Uuid>& ids) {
    // Without an index the rows are not read again at all.
    if (!c.index || ids.empty()) return;
    std::vector<Email> emails;
    for (const Uuid& id : ids)
        if (auto e = storage::get_email_by_id(db, id)) emails.push_back(std::move(e).value());
    reindex(c, std::move(emails));
}

// One flag over a list of messages: `differs` tells whether a message needs the change, `apply`
// makes it on the flags, `written` follows a successful write (counters, the server change).
template <class Differs, class Apply, class Written>
Result<void, CoreError> change_each(const ChangeContext& c,
                                    const std::vector<std::string>& email_ids, Differs differs,
                                    Apply apply, Written written) {
    const std::vector<Uuid> ids = parse_ids(email_ids);
    std::vector<Uuid> changed;
    auto db = storage::borrow_database(c.database);
    if (!db) return Err{store_error(std::move(db).error())};
    {
        WF_TRY(auto change, QueuedChange::begin(*db));
        for (const Uuid& id : ids) {
            auto e = storage::get_email_by_id(*db, id);
            // Messages already in the wanted state are passed over, which also covers duplicates:
            // for the ids A, A and read=true the first turn marks A, the second reads it back as
            // seen and skips it, so the unread count drops by 1 and not by 2.
            if (!e || !differs(*e)) continue;
            // The change is made on a copy: the other flags are written back as they were, and `e`
            // still shows the state before the change.
            EmailFlags flags = e->flags;
            apply(flags);
            // A row that could not be written is left out, with no counter, server change or index
            // entry following it; the remaining messages are still handled.
            if (!storage::update_email_flags_row(*db, id, flags)) continue;
            changed.push_back(id);
            // Unlike a failed row write, a failing counter or queue entry ends the whole call
            // before the commit.
            WF_TRY(std::optional<PendingFlags> p, written(*db, *e));
            if (p) WF_TRY_VOID(change.queue(p->account_id, {std::move(p->op)}));
        }
        WF_TRY_VOID(change.commit(c));
    }
    reindex_ids(c, *db, changed);  // read back after the commit, on the same connection
    return {};
}

}  // namespace

// The flags are written as given, and the difference from the stored row decides the rest. For a
// row unread and unstarred, given read and unstarred, the folder's unread count falls by 1 and the
// server change holds seen=true with starred left empty.
Result<void, CoreError> update_email_flags(const ChangeContext& c, const Uuid& email_id,
                                           const EmailFlags& flags) {
    log::debug(kFlagsTarget, fmt("update_email_flags: email={}, seen={}, starred={}",
                                 email_id.to_string(), flags.seen, flags.starred));
    std::optional<PendingFlags> pending;
    Email stored;
    {
        auto db = storage::borrow_database(c.database);
        if (!db) return Err{store_error(std::move(db).error())};
        WF_TRY(auto change, QueuedChange::begin(*db));
        auto e = storage::get_email_by_id(*db, email_id);
        if (!e) return Err{store_error(std::move(e).error())};
        if (auto r = storage::update_email_flags_row(*db, email_id, flags); !r)
            return Err{store_error(std::move(r).error())};
        const bool seen_changed = e->flags.seen != flags.seen;
        const bool starred_changed = e->flags.starred != flags.starred;
        if (seen_changed) WF_TRY_VOID(rows_changed(*db, e->folder_id, flags.seen ? -1 : 1));
        // A change to one of the other flags alone stays in the store and the index; no server
        // change is queued for it.
        if ((seen_changed || starred_changed) && e->message_id && !e->message_id->empty()) {
            if (auto folder = storage::get_folder(*db, e->folder_id)) {
                // An unknown account fails the call here, before the commit, whereas the list
                // commands then change the message locally only.
                if (auto a = storage::get_account(*db, e->account_id); !a)
                    return Err{store_error(std::move(a).error())};
                pending = PendingFlags{
                    e->account_id,
                    queue::SetFlags{
                        folder->path, *e->message_id,
                        seen_changed ? std::optional<bool>(flags.seen) : std::nullopt,
                        starred_changed ? std::optional<bool>(flags.starred) : std::nullopt}};
            }
        }
        // The row read earlier, with the new flags put in, serves the index, so it needs no second
        // read. `e` must not be used after this move.
        stored = std::move(e).value();
        stored.flags = flags;
        if (pending) WF_TRY_VOID(change.queue(pending->account_id, {std::move(pending->op)}));
        WF_TRY_VOID(change.commit(c));
    }
    reindex(c, {std::move(stored)});
    return {};
}

Result<void, CoreError> mark_emails_read(const ChangeContext& c,
                                         const std::vector<std::string>& email_ids, bool read) {
    log::info(kFlagsTarget, fmt("mark_emails_read: {} emails, read={}", email_ids.size(), read));
    return change_each(
        c, email_ids, [&](const Email& e) { return e.flags.seen != read; },
        [&](EmailFlags& flags) { flags.seen = read; },
        [&](storage::Connection& db,
            const Email& e) -> Result<std::optional<PendingFlags>, CoreError> {
            // change_each calls this only for a message whose seen flag flipped, so one step up or
            // down is exact.
            WF_TRY_VOID(rows_changed(db, e.folder_id, read ? -1 : 1));
            return server_change(db, e, read, std::nullopt);
        });
}

Result<void, CoreError> star_emails(const ChangeContext& c,
                                    const std::vector<std::string>& email_ids, bool starred) {
    log::info(kFlagsTarget, fmt("star_emails: {} emails, starred={}", email_ids.size(), starred));
    return change_each(
        c, email_ids, [&](const Email& e) { return e.flags.starred != starred; },
        [&](EmailFlags& flags) { flags.starred = starred; },
        [&](storage::Connection& db,
            const Email& e) -> Result<std::optional<PendingFlags>, CoreError> {
            // The unread counters do not depend on the star, so only the server change is made.
            return server_change(db, e, std::nullopt, starred);
        });
}

Result<std::uint32_t, CoreError> mark_all_seen(const ChangeContext& c,
                                               const std::optional<Uuid>& folder_id, bool seen) {
    log::info(kFlagsTarget, fmt("mark_all_seen: folder={}, seen={}",
                                folder_id ? "Some(" + folder_id->to_string() + ")" : "None", seen));
    auto db = storage::borrow_database(c.database);
    if (!db) return Err{store_error(std::move(db).error())};

    // The folders concerned: the one given, or every Inbox.
    std::vector<Folder> folders;
    if (folder_id) {
        if (auto f = storage::get_folder(*db, *folder_id)) folders.push_back(std::move(f).value());
    } else if (auto all = storage::load_all_folder_rows(*db)) {
        for (auto& f : *all)
            if (f.special == SpecialFolder::Inbox) folders.push_back(std::move(f));
    }
    // Collected for the index alone, since marking returns a count and not the ids. The list holds
    // all messages found in the folders, including those already in the wanted state.
    std::vector<Uuid> ids;
    if (folder_id) {
        if (auto listed = storage::list_folder_email_ids_by_date(*db, *folder_id))
            ids = std::move(listed).value();
    } else if (!folders.empty()) {
        std::vector<Uuid> folder_ids;
        for (const auto& f : folders) folder_ids.push_back(f.id);
        if (auto listed = storage::list_email_ids_in_folders(*db, folder_ids))
            ids = std::move(listed).value();
    }

    WF_TRY(auto change, QueuedChange::begin(*db));
    auto changed = storage::mark_folder_seen(*db, folder_id, seen);
    if (!changed) return Err{store_error(std::move(changed).error())};
    const std::uint32_t n = *changed;
    if (n > 0 && !ids.empty() && c.index) {
        std::vector<Email> emails;
        // Read after the marking on the same connection, so the rows carry the new seen flag.
        for (const Uuid& id : ids)
            if (auto e = storage::get_email_by_id(*db, id)) emails.push_back(std::move(e).value());
        log::debug(kFlagsTarget,
                   fmt("mark_all_seen: re-indexed {} emails in search", emails.size()));
        reindex(c, std::move(emails));
    }
    // Counted from the rows just marked: the folder's total is the server's and may hold
    // messages the store has not fetched, which marking here leaves as they were.
    for (const auto& f : folders)
        if (auto r = storage::update_folder_counts(*db, storage::folder_counts::Recount{f.id}); !r)
            return Err{store_error(std::move(r).error())};

    // One server change per folder, also when nothing changed here: the server may differ.
    std::vector<std::pair<Uuid, queue::MarkAllSeen>> pending;
    for (const auto& f : folders) {
        // An account that cannot be loaded fails the call before the commit, so the marking is not
        // committed either.
        if (auto a = storage::get_account(*db, f.account_id); !a)
            return Err{store_error(std::move(a).error())};
        pending.emplace_back(f.account_id, queue::MarkAllSeen{f.path, seen});
    }
    for (auto& [account, op] : pending) WF_TRY_VOID(change.queue(account, {std::move(op)}));
    WF_TRY_VOID(change.commit(c));
    return n;
}

}  // namespace wf::core::mail
