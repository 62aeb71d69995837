/*
 * Fills in from a message's IMAP server what the local store lacks. Requests for a single message
 * share one path: the message is located in the store, its account's credentials are read, and the
 * whole message is downloaded on a session of its own; the caller then parses it for its body or
 * only repairs its text. The size backfill first gathers its work from the store, then goes
 * through the accounts one after another and writes sizes as the answers come in. Connections used
 * for writing are opened after the network step, so none is held while a server is slow to answer.
 */
#include "core/mail/bodies.h"

#include <map>

#include "core/sync/folder_steps.h"
#include "mime/message.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace wf::core::mail {
namespace {

constexpr std::string_view kBodiesTarget = "wrenfold_app::commands";
constexpr std::size_t kSizeChunk = 500;

// Changes only the bytes A to Z, whatever the locale; the bytes of a multi-byte UTF-8 character
// lie outside that range and pass through untouched.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The whole message of the located e-mail, fetched on a session of its own.
Result<std::string, CoreError> fetch_whole_message(const ServerAccess& access,
                                                   const LocatedMessage& m, const ImapConfig& imap,
                                                   const imap::Credentials& credentials) {
    // The order matters: a UID means something only within the selected folder, so the folder is
    // selected before the UID is taken or searched for, and both happen on the session that then
    // fetches.
    WF_TRY(sync::PermittedSession s, open_session(access, imap, credentials));
    auto selected = imap::select_folder(s.client, m.folder.path);
    if (!selected) return Err{CoreError::from(std::move(selected).error())};
    WF_TRY(std::uint32_t uid, uid_to_fetch(s.client, m.email, m.folder));
    auto raw = imap::uid_fetch_message(s.client, uid);
    if (!raw) return Err{CoreError::from(std::move(raw).error())};
    (void)imap::imap_logout(s.client);
    // The message is already in hand here, so the outcome of the logout above is ignored and
    // cannot turn a good fetch into an error.
    return std::move(raw).value();
}

}  // namespace

bool is_archive_folder(const Folder& folder) {
    // The role decides first; the path is looked at only for folders without the Archive role.
    if (folder.special == SpecialFolder::Archive) return true;
    const std::string path = lower_ascii(folder.path);
    for (std::string_view word : {"archive", "archives", "archived"}) {
        if (path == word) return true;
        // The size test comes first so that path[word.size()] is a real character. "Archive/2023"
        // matches: the first 7 characters are "archive" and the one at index 7 is '/'. "archived
        // mail" does not: after "archive" comes 'd', after "archived" a space. "inbox/archive"
        // fails too, since the word must start the path.
        if (path.size() > word.size() && path.compare(0, word.size(), word) == 0 &&
            path[word.size()] == '/')
            return true;
    }
    return false;
}

