/*
 * Deletes messages locally and queues the matching work for the server. Each change follows one
 * pattern: a QueuedChange is begun on a borrowed connection, rows and folder counts are altered,
 * the server operations are queued on that change, and a commit closes it. Messages removed for
 * good leave the search index only after that commit. Server operations name folders by path and
 * carry both the UIDs and the Message-IDs of their messages, which are collected from copies read
 * before the rows change.
 */
#include "core/mail/deletes.h"

#include <map>

#include "core/mail/moves.h"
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

constexpr std::string_view kDeletesTarget = "wrenfold_app::commands";

using Queued = std::vector<std::pair<Uuid, queue::BucketOp>>;

// Stops at the first operation that cannot be queued. Callers run it before their commit, so such
// an error keeps the commit from being reached.
Result<void, CoreError> queue_all(QueuedChange& change, Queued ops) {
    for (auto& [account, op] : ops) WF_TRY_VOID(change.queue(account, std::move(op)));
    return {};
}

// The Trash moves of one account's e-mails; false when the account has no Trash folder.
Result<bool, CoreError> move_to_trash(storage::Connection& db, const Uuid& account_id,
                                      const std::vector<Email>& emails, Queued& ops) {
    auto trash = storage::get_folder_by_special_type(db, account_id, SpecialFolder::Trash);
    if (!trash) return Err{store_error(std::move(trash).error())};
    // Decided before any row is touched, so answering false leaves this account's messages where
    // they are while the caller goes on with the others.
    if (!*trash) {
        log::warn(kDeletesTarget,
                  fmt("No Trash folder found for account {}, skipping move-to-trash",
                      account_id.to_string()));
        return false;
    }
    std::vector<Uuid> ids;
    std::map<Uuid, std::int32_t> unread;
    std::int32_t total_unread = 0;
    std::vector<ServerGroup> groups;
    for (const auto& e : emails) {
        ids.push_back(e.id);
        if (!e.flags.seen) {
            ++unread[e.folder_id];
            ++total_unread;
        }
        // Groups are built from the copies in memory, whose folder_id still names the source
        // folder after the rows have been moved.
        add_to_groups(groups, e);
    }
    if (auto r = storage::move_emails_to_folder(db, ids, (*trash)->id); !r)
        return Err{store_error(std::move(r).error())};
    for (const auto& [folder, n] : unread) WF_TRY_VOID(rows_changed(db, folder, -n));
    WF_TRY_VOID(rows_changed(db, (*trash)->id, total_unread));
    // Only the error matters here; the account itself is not used. A failure ends the call before
    // the caller's commit.
    if (auto a = storage::get_account(db, account_id); !a)
        return Err{store_error(std::move(a).error())};
    for (auto& g : groups) {
        // The server needs the folder the messages came from, so each group's source path is
        // looked up and queued along with the path of Trash.
        auto source = storage::get_folder(db, g.folder_id);
        if (!source) return Err{store_error(std::move(source).error())};
        ops.emplace_back(account_id, queue::BucketOp{queue::MoveMessages{
                                         source->path, (*trash)->path, std::move(g.uids), 0,
                                         std::move(g.message_ids)}});
    }
    return true;
}

}  // namespace

