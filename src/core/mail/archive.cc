/*
 * Files e-mails into one archive folder per account and UTC year, changing the local store and
 * queueing the matching server operations. A folder-wide request only selects ids and passes them
 * to the path for chosen e-mails, which loads them, works out each target path and groups whatever
 * is not yet in its place. Each group then finds or creates its folder, splits its mail into moves
 * and duplicates, and records rows, unread counts and server operations under one change. Store
 * borrows are kept in short scopes so that none is held while an account's worker is waited for.
 */
#include "core/mail/archive.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/mail/moves.h"
#include "core/sync/folder_list.h"
#include "core/unkept_write.h"
#include "imap/mailbox_name.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "storage/shared_connection.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/time.h"

namespace wf::core::mail {
namespace {

constexpr std::string_view kArchiveTarget = "wrenfold_app::commands";

// The mail bound for one archive folder of one account. `target_path` is the plain form that
// folder creation takes; it must go through encode_mailbox_name before it is compared with a
// stored path.
struct Group {
    Uuid account_id;
    std::string target_path;
    std::vector<Email> emails;
};

// The year's archive folder of an account, joined with the server's delimiter; the folder list
// is read first where the store does not know that delimiter yet.
Result<std::string, CoreError> archive_path(const ChangeContext& c, const Uuid& account_id,
                                            int year) {
    // The first pass asks the store as it stands, the second asks again after a refresh. Only an
    // empty path leads to the second pass; an error returns at once.
    for (int listed = 0; listed < 2; ++listed) {
        if (listed == 1) {
            log::info(kArchiveTarget,
                      fmt("archive_emails: reading the folder list of {} for its delimiter",
                          account_id.to_string()));
            // The first pass's borrow ended with its loop body, so the store is free during this
            // wait.
            WF_TRY_VOID(carry_and_wait(c, account_id, {queue::RefreshFolders{}}));
        }
        auto db = storage::borrow_database(c.database);
        if (!db) return Err{store_error(std::move(db).error())};
        WF_TRY(auto path, sync::archive_year_path(*db, account_id, year));
        if (path) return std::move(*path);
    }
    return Err{
        CoreError::bad_request("The server keeps no folders inside others: mail cannot be "
                               "archived by year")};
}

// Looks the folder up, has it created if absent, then looks it up again, because the caller needs
// the stored row with its id and listed path. The lookups use the encoded path, the creation the
// plain one.
Result<Folder, CoreError> target_folder(const ChangeContext& c, const Group& g) {
    // The store keeps paths as the server lists them.
    const std::string listed_path = imap::encode_mailbox_name(g.target_path);
    {
        auto db = storage::borrow_database(c.database);
        if (!db) return Err{store_error(std::move(db).error())};
        auto found = storage::get_folder_by_path(*db, g.account_id, listed_path);
        if (!found) return Err{store_error(std::move(found).error())};
        if (*found) {
            log::info(kArchiveTarget, fmt("archive_emails: target folder '{}' exists ({})",
                                          g.target_path, (*found)->id.to_string()));
            return std::move(**found);
        }
    }
    log::info(kArchiveTarget,
              fmt("archive_emails: creating folder '{}' via bucket", g.target_path));
    WF_TRY_VOID(carry_and_wait(c, g.account_id, {queue::CreateFolder{g.target_path}}));
    auto db = storage::borrow_database(c.database);
    if (!db) return Err{store_error(std::move(db).error())};
    auto found = storage::get_folder_by_path(*db, g.account_id, listed_path);
    if (!found) return Err{store_error(std::move(found).error())};
    if (!*found)
        return Err{CoreError::missing("Failed to find created archive folder: " + g.target_path)};
    return std::move(**found);
}

// The target is settled before the store is borrowed and the change begun, since creating a folder
// waits for the worker.
Result<void, CoreError> archive_group(const ChangeContext& c, Group& g) {
    WF_TRY(Folder target, target_folder(c, g));
    auto db = storage::borrow_database(c.database);
    if (!db) return Err{store_error(std::move(db).error())};
    std::vector<std::string> message_ids;
    // Mail without a Message-ID adds nothing here and skips the duplicate test below, so it is
    // always moved.
    for (const auto& e : g.emails)
        if (e.message_id) message_ids.push_back(*e.message_id);
    // A copy the target holds already, or one met earlier in the group, goes instead of being
    // filed twice; another message under the same Message-ID is archived like any other.
    auto existing = storage::find_existing_copies(*db, target.id, message_ids);
    if (!existing) return Err{store_error(std::move(existing).error())};

    WF_TRY(auto change, QueuedChange::begin(*db));
    std::set<storage::MessageCopyKey> seen_ids;
    std::vector<Uuid> duplicates, moved;
    std::vector<ServerGroup> moves, deletions;
    // Unread mail leaves its source folder whether moved or deleted, but only moved mail arrives
    // in the target. With three unread e-mails from one folder, one of them a duplicate, the
    // source changes by -3 and the target by +2.
    std::map<Uuid, std::int32_t> unread_out;
    std::int32_t moved_unread = 0;
    for (const auto& e : g.emails) {
        bool dup = false;
        if (e.message_id) {
            const storage::MessageCopyKey key = storage::copy_key_of(e);
            // The insert fails for a key already met, so of two copies in one group the first is
            // moved and the second deleted.
            dup = existing->count(key) != 0 || !seen_ids.insert(key).second;
        }
        (dup ? duplicates : moved).push_back(e.id);
        // The same decision picks the row list and the server group, which keeps store and server
        // in step.
        add_to_groups(dup ? deletions : moves, e);
        if (!e.flags.seen) {
            ++unread_out[e.folder_id];
            if (!dup) ++moved_unread;
        }
    }
    if (!duplicates.empty()) {
        log::info(kArchiveTarget, fmt("archive_emails: deleting {} duplicates (already in target)",
                                      duplicates.size()));
        if (auto r = storage::delete_emails_by_ids(*db, duplicates); !r)
            return Err{store_error(std::move(r).error())};
    }
    if (!moved.empty()) {
        log::info(kArchiveTarget, fmt("archive_emails: moving {} emails to '{}' ({})", moved.size(),
                                      target.path, target.id.to_string()));
        if (auto r = storage::move_emails_to_folder(*db, moved, target.id); !r)
            return Err{store_error(std::move(r).error())};
    }
    for (const auto& [folder, n] : unread_out) WF_TRY_VOID(rows_changed(*db, folder, -n));
    WF_TRY_VOID(rows_changed(*db, target.id, moved_unread));

    std::vector<queue::BucketOp> ops;
    for (auto& s : moves) {
        // The rows have moved by now, but the groups were built from the e-mails as loaded, so
        // `folder_id` still names the source.
        auto source = storage::get_folder(*db, s.folder_id);
        if (!source) return Err{store_error(std::move(source).error())};
        if (source->path == target.path) continue;
        // Logged before the operation is built, because building it moves the UIDs out of `s`.
        log::info(kArchiveTarget, fmt("archive_emails: submit IMAP move {} UIDs '{}' \u2192 '{}'",
                                      s.uids.size(), source->path, target.path));
        ops.push_back({queue::MoveMessages{source->path, target.path, std::move(s.uids), 0,
                                           std::move(s.message_ids)}});
    }
    for (auto& s : deletions) {
        auto source = storage::get_folder(*db, s.folder_id);
        if (!source) return Err{store_error(std::move(source).error())};
        ops.push_back(
            {queue::DeleteMessages{source->path, std::move(s.uids), 0, std::move(s.message_ids)}});
    }
    for (auto& op : ops) WF_TRY_VOID(change.queue(g.account_id, std::move(op)));
    WF_TRY_VOID(change.commit(c));
    // Comes after the commit, so a failure before it leaves the duplicates indexed. Moved mail
    // keeps its ids and is not touched here.
    unindex(c, duplicates);
    return {};
}

}  // namespace

Result<void, CoreError> archive_emails(const ChangeContext& c,
                                       const std::vector<std::string>& email_ids) {
    log::info(kArchiveTarget, fmt("archive_emails: {} emails", email_ids.size()));
    if (email_ids.empty()) return {};
    std::vector<Group> groups;
    std::vector<Email> emails;
    {
        auto db = storage::borrow_database(c.database);
        if (!db) return Err{store_error(std::move(db).error())};
        // Every id is parsed and loaded before any group is handled, so one bad id rejects the
        // whole request.
        for (const std::string& text : email_ids) {
            auto id = Uuid::parse(text);
            if (!id) return Err{CoreError::bad_request("Invalid email ID: " + text)};
            auto e = storage::get_email_by_id(*db, *id);
            if (!e) return Err{store_error(std::move(e).error())};
            emails.push_back(std::move(e).value());
        }
    }
    // Built before the store is borrowed again: building one may wait for the folder list.
    std::map<std::pair<Uuid, int>, std::string> paths;
    // One path is built per account and year, however many e-mails share it. The year is taken in
    // UTC: mail sent at 23:30 on 31 December 2023 at -05:00 is dated 04:30 on 1 January 2024 and
    // goes to 2024.
    for (const auto& e : emails) {
        const auto key = std::make_pair(e.account_id, utc_date_of(e.date).year);
        if (paths.count(key)) continue;
        WF_TRY(std::string path, archive_path(c, key.first, key.second));
        paths.emplace(key, std::move(path));
    }
    {
        auto db = storage::borrow_database(c.database);
        if (!db) return Err{store_error(std::move(db).error())};
        for (auto& e : emails) {
            // The key is computed as in the loop above over the same e-mails, so `at` finds an
            // entry.
            const std::string& path = paths.at({e.account_id, utc_date_of(e.date).year});
            auto folder = storage::get_folder(*db, e.folder_id);
            if (!folder) return Err{store_error(std::move(folder).error())};
            // Mail already in its archive folder joins no group; if that holds for all of it,
            // nothing is changed.
            if (folder->path == imap::encode_mailbox_name(path)) continue;
            // Both parts must match, as two accounts can have the same archive path.
            auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
                return g.account_id == e.account_id && g.target_path == path;
            });
            if (it == groups.end()) it = groups.insert(groups.end(), Group{e.account_id, path, {}});
            it->emails.push_back(std::move(e));
        }
        // The account itself is not used; the lookup makes a failure surface before the first
        // group is changed.
        for (const auto& g : groups)
            if (auto a = storage::get_account(*db, g.account_id); !a)
                return Err{store_error(std::move(a).error())};
    }
    log::info(kArchiveTarget, fmt("archive_emails: {} groups to process", groups.size()));
    for (auto& g : groups) WF_TRY_VOID(archive_group(c, g));
    log::info(kArchiveTarget, "archive_emails: done");
    return {};
}

// The count returned is of e-mails selected, including those left alone because they are already
// archived and those deleted as duplicates.
Result<std::uint32_t, CoreError> archive_folder(const ChangeContext& c, std::string_view folder_id,
                                                std::string_view before_date) {
    log::info(kArchiveTarget, fmt("archive_folder: folder={}, before={}", folder_id, before_date));
    auto id = Uuid::parse(folder_id);
    if (!id) return Err{CoreError::bad_request("Invalid folder ID: " + std::string(folder_id))};
    std::vector<std::string> ids;
    {
        auto db = storage::borrow_database(c.database);
        if (!db) return Err{store_error(std::move(db).error())};
        auto listed = storage::list_emails_older_than(*db, *id, before_date);
        if (!listed) return Err{store_error(std::move(listed).error())};
        // The listed order is kept, so among copies of one message in a group the oldest is the
        // one filed.
        for (const auto& [email, date] : *listed) ids.push_back(email.to_string());
    }
    log::info(kArchiveTarget, fmt("archive_folder: found {} emails before cutoff", ids.size()));
    if (ids.empty()) return 0u;
    WF_TRY_VOID(archive_emails(c, ids));
    return static_cast<std::uint32_t>(ids.size());
}

}  // namespace wf::core::mail
