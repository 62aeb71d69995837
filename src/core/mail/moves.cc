/*
 * Moves chosen messages to a target folder in the local store and queues the matching work for the
 * mail server. Messages are first read and filtered without changing anything, then split into
 * those to move and those the target already holds. Both lists feed the row changes, the unread
 * counters and the per-folder groups that become queued operations. Writes and queued operations
 * sit between the change's begin and its commit, and the search index is touched only after that
 * commit.
 */
#include "core/mail/moves.h"

#include <algorithm>
#include <map>
#include <set>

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

constexpr std::string_view kMovesTarget = "wrenfold_app::commands";

}  // namespace

// Appends one entry to both lists for each message taken, so the same index names the same message
// in each. Two messages of one folder, the first with UID 7 and no Message-ID, the second with
// only "<a>", give uids {7, 0} and message_ids {"", "<a>"}.
void add_to_groups(std::vector<ServerGroup>& groups, const Email& e) {
    // A message moved here moments ago has no UID in this folder yet: it goes as UID 0, found
    // by its Message-ID when carried (after the move queued before it).
    const bool findable = e.message_id && !e.message_id->empty();
    // With neither UID nor Message-ID there is nothing to name the message by on the server, so it
    // joins no group. Its row is still moved or deleted by move_emails.
    if (!e.imap_uid && !findable) return;
    auto it = std::find_if(groups.begin(), groups.end(), [&](const ServerGroup& g) {
        return g.account_id == e.account_id && g.folder_id == e.folder_id;
    });
    // The insert may reallocate the vector, so the iterator it returns replaces the old one before
    // the pushes below.
    if (it == groups.end()) it = groups.insert(groups.end(), {e.account_id, e.folder_id, {}, {}});
    it->uids.push_back(e.imap_uid.value_or(0));
    it->message_ids.push_back(e.message_id.value_or(""));
}

Result<void, CoreError> move_emails(const ChangeContext& c,
                                    const std::vector<std::string>& email_ids,
                                    const Uuid& target_folder_id) {
    log::info(kMovesTarget, fmt("move_emails: {} emails \u2192 folder {}", email_ids.size(),
                                target_folder_id.to_string()));
    auto db = storage::borrow_database(c.database);
    if (!db) return Err{store_error(std::move(db).error())};
    auto target = storage::get_folder(*db, target_folder_id);
    if (!target) return Err{store_error(std::move(target).error())};

    std::vector<Email> collected;
    std::size_t skipped = 0;
    for (const std::string& text : email_ids) {
        auto id = Uuid::parse(text);
        // One malformed ID fails the whole call, even after earlier ones were collected, since no
        // row is written until this loop is over.
        if (!id) return Err{CoreError::bad_request("Invalid email ID: " + text)};
        auto e = storage::get_email_by_id(*db, *id);
        if (!e) return Err{store_error(std::move(e).error())};
        if (e->account_id != target->account_id) {
            ++skipped;
            continue;
        }
        // This must come before the copy lookup: a message already in the target would be found
        // there as its own copy and deleted as a duplicate.
        if (e->folder_id == target->id) continue;
        collected.push_back(std::move(e).value());
    }
    if (skipped > 0)
        log::info(kMovesTarget, fmt("move_emails: skipped {} emails from other accounts", skipped));
    if (collected.empty()) return {};

    std::vector<std::string> message_ids;
    for (const auto& e : collected)
        if (e.message_id) message_ids.push_back(*e.message_id);
    // A copy the target holds already goes instead of being moved there a second time; another
    // message under the same Message-ID is moved like any other.
    auto existing = storage::find_existing_copies(*db, target->id, message_ids);
    if (!existing) return Err{store_error(std::move(existing).error())};

    WF_TRY(auto change, QueuedChange::begin(*db));
    std::vector<Uuid> duplicates, moved;
    std::vector<ServerGroup> moves, deletions;
    std::map<Uuid, std::int32_t> unread_out;
    std::int32_t moved_unread = 0;
    for (const auto& e : collected) {
        const bool dup = e.message_id && existing->count(storage::copy_key_of(e)) != 0;
        (dup ? duplicates : moved).push_back(e.id);
        add_to_groups(dup ? deletions : moves, e);
        if (!e.flags.seen) {
            // The source loses each unread message, duplicate or not, but the target gains only
            // those really moved. Three unread messages from one folder, one of them a duplicate,
            // give -3 there and +2 on the target.
            ++unread_out[e.folder_id];
            if (!dup) ++moved_unread;
        }
    }
    if (!duplicates.empty()) {
        log::info(kMovesTarget,
                  fmt("move_emails: {} duplicate message_ids in target \u2014 deleting source "
                      "copies",
                      duplicates.size()));
        if (auto r = storage::delete_emails_by_ids(*db, duplicates); !r)
            return Err{store_error(std::move(r).error())};
    }
    if (!moved.empty())
        if (auto r = storage::move_emails_to_folder(*db, moved, target->id); !r)
            return Err{store_error(std::move(r).error())};
    for (const auto& [folder, n] : unread_out) WF_TRY_VOID(rows_changed(*db, folder, -n));
    WF_TRY_VOID(rows_changed(*db, target->id, moved_unread));

    // Only a failed lookup matters here; the account itself is not used.
    if (auto a = storage::get_account(*db, target->account_id); !a)
        return Err{store_error(std::move(a).error())};
    std::vector<queue::BucketOp> ops;
    for (auto& g : moves) {
        // Groups carry folder ids while the queued operations name folders by path, hence the
        // lookup for each group.
        auto source = storage::get_folder(*db, g.folder_id);
        if (!source) return Err{store_error(std::move(source).error())};
        log::info(kMovesTarget, fmt("move_emails: submit IMAP move {} UIDs from '{}' \u2192 '{}'",
                                    g.uids.size(), source->path, target->path));
        ops.push_back({queue::MoveMessages{source->path, target->path, std::move(g.uids), 0,
                                           std::move(g.message_ids)}});
    }
    for (auto& g : deletions) {
        auto source = storage::get_folder(*db, g.folder_id);
        if (!source) return Err{store_error(std::move(source).error())};
        ops.push_back(
            {queue::DeleteMessages{source->path, std::move(g.uids), 0, std::move(g.message_ids)}});
    }
    // Queued only once every operation is built, so a failed folder lookup above returns with none
    // queued. Moves go in ahead of deletions.
    for (auto& op : ops) WF_TRY_VOID(change.queue(target->account_id, std::move(op)));
    WF_TRY_VOID(change.commit(c));
    // Overwriting the result drops the borrowed connection, so it is not held while the index is
    // updated.
    db = Err{storage::StorageError::other("closed")};
    // Only duplicates lost their rows; moved messages are still in the store and keep their index
    // entries.
    unindex(c, duplicates);
    log::info(kMovesTarget, "move_emails: done");
    return {};
}

}  // namespace wf::core::mail
