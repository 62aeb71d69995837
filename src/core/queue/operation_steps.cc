#include "core/queue/operation_steps.h"

#include <algorithm>

#include "core/accounts/credentials.h"
#include "core/queue/draft_copy.h"
#include "core/queue/sent_copy.h"
#include "core/sync/folder_list.h"
#include "core/sync/host_limiter.h"
#include "imap/client.h"
#include "storage/database.h"
#include "storage/storage_error.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::core::queue {
namespace {

constexpr std::string_view kOperationStepsTarget = "wrenfold_core::sync::op_bucket";

// The running step fails with `error`; the connection is dropped without LOGOUT by the caller.
OpOutcome fail(sync::StatusTracker& t, std::string_view step, CoreError error) {
    t.fail_step(step);
    return Err{std::move(error)};
}

// A command's failure shown after the step that failed: "UID MOVE failed: " and the IMAP
// error's own display, its category kept.
CoreError failed_in(std::string_view prefix, imap::ImapError e) {
    return CoreError::from(std::move(e)).without_prefix().with_context(prefix);
}

// No session to carry the operation on (no credentials, no connection) is a passing failure of
// the operation whatever its cause: the server never saw it, and it waits until a session can
// be had (the server back, a certificate or a password put right). A refused sign-in keeps its
// category, so that the user is asked to sign in again.
CoreError without_session(CoreError e) {
    if (e.is_authentication()) return e;
    return std::move(e).with_category(ErrorCategory::Transient);
}

CoreError credentials_failure(const CredentialError& e) {
    return without_session(e.as_error());
}

class Execution {
  public:
    Execution(const sync::AccountWorkerContext& c, const ImapConfig& imap, sync::StatusTracker& t,
              std::stop_token stop)
        : c_(c), imap_(imap), t_(t), stop_(std::move(stop)) {}

    // Credentials and a new session; the texts are those of the caller's table.
    Result<sync::PermittedSession, CoreError> connect(std::string_view prefix) {
        auto credentials = resolve_credentials(c_.account);
        if (!credentials) return Err{credentials_failure(credentials.error())};
        auto session =
            connect_with_host_permit(c_.host_limiter, imap_, *credentials, stop_, c_.timeouts);
        if (!session) return Err{without_session(std::move(session).error().with_context(prefix))};
        return std::move(session).value();
    }

    OpOutcome run(const BucketOp& op, KeptSession* keep) {
        if (!std::holds_alternative<SetFlags>(op.value)) keep = nullptr;
        if (keep && keep->held()) {
            t_.set_steps(steps_of(op));
            t_.start_step("Connect");
            session_ = std::move(keep->session);
            keep->session.reset();
        } else {
            auto credentials = resolve_credentials(c_.account);
            if (!credentials) return Err{credentials_failure(credentials.error())};
            t_.set_steps(steps_of(op));
            t_.start_step("Connect");
            auto connected =
                connect_with_host_permit(c_.host_limiter, imap_, *credentials, stop_, c_.timeouts);
            if (!connected)
                return fail(t_, "Connect",
                            without_session(
                                std::move(connected).error().with_context("Connection failed: ")));
            session_.emplace(std::move(connected).value());
        }
        OpOutcome outcome = std::visit([this](const auto& o) { return step(o); }, op.value);
        if (outcome && keep) {
            keep->session = std::move(session_);
        } else if (outcome) {
            (void)imap::imap_logout(client());
        }
        session_.reset();
        return outcome;
    }

  private:
    static std::vector<std::string_view> steps_of(const BucketOp& op) {
        struct Steps {
            std::vector<std::string_view> operator()(const CreateFolder&) const {
                return {"Connect", "CREATE", "LIST folders", "Sync DB"};
            }
            std::vector<std::string_view> operator()(const DeleteFolder&) const {
                return {"Connect", "DELETE", "LIST folders", "Sync DB"};
            }
            std::vector<std::string_view> operator()(const RenameFolder&) const {
                return {"Connect", "RENAME", "LIST folders", "Sync DB"};
            }
            std::vector<std::string_view> operator()(const RefreshFolders&) const {
                return {"Connect", "LIST folders", "Sync DB"};
            }
            std::vector<std::string_view> operator()(const SetFlags& o) const {
                std::vector<std::string_view> steps{"Connect", "SELECT", "UID SEARCH"};
                if (o.seen) steps.push_back("STORE seen");
                if (o.starred) steps.push_back("STORE flagged");
                if (o.answered) steps.push_back("STORE answered");
                return steps;
            }
            std::vector<std::string_view> operator()(const MoveMessages&) const {
                return {"Connect", "CAPABILITY", "SELECT", "UID MOVE"};
            }
            std::vector<std::string_view> operator()(const DeleteMessages&) const {
                return {"Connect", "SELECT", "DELETE"};
            }
            std::vector<std::string_view> operator()(const MarkAllSeen&) const {
                return {"Connect", "SELECT", "STORE flags"};
            }
            std::vector<std::string_view> operator()(const EmptyFolder&) const {
                return {"Connect", "SELECT", "DELETE ALL"};
            }
            std::vector<std::string_view> operator()(const AppendMessage&) const {
                return {"Connect", "APPEND"};
            }
            std::vector<std::string_view> operator()(const DraftCopy& o) const {
                if (o.message_id.empty()) return {"Connect", "DELETE"};
                return {"Connect", "APPEND"};
            }
        };
        return std::visit(Steps{}, op.value);
    }

