// The folder passes' feed into the process's one search-index writer.
#pragma once

#include <memory>

#include "core/sync/index_feed.h"

namespace wf::core::sync {

// Hands each batch to core::search_writer() (started on first use); returns at once.
std::shared_ptr<IndexFeed> search_index_feed();

}  // namespace wf::core::sync
