#include "core/mail/server_access.h"

#include "core/accounts/credentials.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "util/strings.h"

namespace wf::core::mail {

CoreError bare(storage::StorageError e) {
    return CoreError::from(std::move(e)).without_prefix();
}

Result<imap::Credentials, CoreError> credentials_of(const Account& account) {
    auto credentials = resolve_credentials(account);
    if (!credentials) return Err{credentials.error().as_error()};
    return std::move(credentials).value();
}

Result<Account, CoreError> read_account(const std::filesystem::path& database, const Uuid& id) {
    auto db = storage::open_database(database);
    if (!db) return Err{bare(std::move(db).error())};
    auto account = storage::get_account(*db, id);
    if (!account) return Err{bare(std::move(account).error())};
    return std::move(account).value();
}

Result<LocatedMessage, CoreError> locate_message(const std::filesystem::path& database,
                                                 const Uuid& email_id, bool with_account) {
    auto db = storage::open_database(database);
    if (!db) return Err{bare(std::move(db).error())};
    LocatedMessage m;
    auto email = storage::get_email_by_id(*db, email_id);
    if (!email) return Err{bare(std::move(email).error())};
    m.email = std::move(email).value();
    auto folder = storage::get_folder(*db, m.email.folder_id);
    if (!folder) return Err{bare(std::move(folder).error())};
    m.folder = std::move(folder).value();
    if (!with_account) return m;
    auto account = storage::get_account(*db, m.email.account_id);
    if (!account) return Err{bare(std::move(account).error())};
    m.account = std::move(account).value();
    return m;
}

Result<sync::PermittedSession, CoreError> open_session(const ServerAccess& access,
                                                       const ImapConfig& imap,
                                                       const imap::Credentials& credentials) {
    if (!access.host_limiter) return Err{CoreError::not_running(std::string(kSyncNotInitialized))};
    return sync::connect_with_host_permit(*access.host_limiter, imap, credentials, access.stop,
                                          access.timeouts);
}

Result<std::uint32_t, CoreError> uid_to_fetch(imap::ImapClient& session, const Email& email,
                                              const Folder& folder) {
    if (email.imap_uid) return *email.imap_uid;
    if (!email.message_id)
        return Err{CoreError::missing("No IMAP UID or Message-ID to fetch body")};
    auto found = imap::uid_search_message_id(session, *email.message_id);
    if (!found) return Err{CoreError::from(std::move(found).error())};
    if (!*found)
        return Err{CoreError::missing(
            fmt("Could not find UID for Message-ID {} in {}", *email.message_id, folder.path))};
    return **found;
}

}  // namespace wf::core::mail
