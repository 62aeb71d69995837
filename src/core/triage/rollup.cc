/*
 * Gathers an account's bulk mail into one digest per sender and records each in the store. The
 * groups come ready from one query; each is then upserted and read back, so the answer carries the
 * stored id and read mark. An error ends the build without a list, though digests of earlier
 * groups have been upserted by then.
 */
#include "core/triage/rollup.h"

#include "storage/repo_category.h"
#include "storage/repo_triage.h"
#include "util/uuid.h"

namespace wf::triage {

Result<std::vector<RollupDigest>, core::CoreError> build_daily_rollup(storage::Connection& db,
                                                                      std::string_view account_id,
                                                                      std::string_view day) {
    auto groups = storage::list_rollup_groups(db, account_id, day);
    if (!groups) return Err{core::CoreError::from(std::move(groups).error())};
    std::vector<RollupDigest> out;
    for (storage::RollupGroup& g : *groups) {
        RollupDigest d;
        d.sender_email = std::move(g.sender_email);
        d.date = std::string(day);
        d.email_count = g.email_count;
        d.latest_subject = std::move(g.latest_subject);
        d.email_ids = std::move(g.email_ids);
        // Only an offer: a digest stored earlier keeps its own id, which the read-back below picks
        // up.
        const std::string fresh = Uuid::random_v4().to_string();
        if (auto r = storage::upsert_rollup_digest(db, fresh, account_id, day, d.sender_email,
                                                   d.email_ids);
            !r)
            return Err{core::CoreError::from(std::move(r).error())};
        auto stored = storage::find_rollup_digest(db, account_id, day, d.sender_email);
        if (!stored) return Err{core::CoreError::from(std::move(stored).error())};
        // If the read-back finds no row, the digest answers the fresh id and counts as unread.
        d.id = *stored ? (*stored)->id : fresh;
        d.is_read = *stored && (*stored)->is_read;
        out.push_back(std::move(d));
    }
    return out;
}

}  // namespace wf::triage
