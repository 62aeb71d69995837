// The process the queue crash test kills: the account's operation worker carrying what the
// operations queue holds, until nothing is left open (exit 0) or two minutes passed (exit 1).
// The password comes in WF_CRASH_PASSWORD and goes into an in-memory credential store.
//
//   sync_queue_crash_child <database> <account id>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/accounts/key_store.h"
#include "core/queue/operation_worker.h"
#include "core/runtime/runtime.h"
#include "memory_secrets.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_operations.h"

int main(int argc, char** argv) {
    using namespace wf;
    using namespace std::chrono_literals;
    if (argc != 3) {
        std::fprintf(stderr, "usage: sync_queue_crash_child <database> <account id>\n");
        return 2;
    }
    const char* password = std::getenv("WF_CRASH_PASSWORD");
    auto id = Uuid::parse(argv[2]);
    if (!password || !id) return 2;
    testing::ScopedMemorySecrets secrets;
    core::sync::AccountWorkerContext context;
    {
        auto db = storage::open_database(argv[1]);
        if (!db) return 2;
        auto account = storage::get_account(*db, *id);
        if (!account) return 2;
        context.account = std::move(account).value();
    }
    if (!core::store_account_password(*id, password)) return 2;
    context.database = argv[1];
    context.host_limiter = core::sync::HostLimiter(4);
    context.second = 20ms;  // retry waits shortened
    auto worker = std::make_shared<core::queue::OperationWorker>(context.database);
    int status = 1;
    {
        std::jthread running([&](std::stop_token stop) { worker->run(context, stop); });
        const auto until = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < until) {
            auto db = storage::open_database(context.database);
            if (db) {
                auto open = storage::count_open_operations(*db, *id);
                if (open && *open == 0) {
                    status = 0;
                    break;
                }
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    core::runtime::shutdown();
    return status;
}