    imap::ImapClient& client() { return session_->client; }

    // A session lost on the way is a passing failure, whatever broke it: the work is tried
    // again on a new one.
    CoreError lost_or_as_is(CoreError e) {
        if (client().has_session()) return e;
        return std::move(e).with_category(ErrorCategory::Transient);
    }

    static CoreError not_found_by_message_id(std::string_view id, std::string_view folder) {
        return CoreError::missing(fmt("{} not found in {} by its Message-ID", id, folder));
    }

    OpOutcome step(const CreateFolder& o) {
        t_.start_step("CREATE");
        // A folder the server says is there already is what the user asked for (another client,
        // or this queue before a lost answer, made it).
        if (auto r = imap::imap_create_folder(client(), o.path);
            !r && !imap::says_mailbox_exists(r.error()))
            return fail(t_, "CREATE", failed_in("CREATE failed: ", std::move(r).error()));
        return list_and_sync_folders();
    }

    OpOutcome step(const DeleteFolder& o) {
        t_.start_step("DELETE");
        // One the server says is gone already is deleted, as asked.
        if (auto r = imap::imap_delete_folder(client(), o.path);
            !r && !imap::says_mailbox_missing(r.error()))
            return fail(t_, "DELETE", failed_in("DELETE failed: ", std::move(r).error()));
        return list_and_sync_folders();
    }

    OpOutcome step(const RefreshFolders&) { return list_and_sync_folders(); }

    OpOutcome step(const RenameFolder& o) {
        t_.start_step("RENAME");
        auto renamed = imap::imap_rename_folder(client(), o.old_path, o.new_path);
        if (!renamed)
            return fail(t_, "RENAME", failed_in("RENAME failed: ", std::move(renamed).error()));
        if (*renamed == imap::RenameOutcome::Rejected) {
            // The server cannot rename this folder: make the new one, carry the mail over,
            // remove the old one. The RENAME step stays running through it.
            const std::string& email = c_.account.email;
            log::info(kOperationStepsTarget, fmt("Bucket [{}]: RENAME fallback '{}' -> '{}'", email,
                                                 o.old_path, o.new_path));
            (void)imap::imap_logout(client());
            session_.reset();
            auto reconnected = connect("Reconnect failed: ");
            if (!reconnected) return Err{std::move(reconnected).error()};
            session_.emplace(std::move(reconnected).value());
            // The server's response code tells a folder that is there already, or gone already.
            if (auto r = imap::imap_create_folder(client(), o.new_path); !r) {
                if (!imap::says_mailbox_exists(r.error()))
                    return fail(t_, "RENAME",
                                failed_in("CREATE fallback failed: ", std::move(r).error()));
            }
            auto old = imap::select_folder(client(), o.old_path);
            if (!old)
                return fail(t_, "RENAME",
                            failed_in("SELECT old folder failed: ", std::move(old).error()));
            if (old->exists != 0) {
                // Copy, flag, expunge: the server's MOVE is not trusted where RENAME failed.
                if (auto r = imap::uid_move_with_fallback(client(), "1:*", o.new_path, false); !r)
                    return fail(t_, "RENAME",
                                failed_in("UID MOVE fallback failed: ", std::move(r).error()));
            }
            // Out of the old folder, which the server may refuse to delete while it is selected.
            if (auto moved_off = imap::select_folder(client(), "INBOX"); !moved_off)
                log::warn(kOperationStepsTarget,
                          fmt("Bucket [{}]: INBOX not selected before removing '{}': {}",
                              c_.account.email, o.old_path, moved_off.error().display()));
            if (auto r = imap::imap_delete_folder(client(), o.old_path); !r) {
                if (!imap::says_mailbox_missing(r.error()))
                    return fail(t_, "RENAME",
                                failed_in("DELETE old folder failed: ", std::move(r).error()));
            }
            log::info(kOperationStepsTarget,
                      fmt("Bucket [{}]: rename fallback complete '{}' -> '{}'", email, o.old_path,
                          o.new_path));
        }
        return list_and_sync_folders();
    }

