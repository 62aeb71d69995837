#include "core/sync/index_feed.h"

#include "storage/repo_email.h"
#include "util/log.h"

namespace wf::core::sync {

void index_stored_row(IndexFeed* index, storage::Connection& db, const Uuid& id) {
    if (!index) return;
    if (auto row = storage::get_email_by_id(db, id)) index->index({std::move(row).value()});
}

void settle_before_announcing(IndexFeed* index) {
    if (!index || index->settle(kIndexSettleLimit)) return;
    log::warn("wrenfold_core::sync",
              fmt("The search index had not taken the pass's mail within {} ms; the pass is "
                  "announced, and a search may miss some of its mail for a moment",
                  kIndexSettleLimit.count()));
}

}  // namespace wf::core::sync
