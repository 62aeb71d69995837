#include "core/sync/resync.h"

#include <map>
#include <unordered_map>
#include <utility>

#include "core/accounts/credentials.h"
#include "core/sync/folder_steps.h"
#include "imap/client.h"
#include "imap/flags.h"
#include "mime/message.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "storage/repo_sync_state.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::core::sync {
namespace {

constexpr std::string_view kResyncTarget = "wrenfold_core::sync::resync";

Result<storage::Connection, CoreError> open(const std::filesystem::path& database) {
    auto db = storage::open_database(database);
    if (!db) return Err{CoreError::from(std::move(db).error())};
    return std::move(db).value();
}

struct Chosen {
    Uuid email_id;
    std::uint32_t uid;
    EmailFlags stored_flags;
};

// One folder's messages: fetched in one command and written back.
Result<std::uint32_t, CoreError> resync_folder(const std::filesystem::path& database,
                                               const Uuid& account_id, const Uuid& folder_id,
                                               const std::vector<Chosen>& chosen, bool full,
                                               const std::optional<HostLimiter>& limiter,
                                               std::stop_token stop,
                                               const imap::ImapTimeouts& timeouts) {
    Account account;
    Folder folder;
    std::uint32_t stored_uidvalidity = 0;
    {
        WF_TRY(auto db, open(database));
        auto a = storage::get_account(db, account_id);
        if (!a) return Err{CoreError::from(std::move(a).error())};
        auto f = storage::get_folder(db, folder_id);
        if (!f) return Err{CoreError::from(std::move(f).error())};
        account = std::move(a).value();
        folder = std::move(f).value();
        stored_uidvalidity = storage::get_uidvalidity(db, account_id, folder.path).value_or(0);
    }
    auto credentials = resolve_credentials(account);
    if (!credentials) return Err{credentials.error().as_error()};
    const auto* imap = std::get_if<ImapConfig>(&account.incoming);
    if (!imap) {
        log::warn(kResyncTarget,
                  fmt("Skipping resync for non-IMAP account {}", account_id.to_string()));
        return 0u;
    }
    std::optional<HostPermit> permit;
    if (limiter) {
        WF_TRY(HostPermit p, limiter->acquire(imap->host, stop));
        permit = std::move(p);
    }
    auto session = imap::imap_connect_login(*imap, *credentials, timeouts, stop);
    if (!session) return Err{CoreError::from(std::move(session).error())};
    auto selected = imap::select_folder(*session, folder.path);
    if (!selected) return Err{CoreError::from(std::move(selected).error())};
    if (stored_uidvalidity != 0 && selected->uid_validity != 0 &&
        selected->uid_validity != stored_uidvalidity) {
        log::warn(
            kResyncTarget,
            fmt("Skipping resync of {}: its UIDVALIDITY changed since the last sync", folder.path));
        (void)imap::imap_logout(*session);
        return 0u;
    }

    std::vector<std::uint32_t> uids;
    std::unordered_map<std::uint32_t, const Chosen*> by_uid;
    for (const Chosen& c : chosen) {
        uids.push_back(c.uid);
        by_uid[c.uid] = &c;  // a repeated UID: the last id given wins
    }
    std::uint32_t rewritten = 0;
    if (full) {
        auto fetched = imap::uid_fetch_full_by_uids(*session, uids);
        if (!fetched) return Err{CoreError::from(std::move(fetched).error())};
        WF_TRY(auto db, open(database));
        for (const imap::FetchedMessage& m : *fetched) {
            auto it = by_uid.find(m.uid);
            if (it == by_uid.end()) continue;
            auto parsed = mime::parse_raw_message_undated(m.body, account_id, folder_id);
            if (!parsed) {
                log::warn(kResyncTarget, fmt("Failed to parse full email UID {}: {}", m.uid,
                                             parsed.error().display()));
                continue;
            }
            // The whole message carries no flags: the stored ones stay.
            parsed->flags = it->second->stored_flags;
            if (auto w = storage::update_email_full(db, it->second->email_id, *parsed); !w) {
                log::warn(kResyncTarget, fmt("Failed to update full email {}: {}",
                                             it->second->email_id.to_string(),
                                             storage::format_storage_error(w.error())));
                continue;
            }
            if (const auto* payload = inline_encryption_payload(*parsed))
                if (auto r = storage::revise_inline_encryption(db, it->second->email_id, *payload);
                    !r)
                    log::warn(kResyncTarget, fmt("Failed to mark email {} encrypted: {}",
                                                 it->second->email_id.to_string(),
                                                 storage::format_storage_error(r.error())));
            ++rewritten;
        }
    } else {
        auto fetched = imap::uid_fetch_headers_by_uids(*session, uids);
        if (!fetched) return Err{CoreError::from(std::move(fetched).error())};
        WF_TRY(auto db, open(database));
        for (const imap::FetchedHeader& h : *fetched) {
            auto it = by_uid.find(h.uid);
            if (it == by_uid.end()) continue;
            auto parsed =
                mime::parse_header_block(h.raw_header, account_id, folder_id, h.internal_date);
            if (!parsed) {
                log::warn(kResyncTarget, fmt("Failed to parse headers for UID {}: {}", h.uid,
                                             parsed.error().display()));
                continue;
            }
            parsed->flags = imap::map_imap_flags(h.flags);
            if (auto w = storage::update_email_headers(db, it->second->email_id, *parsed); !w) {
                log::warn(kResyncTarget, fmt("Failed to update headers for email {}: {}",
                                             it->second->email_id.to_string(),
                                             storage::format_storage_error(w.error())));
                continue;
            }
            ++rewritten;
        }
    }
    (void)imap::imap_logout(*session);
    return rewritten;
}

}  // namespace

Result<std::uint32_t, CoreError> resync_selected_emails(
    const std::filesystem::path& database, const std::vector<Uuid>& email_ids, bool full,
    const std::optional<HostLimiter>& host_limiter, std::stop_token stop,
    const imap::ImapTimeouts& timeouts) {
    std::map<std::pair<Uuid, Uuid>, std::vector<Chosen>> work;
    {
        WF_TRY(auto db, open(database));
        for (const Uuid& id : email_ids) {
            auto email = storage::get_email_by_id(db, id);
            if (!email) return Err{CoreError::from(std::move(email).error())};
            if (!email->imap_uid) continue;  // a local copy not on the server yet
            work[{email->account_id, email->folder_id}].push_back(
                Chosen{id, *email->imap_uid, email->flags});
        }
    }
    std::uint32_t rewritten = 0;
    for (const auto& [key, chosen] : work) {
        WF_TRY(std::uint32_t n, resync_folder(database, key.first, key.second, chosen, full,
                                              host_limiter, stop, timeouts));
        rewritten += n;
    }
    log::info(kResyncTarget, fmt("resync_emails: updated {} of {} emails (full={})", rewritten,
                                 email_ids.size(), full));
    return rewritten;
}

}  // namespace wf::core::sync