    OpOutcome list_and_sync_folders() {
        t_.start_step("LIST folders");
        auto listed = imap::imap_list_folders(client());
        if (!listed)
            return fail(t_, "LIST folders",
                        failed_in("LIST folders failed: ", std::move(listed).error()));
        t_.start_step("Sync DB");
        auto db = storage::open_database(c_.database);
        if (!db)
            return fail(t_, "Sync DB",
                        CoreError::from(std::move(db).error())
                            .without_prefix()
                            .with_context("Failed to open DB: "));
        auto saved = sync::save_folder_list(*db, c_.account.id, *listed);
        if (!saved)
            return fail(t_, "Sync DB",
                        std::move(saved).error().with_context("Sync folder list to DB failed: "));
        // "Sync DB" stays running: a successful operation's running step is settled as done.
        return std::optional<std::vector<Folder>>(std::move(saved).value());
    }

    Result<imap::SelectedMailbox, CoreError> select(const std::string& path) {
        t_.start_step("SELECT");
        // A connection lost in an earlier step (the client closed it) is a passing failure,
        // tried again on a new connection, never the server refusing the operation.
        if (!client().has_session()) {
            t_.fail_step("SELECT");
            return Err{CoreError::disconnected("SELECT failed: connection lost")};
        }
        auto selected = imap::select_folder(client(), path);
        if (!selected) {
            t_.fail_step("SELECT");
            return Err{failed_in("SELECT failed: ", std::move(selected).error())};
        }
        return std::move(selected).value();
    }

    OpOutcome step(const SetFlags& o) {
        struct Store {
            const std::optional<bool>& on;
            std::string_view step, flag, failure;
        };
        const Store stores[] = {
            {o.seen, "STORE seen", "\\Seen", "STORE flags failed: "},
            {o.starred, "STORE flagged", "\\Flagged", "STORE flagged failed: "},
            {o.answered, "STORE answered", "\\Answered", "STORE answered failed: "},
        };
        WF_TRY_VOID(select(o.folder_path));
        t_.start_step("UID SEARCH");
        auto found = imap::uid_search_message_id(client(), o.message_id);
        if (!found)
            return fail(t_, "UID SEARCH",
                        failed_in("UID SEARCH failed: ", std::move(found).error()));
        if (!*found) {
            log::debug(kOperationStepsTarget,
                       fmt("Bucket: UID not found for Message-ID {} in {} (likely moved)",
                           o.message_id, o.folder_path));
            for (const auto& store : stores)
                if (store.on) t_.skip_step(store.step);
            return std::optional<std::vector<Folder>>();
        }
        for (const auto& store : stores) {
            if (!store.on) continue;
            t_.start_step(store.step);
            const std::string change =
                (*store.on ? "+FLAGS (" : "-FLAGS (") + std::string(store.flag) + ")";
            if (auto r = imap::uid_store_flags(client(), **found, change); !r)
                return fail(t_, store.step, failed_in(store.failure, std::move(r).error()));
        }
        return std::optional<std::vector<Folder>>();
    }

    OpOutcome step(const MarkAllSeen& o) {
        WF_TRY_VOID(select(o.folder_path));
        t_.start_step("STORE flags");
        if (auto r =
                imap::store_flags_all(client(), o.seen ? "+FLAGS (\\Seen)" : "-FLAGS (\\Seen)");
            !r)
            return fail(t_, "STORE flags", failed_in("STORE flags failed: ", std::move(r).error()));
        log::info(kOperationStepsTarget,
                  fmt("Bucket: mark all {}seen in {}", o.seen ? "" : "un", o.folder_path));
        return std::optional<std::vector<Folder>>();
    }