// A stored body is the short way out; any other case needs account, credentials, server and parser
// in turn. The two folder kinds part only after parsing: an archive message is answered from the
// copy in memory, an ordinary one is written first and then read back from the store.
Result<Email, CoreError> fetch_email_body(const ServerAccess& access, const Uuid& email_id,
                                          sync::IndexFeed* index) {
    // A stored body answers before the account is even read.
    WF_TRY(LocatedMessage m, locate_message(access.database, email_id, /*with_account=*/false));
    const bool archive = is_archive_folder(m.folder);
    // An archive folder's message goes on to the server even when its row says the body was
    // fetched.
    if (m.email.body_fetched && !archive) return std::move(m.email);
    // The message was located without its account, so m.account must be filled here before the
    // credentials and the server settings are taken from it.
    WF_TRY(m.account, read_account(access.database, m.email.account_id));
    WF_TRY(imap::Credentials credentials, credentials_of(m.account));
    const auto* imap = std::get_if<ImapConfig>(&m.account.incoming);
    if (!imap) return Err{CoreError::unsupported("JMAP not supported for body fetch")};
    WF_TRY(std::string raw, fetch_whole_message(access, m, *imap, credentials));
    auto parsed = mime::parse_raw_message_undated(raw, m.email.account_id, m.email.folder_id);
    if (!parsed) return Err{CoreError::from(imap::ImapError::parse("failed to parse email"))};
    auto db = storage::open_database(access.database);
    if (!db) return Err{bare(std::move(db).error())};
    // Null when the message has no such payload. The pointer comes out of the parsed message, so
    // it is used below before anything is moved out of that message.
    const auto* inline_payload = sync::inline_encryption_payload(*parsed);
    if (archive) {
        // The body is not kept here, but what the message is (encrypted, so it can be decrypted)
        // is known now and holds for the row as well.
        Email out = std::move(m.email);
        if (inline_payload) {
            auto revised = storage::revise_inline_encryption(*db, email_id, *inline_payload);
            if (!revised) return Err{bare(std::move(revised).error())};
            // The answer takes over the parsed encryption state only when the store reports the
            // revision as made; otherwise it keeps what the row said.
            if (*revised) {
                out.encryption = parsed->encryption;
                out.raw_encrypted_body = parsed->raw_encrypted_body;
            }
        }
        out.body_text = std::move(parsed->body_text);
        out.body_html = std::move(parsed->body_html);
        out.attachments = std::move(parsed->attachments);
        out.bodystructure.clear();  // the attachments are known now
        // Set on the answer alone. The row's own flag is not written here, so the next request for
        // this message fetches it again.
        out.body_fetched = true;
        return out;
    }
    {
        // Body, attachments and encryption state go into one transaction, so a reader never finds
        // a new body beside an old encryption state. The enclosing block ends the transaction
        // before the row is read again.
        auto tx = storage::Transaction::begin(*db, storage::Transaction::Mode::Immediate);
        if (!tx) return Err{bare(storage::StorageError(std::move(tx).error()))};
        if (auto w = storage::update_email_body(*db, email_id, parsed->body_text, parsed->body_html,
                                                parsed->attachments);
            !w)
            return Err{bare(std::move(w).error())};
        if (inline_payload)
            if (auto r = storage::revise_inline_encryption(*db, email_id, *inline_payload); !r)
                return Err{bare(std::move(r).error())};
        if (auto c = tx->commit(); !c)
            return Err{bare(storage::StorageError(std::move(c).error()))};
    }
    // Read again rather than patched together from the earlier copy: the fetch may have taken a
    // while, and flags changed in the store meanwhile would otherwise be lost from the answer and
    // the index.
    auto stored = storage::get_email_by_id(*db, email_id);
    if (!stored) return Err{bare(std::move(stored).error())};
    // Must stay ahead of the return, which moves the message out.
    if (index) index->index({*stored});
    return std::move(stored).value();
}

Result<std::string, CoreError> fetch_email_raw_source(const ServerAccess& access,
                                                      const Uuid& email_id) {
    WF_TRY(LocatedMessage m, locate_message(access.database, email_id));
    WF_TRY(imap::Credentials credentials, credentials_of(m.account));
    const auto* imap = std::get_if<ImapConfig>(&m.account.incoming);
    if (!imap) return Err{CoreError::unsupported("JMAP not supported for raw source fetch")};
    WF_TRY(std::string raw, fetch_whole_message(access, m, *imap, credentials));
    // Mail may hold bytes in any charset, so the raw source is made valid UTF-8 before it is
    // handed on as text.
    return repair_utf8(raw);
}

