// Runs an account's operation worker over a store until its queue is empty, as the engine does
// once it starts: how the tests see a change reach the server after the command answered.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "core/sync/operation_worker.h"
#include "storage/repo_operations.h"
#include "support/dovecot.h"
#include "support/mailbox_state.h"

namespace wf::testing {

// The number of open entries after the worker ran (0 when everything was carried), or -1 when
// the queue could not be read. Waits at most `limit`.
inline int carry_queue(const std::filesystem::path& database, const Account& account,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    using namespace std::chrono_literals;
    core::sync::AccountWorkerContext context;
    context.account = account;
    context.database = database;
    context.host_limiter = core::sync::HostLimiter(4);
    context.second = 20ms;
    auto worker = std::make_shared<core::sync::OperationWorker>(database);
    std::jthread thread([&](std::stop_token s) { worker->run(context, s); });
    auto open = [&]() -> int {
        auto db = storage::open_database(database);
        if (!db) return -1;
        auto n = storage::count_open_operations(*db, account.id);
        return n ? static_cast<int>(*n) : -1;
    };
    const auto end = std::chrono::steady_clock::now() + limit;
    int left = open();
    while (left != 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(20ms);
        left = open();
    }
    thread.request_stop();
    thread.join();
    return left;
}

}  // namespace wf::testing
