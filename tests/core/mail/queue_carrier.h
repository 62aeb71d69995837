// Runs an account's operation worker over a store until its queue is empty, as the engine does
// once it starts: how the tests see a change reach the server after the command answered.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "core/queue/queue_carrier.h"
#include "support/dovecot.h"
#include "support/mailbox_state.h"

namespace wf::testing {

// The number of open entries after the worker ran (0 when everything was carried), or -1 when
// the queue could not be read. Waits at most `limit`. The account must be stored.
inline int carry_queue(const std::filesystem::path& database, const Account& account,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    core::queue::QueueCarry carry;
    carry.database = database;
    carry.accounts = {account.id};
    carry.host_limiter = core::sync::HostLimiter(4);
    carry.deadline = std::chrono::steady_clock::now() + limit;
    carry.second = std::chrono::milliseconds(20);
    auto left = core::queue::carry_queues(carry);
    return left ? static_cast<int>(*left) : -1;
}

}  // namespace wf::testing