Result<std::uint32_t, CoreError> backfill_email_sizes(const ServerAccess& access) {
    // Checked before the store is read: without the limiter the call ends at once, even when there
    // would be nothing to fetch.
    if (!access.host_limiter) return Err{CoreError::not_running(std::string(kSyncNotInitialized))};
    struct FolderWork {
        std::string path;
        std::vector<std::pair<Uuid, std::uint32_t>> unsized;  // (e-mail id, UID)
    };
    // The whole list is built inside the block below, whose end closes the connection before the
    // first server is contacted. Accounts and folders with nothing to ask for are left out, so
    // they cost no session.
    std::vector<std::pair<Account, std::vector<FolderWork>>> work;
    {
        auto db = storage::open_database(access.database);
        if (!db) return Err{bare(std::move(db).error())};
        auto accounts = storage::load_account_rows(*db);
        if (!accounts) return Err{bare(std::move(accounts).error())};
        for (Account& a : *accounts) {
            auto folders = storage::list_account_folders(*db, a.id);
            if (!folders) return Err{bare(std::move(folders).error())};
            std::vector<FolderWork> kept;
            for (const Folder& f : *folders) {
                auto unsized = storage::list_unsized_uids(*db, f.id);
                if (!unsized) return Err{bare(std::move(unsized).error())};
                if (!unsized->empty()) kept.push_back({f.path, std::move(unsized).value()});
            }
            // The account is moved only here, after its id has served for listing the folders.
            if (!kept.empty()) work.emplace_back(std::move(a), std::move(kept));
        }
    }
    std::uint32_t count = 0;
    for (const auto& [account, folders] : work) {
        const auto* imap = std::get_if<ImapConfig>(&account.incoming);
        if (!imap) continue;
        auto credentials = credentials_of(account);
        if (!credentials) {
            log::warn(kBodiesTarget, fmt("backfill: credential failed for {}: {}", account.email,
                                         credentials.error().display()));
            continue;
        }
        auto session = open_session(access, *imap, *credentials);
        if (!session) {
            log::warn(kBodiesTarget, fmt("backfill: connect failed for {}: {}", account.email,
                                         session.error().display()));
            continue;
        }
        for (const FolderWork& f : folders) {
            if (auto s = imap::select_folder(session->client, f.path); !s) {
                log::warn(kBodiesTarget,
                          fmt("backfill: cannot select {}: {}", f.path, s.error().display()));
                // A refused folder leaves the session usable and the next folder is tried; a lost
                // connection would fail for each remaining folder, so the account is given up.
                if (!session->client.has_session()) break;  // the connection is gone
                continue;
            }
            // Walks the list in slices: 1200 messages are asked for as 0 to 499, 500 to 999 and
            // 1000 to 1199, the last cut short by std::min.
            for (std::size_t at = 0; at < f.unsized.size(); at += kSizeChunk) {
                const std::size_t end = std::min(f.unsized.size(), at + kSizeChunk);
                std::vector<std::uint32_t> uids;
                uids.reserve(end - at);
                for (std::size_t i = at; i < end; ++i) uids.push_back(f.unsized[i].second);
                auto sizes = imap::uid_fetch_sizes(session->client, uids);
                if (!sizes) {
                    log::warn(kBodiesTarget, fmt("backfill: fetch sizes failed for {}/{}: {}",
                                                 account.email, f.path, sizes.error().display()));
                    // Leaves only the loop over slices; the same test after that loop then leaves
                    // the folders, and the next account still gets its turn.
                    if (!session->client.has_session()) break;
                    continue;
                }
                // Answers are paired with rows by UID, not by position, since a server may leave
                // out messages it no longer has or answer in another order. A UID that was not
                // asked for finds no row and is dropped.
                std::vector<std::pair<Uuid, std::uint64_t>> matched;
                for (const auto& [uid, size] : *sizes)
                    for (const auto& [id, stored_uid] : f.unsized)
                        if (stored_uid == uid) {
                            matched.emplace_back(id, size);
                            break;
                        }
                if (matched.empty()) continue;
                // Each slice is written as soon as it arrives, so a later failure does not cost
                // the sizes already stored.
                auto db = storage::open_database(access.database);
                if (!db) return Err{bare(std::move(db).error())};
                if (auto w = storage::update_email_size(*db, matched); !w)
                    return Err{bare(std::move(w).error())};
                count += static_cast<std::uint32_t>(matched.size());
            }
            if (!session->client.has_session()) break;
        }
        // After a lost connection there is nobody to say goodbye to, so the logout is skipped.
        if (session->client.has_session()) (void)imap::imap_logout(session->client);
    }
    log::info(kBodiesTarget, fmt("backfill_email_sizes: updated {} emails", count));
    return count;
}

}  // namespace wf::core::mail
