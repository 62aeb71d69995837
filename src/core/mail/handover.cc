#include "core/mail/handover.h"

#include "core/sync/operation_worker.h"
#include "core/sync/sync_manager.h"
#include "search/writer.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::core::mail {
namespace {

constexpr std::string_view kHandoverTarget = "wrenfold_app::commands";

}  // namespace

CoreError store_error(storage::StorageError e) {
    return CoreError::from(std::move(e)).without_prefix();
}

Result<void, CoreError> hand_over(const ChangeContext& c, const Uuid& account_id,
                                  sync::BucketOp op) {
    const std::string what = sync::display_text(op);
    Result<void, std::string> queued;
    if (c.manager && c.manager->operations()) {
        queued =
            sync::queue_account_operation(c.manager, account_id, std::move(op), OpPriority::User);
    } else {
        auto id = sync::persist_user_operation(c.database, account_id, std::move(op));
        if (id) {
            log::info(kHandoverTarget, fmt("{} queued for {}; carried once the engine runs", what,
                                           account_id.to_string()));
        } else {
            queued = Err{std::move(id).error()};
        }
    }
    if (!queued) {
        log::warn(kHandoverTarget,
                  fmt("{} for {} not queued: {}", what, account_id.to_string(), queued.error()));
        return Err{
            CoreError::other("Changed locally, but not queued for the server: " + queued.error())};
    }
    return {};
}

Result<std::vector<Folder>, CoreError> carry_and_wait(const ChangeContext& c,
                                                      const Uuid& account_id, sync::BucketOp op) {
    auto bucket = sync::acquire_sync_manager(c.manager, account_id);
    if (!bucket) return Err{CoreError::other(std::move(bucket).error())};
    auto outcome = sync::submit_bucket_op(*c.manager->operations(), account_id, std::move(op),
                                          OpPriority::User, c.stop);
    if (!outcome) return Err{CoreError::other(std::move(outcome).error())};
    if (!*outcome) return std::vector<Folder>{};
    return std::move(**outcome);
}

void reindex(const ChangeContext& c, std::vector<Email> emails) {
    if (c.index && !emails.empty()) c.index->index(std::move(emails));
}

void unindex(const ChangeContext& c, std::vector<Uuid> email_ids) {
    if (c.index && !email_ids.empty()) c.index->remove(std::move(email_ids));
}

}  // namespace wf::core::mail
