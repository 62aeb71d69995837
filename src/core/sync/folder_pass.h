// The background folder pass: one folder of one account brought up to date during a sync cycle,
// on a session of the account pass's pool: SELECT (30 s) and the server's counts, the
// UIDVALIDITY check (remapping by Message-ID after a change), new headers, the bodies of the
// newest, messages deleted on the server, flags (CONDSTORE when offered), recounts and thread
// ids. Two passes over one folder never run at once: a pass that finds the folder busy skips it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <variant>
#include <vector>

#include "core/core_error.h"
#include "core/sync/connection_pool.h"
#include "core/sync/folder_steps.h"
#include "core/sync/headers.h"
#include "core/triage/shield_words.h"
#include "model/event_results.h"
#include "model/folder.h"
#include "util/result.h"
#include "util/uuid.h"

namespace wf::core::sync {

struct FolderSyncOutcome {
    std::uint32_t fetched = 0;  // new messages stored
    // Of these, the unread ones that stay in view: not moved or read by a rule, not snoozed, not
    // kept out of the inbox by the shield (0 for Sent, Drafts, Trash, Junk).
    std::uint32_t new_unseen = 0;
    std::vector<NewEmailSummary> new_email_summaries;  // the newest 5 of them, the last first
    // What the pass could not do, when a step failed or was cut short: the folder counts as
    // failed, though what the pass stored before stays stored.
    std::optional<CoreError> failure;
};

// The new mail of the pass's header step as it stands after the triage, counted and summed up
// from the store; none for Sent, Drafts, Trash and Junk. `shield_on`: the inbox leaves the
// shield's categories out. A store failure is logged and gives none.
FolderSyncOutcome summarize_new_mail(const FolderRef& folder, const HeaderStepResult& headers,
                                     std::optional<SpecialFolder> special, bool shield_on);

// The steps both passes run on a selected folder, in order: new headers, the bodies of the
// newest, messages deleted on the server, flags (changes since `server_modseq` when given, else
// every flag; a failure there is logged "Flag sync failed for {}: {}" and passed over).
struct MailSteps {
    FolderRef folder;
    std::uint32_t exists = 0;    // as SELECT said
    std::uint32_t last_uid = 0;  // stored before the headers
    std::size_t prefetch_body_count = 50;
    std::size_t sync_batch_size = 10;
    ImapConnectionPool* pool = nullptr;  // a new session after a failed body request; null: none
    IndexFeed* index = nullptr;
    std::optional<std::uint64_t> server_modseq;
    PassLimits limits;
    std::function<void(std::function<void()>)> run_elsewhere;
    // The inbox shield's words: given, the header step classifies as it stores
    // (HeaderStep::shield), for the triage that follows.
    std::shared_ptr<const triage::ShieldWords> shield;
};
// The header step's result; errors are the steps' store failures.
Result<HeaderStepResult, CoreError> sync_folder_mail(imap::ImapClient& session,
                                                     const MailSteps& steps);

struct FolderPassInputs {
    std::filesystem::path database;
    Uuid account_id;
    Folder folder;
    std::size_t sync_batch_size = 10;
    std::size_t prefetch_body_count = 50;
    ImapConnectionPool* pool = nullptr;
    std::stop_token stop;
    IndexFeed* index = nullptr;
    bool condstore = false;  // the server announced CONDSTORE: SELECT asks for mod-sequences
    PassLimits limits;
    // The inbox shield's word lists, for the classification of new mail.
    triage::ShieldWords shield;
    // Where header windows are parsed while the next is fetched; unset: on the pass's thread.
    std::function<void(std::function<void()>)> run_elsewhere;
};

Result<FolderSyncOutcome, CoreError> folder_sync_pass(const FolderPassInputs& in);

// The pass's first step on its session: SELECT (limits.select), SEARCH UNSEEN (limits.unseen; a
// failure there is logged and counts 0), the server's counts stored, the UIDVALIDITY checked as
// check_uidvalidity does and the last UID read after it. The SELECT's failure when it failed
// (logged "SELECT timed out for folder '{}'" or "Skipping folder '{}': {}"); errors are the
// store's and the remapping's.
struct FolderSelected {
    imap::SelectedMailbox mailbox;
    std::uint32_t last_uid = 0;  // stored, after the UIDVALIDITY check
};
Result<std::variant<FolderSelected, imap::ImapError>, CoreError> select_and_count(
    imap::ImapClient& session, const FolderRef& folder, bool condstore,
    const PassLimits& limits = {});

// Held while a pass works on (account, folder path); released when it goes.
class FolderLock {
  public:
    // None when another pass holds that folder now.
    static std::optional<FolderLock> try_take(const Uuid& account_id, const std::string& path);
    FolderLock(FolderLock&&) noexcept = default;
    FolderLock& operator=(FolderLock&&) noexcept = default;
    ~FolderLock();

  private:
    struct Key;
    explicit FolderLock(std::shared_ptr<Key> key) : key_(std::move(key)) {}
    std::shared_ptr<Key> key_;
};

}  // namespace wf::core::sync