    // The UIDs to act on under the folder's current UIDVALIDITY: as queued when it is the one
    // they were read under (or that is unknown), else found again by Message-ID. A message not
    // found fails the operation: its old UID may name another message now. A UID 0 (a message
    // moved into the folder by an operation queued earlier, not synced since) is always looked
    // up by its Message-ID; with `absent`, such a message not found is put there instead of
    // failing the operation, for the caller to decide.
    Result<std::vector<std::uint32_t>, CoreError> current_uids(
        const std::string& folder, const imap::SelectedMailbox& selected,
        const std::vector<std::uint32_t>& uids, std::uint32_t queued_validity,
        const std::vector<std::string>& message_ids, std::vector<std::string>* absent = nullptr) {
        const bool same = queued_validity == 0 || selected.uid_validity == 0 ||
                          queued_validity == selected.uid_validity;
        const bool unknown = std::find(uids.begin(), uids.end(), 0u) != uids.end();
        if (same && !unknown) return uids;
        if (same && message_ids.size() == uids.size()) {
            std::vector<std::uint32_t> out;
            for (std::size_t i = 0; i < uids.size(); ++i) {
                if (uids[i] != 0) {
                    out.push_back(uids[i]);
                    continue;
                }
                auto found = imap::uid_search_message_id(client(), message_ids[i]);
                if (!found) {
                    t_.fail_step("SELECT");
                    return Err{failed_in("UID SEARCH failed: ", std::move(found).error())};
                }
                if (!*found) {
                    if (absent && !message_ids[i].empty()) {
                        absent->push_back(message_ids[i]);
                        continue;
                    }
                    t_.fail_step("SELECT");
                    return Err{not_found_by_message_id(message_ids[i], folder)};
                }
                out.push_back(**found);
            }
            return out;
        }
        const std::string changed = fmt("UIDVALIDITY of {} changed from {} to {}", folder,
                                        queued_validity, selected.uid_validity);
        auto refuse = [&](CoreError e) -> Result<std::vector<std::uint32_t>, CoreError> {
            t_.fail_step("SELECT");
            return Err{std::move(e)};
        };
        if (message_ids.size() != uids.size())
            return refuse(
                CoreError::missing(changed + "; the queued messages cannot be found again"));
        std::vector<std::uint32_t> out;
        std::size_t missing = 0;
        for (const std::string& id : message_ids) {
            if (id.empty()) {
                ++missing;
                continue;
            }
            auto found = imap::uid_search_message_id(client(), id);
            if (!found) return refuse(failed_in("UID SEARCH failed: ", std::move(found).error()));
            if (*found) {
                out.push_back(**found);
            } else {
                ++missing;
            }
        }
        if (missing != 0)
            return refuse(
                CoreError::missing(fmt("{}; {} of {} queued messages not found by Message-ID",
                                       changed, missing, uids.size())));
        log::info(kOperationStepsTarget,
                  fmt("Bucket: {}; {} messages found again by Message-ID", changed, out.size()));
        return out;
    }

    OpOutcome step(const MoveMessages& o) {
        if (o.uids.empty()) {
            for (auto s : {"CAPABILITY", "SELECT", "UID MOVE"}) t_.skip_step(s);
            return std::optional<std::vector<Folder>>();
        }
        t_.start_step("CAPABILITY");
        auto caps = imap::imap_capabilities(client());
        if (!caps)
            return fail(t_, "CAPABILITY",
                        failed_in("CAPABILITY failed: ", std::move(caps).error()));
        WF_TRY(auto selected, select(o.source_folder));
        std::vector<std::string> absent;
        WF_TRY(auto uids, current_uids(o.source_folder, selected, o.uids, o.uid_validity,
                                       o.message_ids, &absent));
        if (!absent.empty()) {
            // Moved already when the target holds them: a run that died after the server moved
            // them, before the entry was marked done. Anything else fails as not found.
            WF_TRY_VOID(select(o.target_folder));
            for (const std::string& id : absent) {
                auto found = imap::uid_search_message_id(client(), id);
                if (!found) {
                    t_.fail_step("SELECT");
                    return Err{failed_in("UID SEARCH failed: ", std::move(found).error())};
                }
                if (!*found) {
                    t_.fail_step("SELECT");
                    return Err{not_found_by_message_id(id, o.source_folder)};
                }
            }
            log::info(kOperationStepsTarget,
                      fmt("Bucket: {} of the messages to move from {} are in {} already",
                          absent.size(), o.source_folder, o.target_folder));
            if (uids.empty()) {
                t_.skip_step("UID MOVE");
                return std::optional<std::vector<Folder>>();
            }
            WF_TRY_VOID(select(o.source_folder));
        }
        t_.start_step("UID MOVE");
        if (auto r = imap::uid_move_with_fallback(client(), uid_set_text(uids), o.target_folder,
                                                  caps->move);
            !r)
            return fail(t_, "UID MOVE", failed_in("UID MOVE failed: ", std::move(r).error()));
        log::info(kOperationStepsTarget, fmt("Bucket: moved {} UIDs from {} to {}", uids.size(),
                                             o.source_folder, o.target_folder));
        return std::optional<std::vector<Folder>>();
    }

