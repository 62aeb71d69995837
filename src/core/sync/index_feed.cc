#include "core/sync/index_feed.h"

#include "storage/repo_email.h"

namespace wf::core::sync {

void index_stored_row(IndexFeed* index, storage::Connection& db, const Uuid& id) {
    if (!index) return;
    if (auto row = storage::get_email_by_id(db, id)) index->index({std::move(row).value()});
}

}  // namespace wf::core::sync
