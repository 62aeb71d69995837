#include "core/triage/rollup.h"

#include "storage/repo_category.h"
#include "storage/repo_common.h"
#include "storage/repo_triage.h"
#include "util/uuid.h"

namespace wf::triage {
namespace {

struct Group {
    std::string sender;
    std::uint64_t count = 0;
    std::string latest_subject;
    std::string ids;
};

}  // namespace

Result<std::vector<RollupDigest>, core::CoreError> build_daily_rollup(storage::Connection& db,
                                                                      std::string_view account_id,
                                                                      std::string_view day) {
    auto groups = storage::detail::list(
        db,
        "SELECT ec.sender_email, COUNT(*) AS n, COALESCE(MAX(e.subject), ''), "
        "COALESCE(GROUP_CONCAT(e.id), '') FROM emails e JOIN email_categories ec ON "
        "e.id = ec.email_id WHERE ec.category IN ('newsletter', 'marketing') AND "
        "ec.is_rollup_enabled = 1 AND e.account_id = ?1 AND (?2 = '' OR date(e.date) = ?2) "
        "GROUP BY ec.sender_email ORDER BY n DESC",
        {account_id, day}, [](const storage::Row& row) -> Result<Group, storage::SqlError> {
            Group g;
            WF_TRY(g.sender, row.text(0));
            WF_TRY(g.count, row.u64(1));
            WF_TRY(g.latest_subject, row.text(2));
            WF_TRY(g.ids, row.text(3));
            return g;
        });
    if (!groups) return Err{core::CoreError::from(std::move(groups).error())};
    std::vector<RollupDigest> out;
    for (Group& g : *groups) {
        RollupDigest d;
        d.sender_email = std::move(g.sender);
        d.date = std::string(day);
        d.email_count = g.count;
        d.latest_subject = std::move(g.latest_subject);
        std::string_view rest = g.ids;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const std::string_view piece = rest.substr(0, comma);
            if (!piece.empty()) d.email_ids.emplace_back(piece);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        const std::string fresh = Uuid::random_v4().to_string();
        if (auto r = storage::upsert_rollup_digest(db, fresh, account_id, day, d.sender_email,
                                                   d.email_ids);
            !r)
            return Err{core::CoreError::from(std::move(r).error())};
        auto stored = storage::find_rollup_digest(db, account_id, day, d.sender_email);
        if (!stored) return Err{core::CoreError::from(std::move(stored).error())};
        d.id = *stored ? (*stored)->id : fresh;
        d.is_read = *stored && (*stored)->is_read;
        out.push_back(std::move(d));
    }
    return out;
}

}  // namespace wf::triage