    OpOutcome step(const DeleteMessages& o) {
        if (o.uids.empty()) {
            for (auto s : {"SELECT", "DELETE"}) t_.skip_step(s);
            return std::optional<std::vector<Folder>>();
        }
        WF_TRY(auto selected, select(o.folder_path));
        // A message looked for by its Message-ID and not there is gone already (a run that died
        // after the server deleted it, before the entry was marked done): nothing to delete.
        std::vector<std::string> gone;
        WF_TRY(auto uids,
               current_uids(o.folder_path, selected, o.uids, o.uid_validity, o.message_ids, &gone));
        if (!gone.empty())
            log::info(kOperationStepsTarget, fmt("Bucket: {} of the messages to delete from {} "
                                                 "are gone already",
                                                 gone.size(), o.folder_path));
        if (uids.empty()) {
            t_.skip_step("DELETE");
            return std::optional<std::vector<Folder>>();
        }
        t_.start_step("DELETE");
        // UID EXPUNGE of exactly these UIDs where the server offers UIDPLUS.
        if (auto r = imap::delete_messages_by_uids(client(), uid_set_text(uids)); !r)
            return fail(t_, "DELETE", failed_in("DELETE failed: ", std::move(r).error()));
        log::info(kOperationStepsTarget,
                  fmt("Bucket: deleted {} UIDs from {}", uids.size(), o.folder_path));
        return std::optional<std::vector<Folder>>();
    }

    OpOutcome step(const EmptyFolder& o) {
        WF_TRY(auto selected, select(o.folder_path));
        if (selected.exists == 0) {
            t_.skip_step("DELETE ALL");
            return std::optional<std::vector<Folder>>();
        }
        t_.start_step("DELETE ALL");
        if (auto r = imap::delete_all_messages(client()); !r)
            return fail(t_, "DELETE ALL", failed_in("DELETE ALL failed: ", std::move(r).error()));
        log::info(kOperationStepsTarget,
                  fmt("Bucket: emptied folder {} ({} messages)", o.folder_path, selected.exists));
        return std::optional<std::vector<Folder>>();
    }

    OpOutcome step(const AppendMessage& o) {
        t_.start_step("APPEND");
        auto filed = file_copy_once(client(), o.folder_path, o.message_id, o.flags, o.message);
        if (!filed) return fail(t_, "APPEND", lost_or_as_is(std::move(filed).error()));
        log::info(kOperationStepsTarget,
                  fmt("Bucket: {} {} in {}", o.message_id,
                      *filed == SentCopyOutcome::Appended ? "appended" : "already", o.folder_path));
        return std::optional<std::vector<Folder>>();
    }

    OpOutcome step(const DraftCopy& o) {
        const std::string_view name = o.message_id.empty() ? "DELETE" : "APPEND";
        t_.start_step(name);
        auto carried = carry_draft_copy(client(), c_.database, c_.account.id, o);
        if (!carried) return fail(t_, name, lost_or_as_is(std::move(carried).error()));
        return std::optional<std::vector<Folder>>();
    }

    const sync::AccountWorkerContext& c_;
    const ImapConfig& imap_;
    sync::StatusTracker& t_;
    std::stop_token stop_;
    std::optional<sync::PermittedSession> session_;
};

}  // namespace

std::string uid_set_text(const std::vector<std::uint32_t>& uids) {
    std::string out;
    for (std::uint32_t uid : uids) {
        if (!out.empty()) out += ',';
        out += std::to_string(uid);
    }
    return out;
}

void KeptSession::end() {
    if (!session) return;
    (void)imap::imap_logout(session->client);
    session.reset();
}

OpOutcome op_bucket_execute(const BucketOp& op, const sync::AccountWorkerContext& context,
                            sync::StatusTracker& tracker, std::stop_token stop, KeptSession* keep) {
    const auto* imap = std::get_if<ImapConfig>(&context.account.incoming);
    if (!imap)
        return Err{CoreError::unsupported("JMAP accounts not supported for IMAP operations")};
    Execution e(context, *imap, tracker, std::move(stop));
    return e.run(op, keep);
}

}  // namespace wf::core::queue
