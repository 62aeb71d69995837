#include "core/mail/drafts.h"

#include "core/queue/draft_copy.h"
#include "core/sync/index_feed.h"
#include "core/unkept_write.h"
#include "mime/outgoing.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "storage/repo_operations.h"
#include "util/log.h"
#include "util/strings.h"
#include "wire/encode/events.h"

namespace wf::core::mail {
namespace {

constexpr std::string_view kDraftsTarget = "wrenfold_app::commands";

CoreError stored_error(storage::StorageError e) {
    return bare(std::move(e));
}

// The row's change is rolled back with the failed queue entry: nothing changed.
CoreError queue_error(std::string_view what, const CoreError& why) {
    return CoreError::not_queued(
               fmt("{}: its server side could not be queued: {}", what, why.display()))
        .with_category(why.category());
}

// The draft's server side left to the account's worker: it carries the entry once the server
// answers (or once the engine runs).
void leave_queued(const ServerAccess& access, const Uuid& account, std::string_view why) {
    log::info(kDraftsTarget,
              fmt("Draft copy waits in the queue of {}: {}", account.to_string(), why));
    if (access.wake_operations) access.wake_operations(account);
}

// The server refused: the entry is closed "failed" with the reason, which the command answers.
CoreError refused(const ServerAccess& access, const std::string& entry, CoreError error) {
    warn_if_unkept(kDraftsTarget,
                   write_on_own_connection(access.database,
                                           [&](storage::Connection& db) {
                                               return storage::fail_operation(db, entry,
                                                                              error.display(), 1);
                                           }),
                   "Refused draft copy still queued; the account's worker tries it again");
    return error;
}

// Carries the queued server side of a draft now, on a session of the command's own. What did not
// land for a passing reason stays queued; a refusal closes the entry and is the answer.
Result<queue::DraftCopyCarried, CoreError> carry_now(const ServerAccess& access,
                                                     const Account& account, const ImapConfig& imap,
                                                     const queue::QueuedDraftCopy& queued,
                                                     bool& waiting) {
    waiting = false;
    auto wait = [&](const CoreError& e) -> Result<queue::DraftCopyCarried, CoreError> {
        waiting = true;
        leave_queued(access, account.id, e.display());
        return queue::DraftCopyCarried{};
    };
    if (!access.host_limiter) {
        waiting = true;
        leave_queued(access, account.id, kSyncNotInitialized);
        return queue::DraftCopyCarried{};
    }
    auto credentials = credentials_of(account);
    if (!credentials) {
        if (credentials.error().is_transient()) return wait(credentials.error());
        return Err{refused(access, queued.entry, std::move(credentials).error())};
    }
    auto session = open_session(access, imap, *credentials);
    if (!session) {
        if (session.error().is_transient()) return wait(session.error());
        return Err{refused(access, queued.entry, std::move(session).error())};
    }
    auto carried = queue::carry_draft_copy(session->client, access.database, account.id, queued.op);
    if (!carried) {
        if (carried.error().is_transient() || !session->client.has_session())
            return wait(carried.error());
        return Err{refused(access, queued.entry, std::move(carried).error())};
    }
    (void)imap::imap_logout(session->client);
    warn_if_unkept(kDraftsTarget,
                   write_on_own_connection(access.database,
                                           [&](storage::Connection& db) {
                                               return storage::delete_operation(db, queued.entry);
                                           }),
                   "Draft copy carried, its queue entry kept; the account's worker finds the "
                   "copy in place");
    return std::move(carried).value();
}

}  // namespace

Result<void, CoreError> save_draft(const ServerAccess& access, const SaveDraftArgs& args,
                                   EventSink& events, sync::IndexFeed* index) {
    Account account;
    std::optional<queue::QueuedDraftCopy> queued;
    {
        auto db = storage::open_database(access.database);
        if (!db) return Err{stored_error(std::move(db).error())};
        auto a = storage::get_account(*db, args.account_id);
        if (!a) return Err{stored_error(std::move(a).error())};
        account = std::move(a).value();
        auto f = storage::get_folder_by_special_type(*db, account.id, SpecialFolder::Drafts);
        if (!f) return Err{stored_error(std::move(f).error())};
        if (!*f) return Err{CoreError::missing("No Drafts folder found for this account")};
        const Folder drafts = std::move(**f);
        auto id = Uuid::parse(args.draft_id);
        if (!id) return Err{CoreError::bad_request("Invalid draft ID")};
        // A file that cannot be read fails the save before anything is stored.
        auto decoded = mime::outgoing_files(args.message.attachments);
        if (!decoded) return Err{CoreError::bad_request(decoded.error().display())};
        const std::vector<mime::OutgoingAttachment> files = std::move(decoded).value();
        Email row;
        row.id = *id;
        row.account_id = account.id;
        row.folder_id = drafts.id;
        row.from = Address{account.name, account.email};
        row.to = args.message.to;
        row.cc = args.message.cc;
        row.bcc = args.message.bcc;
        row.subject = args.message.subject;
        row.body_text = args.message.body_text;
        row.body_html = args.message.body_html;
        row.date = Instant{Instant::now().unix_seconds, 0};
        row.flags.seen = true;
        row.flags.draft = true;
        row.body_fetched = true;
        row.encryption.value = EncryptionStatus::None{};
        row.in_reply_to = args.message.in_reply_to;
        row.references = args.message.references;
        for (const auto& file : files)
            row.attachments.push_back({file.filename, file.mime_type, file.data.size(),
                                       file.content_id.empty()
                                           ? std::nullopt
                                           : std::optional<std::string>(file.content_id)});

        // The row and its server side land together or not at all: a failure here leaves the
        // store as it was, so the caller knows nothing was kept.
        auto tx = storage::Transaction::begin(*db, storage::Transaction::Mode::Immediate);
        if (!tx) return Err{stored_error(storage::StorageError(std::move(tx).error()))};
        std::optional<Email> before;
        if (auto stored = storage::get_email_by_id(*db, row.id)) before = std::move(*stored);
        const bool is_new = !before;
        if (before) row.imap_uid = before->imap_uid;
        if (auto w = storage::upsert_email(*db, row); !w)
            return Err{stored_error(std::move(w).error())};
        // The upsert leaves an existing row's files as they were; the draft's are the ones now.
        if (!is_new)
            if (auto w = storage::update_email_body(*db, row.id, row.body_text, row.body_html,
                                                    row.attachments);
                !w)
                return Err{stored_error(std::move(w).error())};
        if (is_new)
            if (auto w = storage::update_folder_counts(
                    *db, storage::folder_counts::RowsChanged{drafts.id, 0, 1});
                !w)
                return Err{stored_error(std::move(w).error())};
        if (args.upload_to_imap && std::holds_alternative<ImapConfig>(account.incoming)) {
            // A fresh Message-ID per copy: the one to keep and the ones to remove are told
            // apart by it on the server.
            queue::NewDraftCopy copy;
            copy.message_id = queue::new_draft_message_id(account.email);
            copy.bytes = queue::build_draft_message(row, copy.message_id, files);
            auto q =
                queue::queue_draft_copy(*db, account.id, drafts, row.id, before, std::move(copy));
            if (!q) return Err{queue_error("The draft was not saved", q.error())};
            queued = std::move(*q);
        }
        if (auto c = tx->commit(); !c)
            return Err{stored_error(storage::StorageError(std::move(c).error()))};
        log::debug(kDraftsTarget,
                   fmt("Draft {} saved to local DB (new={})", args.draft_id, is_new));
        sync::index_stored_row(index, *db, row.id);
    }
    events.emit(wire::kDraftChangedEvent, "null");
    if (!queued) return {};
    bool waiting = false;
    WF_TRY(queue::DraftCopyCarried carried,
           carry_now(access, account, std::get<ImapConfig>(account.incoming), *queued, waiting));
    if (waiting) return {};
    log::info(kDraftsTarget,
              fmt("Draft uploaded to IMAP Drafts folder (new UID: {})",
                  carried.uid ? fmt("Some({})", *carried.uid) : std::string("None")));
    if (carried.uid && carried.record == storage::DraftCopyRecord::Recorded)
        log::debug(kDraftsTarget,
                   fmt("Draft {} IMAP UID updated to {}", args.draft_id, *carried.uid));
    return {};
}

Result<void, CoreError> delete_draft(const ServerAccess& access, const std::string& draft_id,
                                     const Uuid& account_id, EventSink& events,
                                     sync::IndexFeed* index) {
    auto id = Uuid::parse(draft_id);
    if (!id) return Err{CoreError::bad_request("Invalid draft ID")};
    Account account;
    std::optional<queue::QueuedDraftCopy> queued;
    {
        auto db = storage::open_database(access.database);
        if (!db) return Err{stored_error(std::move(db).error())};
        auto tx = storage::Transaction::begin(*db, storage::Transaction::Mode::Immediate);
        if (!tx) return Err{stored_error(storage::StorageError(std::move(tx).error()))};
        std::optional<Email> before;
        if (auto stored = storage::get_email_by_id(*db, *id)) before = std::move(*stored);
        // Only a draft of this account is deleted here: the server copy is found by the row's
        // UID in the Drafts folder, and the UID of a message elsewhere names another message
        // there (or none).
        if (before) {
            auto drafts =
                storage::get_folder_by_special_type(*db, account_id, SpecialFolder::Drafts);
            if (drafts && (!*drafts || before->account_id != account_id ||
                           before->folder_id != (*drafts)->id))
                return Err{CoreError::bad_request("Invalid draft ID")};
        }
        auto deleted_from = storage::delete_email_returning_folder(*db, *id);
        if (!deleted_from) return Err{stored_error(std::move(deleted_from).error())};
        log::debug(kDraftsTarget, fmt("Draft {} deleted from local DB", draft_id));
        // Only a row that went lowers a count: a second delete of the same draft, or an id that
        // was never stored, would otherwise take the count below what the folder holds.
        if (*deleted_from)
            if (auto w = storage::update_folder_counts(
                    *db, storage::folder_counts::RowsChanged{**deleted_from, 0, -1});
                !w)
                return Err{stored_error(std::move(w).error())};
        // A failed look-up after the deletion keeps the deletion and answers the failure; when
        // the deletion itself cannot be kept, that is the answer: the draft is still there.
        auto keep_deletion = [&](storage::StorageError e) -> Result<void, CoreError> {
            if (auto c = tx->commit(); !c)
                return Err{stored_error(storage::StorageError(std::move(c).error()))};
            return Err{stored_error(std::move(e))};
        };
        auto a = storage::get_account(*db, account_id);
        if (!a) return keep_deletion(std::move(a).error());
        account = std::move(a).value();
        auto f = storage::get_folder_by_special_type(*db, account.id, SpecialFolder::Drafts);
        if (!f) return keep_deletion(std::move(f).error());
        if (*f) {
            if (std::holds_alternative<ImapConfig>(account.incoming)) {
                auto q = queue::queue_draft_copy(*db, account.id, **f, *id, before, std::nullopt);
                if (!q) return Err{queue_error("The draft was not deleted", q.error())};
                queued = std::move(*q);
            }
        }
        if (auto c = tx->commit(); !c)
            return Err{stored_error(storage::StorageError(std::move(c).error()))};
    }
    if (index) index->remove({*id});
    events.emit(wire::kDraftChangedEvent, "null");
    if (!queued) return {};
    bool waiting = false;
    WF_TRY(queue::DraftCopyCarried carried,
           carry_now(access, account, std::get<ImapConfig>(account.incoming), *queued, waiting));
    if (!waiting && carried.removed > 0) log::info(kDraftsTarget, "Draft deleted from IMAP server");
    return {};
}

}  // namespace wf::core::mail
