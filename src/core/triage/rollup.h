// The newsletter rollup: an account's newsletter and marketing mail gathered into one digest
// per sender, for one day or for all time (empty day), each recorded in rollup_digests.
#pragma once

#include <string_view>
#include <vector>

#include "core/core_error.h"
#include "model/triage_results.h"
#include "storage/database.h"
#include "util/result.h"

namespace wf::triage {

// Senders with more messages first. Each digest answers the id and read mark stored for it: a
// rebuilt digest keeps the id it was first stored under, so mark_rollup_read finds it.
Result<std::vector<RollupDigest>, core::CoreError> build_daily_rollup(storage::Connection& db,
                                                                      std::string_view account_id,
                                                                      std::string_view day);

}  // namespace wf::triage