// Runs in three steps: sort the messages, move those bound for Trash, delete the rest. The sorting
// only reads, so one malformed or unknown id fails the whole request before anything has changed.
// The two writing steps commit separately, so an error while deleting does not undo the moves
// already committed.
Result<void, CoreError> delete_emails(const ChangeContext& c,
                                      const std::vector<std::string>& email_ids) {
    log::info(kDeletesTarget, fmt("delete_emails: {} emails", email_ids.size()));
    std::map<Uuid, std::vector<Email>> to_trash;  // by account
    std::vector<Email> for_good;
    std::size_t trash_count = 0;
    {
        // The block gives the borrowed connection back before the steps below borrow one again.
        auto db = storage::borrow_database(c.database);
        if (!db) return Err{store_error(std::move(db).error())};
        for (const std::string& text : email_ids) {
            auto id = Uuid::parse(text);
            if (!id) return Err{CoreError::bad_request("Invalid email ID: " + text)};
            auto e = storage::get_email_by_id(*db, *id);
            if (!e) return Err{store_error(std::move(e).error())};
            auto folder = storage::get_folder(*db, e->folder_id);
            if (!folder) return Err{store_error(std::move(folder).error())};
            // A message in Trash or Junk has no further stop and is deleted for good; one in any
            // other folder goes to its account's Trash.
            if (folder->special == SpecialFolder::Trash || folder->special == SpecialFolder::Junk) {
                for_good.push_back(std::move(e).value());
            } else {
                to_trash[e->account_id].push_back(std::move(e).value());
                ++trash_count;
            }
        }
    }
    log::info(kDeletesTarget,
              fmt("delete_emails: {} to trash, {} permanent", trash_count, for_good.size()));

    // Accounts lacking a Trash folder are remembered, not reported at once, so that they do not
    // hold up the other accounts or the permanent deletes.
    std::vector<Uuid> without_trash;
    if (!to_trash.empty()) {
        auto db = storage::borrow_database(c.database);
        if (!db) return Err{store_error(std::move(db).error())};
        WF_TRY(auto change, QueuedChange::begin(*db));
        Queued ops;
        for (const auto& [account, emails] : to_trash) {
            WF_TRY(bool moved, move_to_trash(*db, account, emails, ops));
            if (!moved) without_trash.push_back(account);
        }
        // Queued once all accounts have been gone through, and before the commit, so the row
        // changes and the server operations belong to the same change.
        WF_TRY_VOID(queue_all(change, std::move(ops)));
        WF_TRY_VOID(change.commit(c));
    }

    if (!for_good.empty()) {
        auto db = storage::borrow_database(c.database);
        if (!db) return Err{store_error(std::move(db).error())};
        WF_TRY(auto change, QueuedChange::begin(*db));
        std::vector<Uuid> ids;
        std::map<Uuid, std::int32_t> unread;
        std::vector<ServerGroup> groups;
        for (const auto& e : for_good) {
            ids.push_back(e.id);
            if (!e.flags.seen) ++unread[e.folder_id];
            // Must happen before or apart from the deletion below, since the groups cannot be
            // worked out from rows that are gone. Here the messages may belong to several
            // accounts, so each group's own account_id is used when its operation is queued.
            add_to_groups(groups, e);
        }
        if (auto r = storage::delete_emails_by_ids(*db, ids); !r)
            return Err{store_error(std::move(r).error())};
        for (const auto& [folder, n] : unread) WF_TRY_VOID(rows_changed(*db, folder, -n));
        Queued ops;
        for (auto& g : groups) {
            if (auto a = storage::get_account(*db, g.account_id); !a)
                return Err{store_error(std::move(a).error())};
            auto folder = storage::get_folder(*db, g.folder_id);
            if (!folder) return Err{store_error(std::move(folder).error())};
            ops.emplace_back(g.account_id,
                             queue::BucketOp{queue::DeleteMessages{folder->path, std::move(g.uids),
                                                                   0, std::move(g.message_ids)}});
        }
        WF_TRY_VOID(queue_all(change, std::move(ops)));
        WF_TRY_VOID(change.commit(c));
        // Comes after the commit: were it earlier, a failed commit would leave messages in the
        // store that search no longer finds.
        unindex(c, ids);
    }
    // Reported last, when the rest is already committed. With accounts A and B, where only B lacks
    // a Trash folder, A's messages are moved, B's stay, and the call returns an error naming B.
    // With several such accounts only the first is named.
    if (!without_trash.empty())
        return Err{CoreError::missing("No Trash folder found for account " +
                                      without_trash.front().to_string())};
    return {};
}

// Treats the folder as a whole: the rows go in one statement of the store's interface and the
// server gets a single operation with the folder's path, without UIDs or Message-IDs.
Result<void, CoreError> empty_folder(const ChangeContext& c, const Uuid& folder_id) {
    log::info(kDeletesTarget, "empty_folder: folder " + folder_id.to_string());
    auto db = storage::borrow_database(c.database);
    if (!db) return Err{store_error(std::move(db).error())};
    auto folder = storage::get_folder(*db, folder_id);
    if (!folder) return Err{store_error(std::move(folder).error())};
    WF_TRY(auto change, QueuedChange::begin(*db));
    // The ids are listed before the rows are deleted, because afterwards the store could no longer
    // say which messages to take out of the index.
    std::vector<Uuid> ids;
    if (auto listed = storage::list_folder_email_ids(*db, folder_id))
        ids = std::move(listed).value();
    if (auto r = storage::delete_folder_emails(*db, folder_id); !r)
        return Err{store_error(std::move(r).error())};
    // The counts are taken anew from the emptied folder, so no tally of unread messages is needed
    // as in delete_emails.
    if (auto r = storage::update_folder_counts(
            *db, storage::folder_counts::Recount{folder_id, /*total=*/true});
        !r)
        return Err{store_error(std::move(r).error())};
    if (auto a = storage::get_account(*db, folder->account_id); !a)
        return Err{store_error(std::move(a).error())};
    WF_TRY_VOID(change.queue(folder->account_id, {queue::EmptyFolder{folder->path}}));
    WF_TRY_VOID(change.commit(c));
    unindex(c, std::move(ids));
    return {};
}

}  // namespace wf::core::mail
