// The process the crash test kills: one full account pass (every folder) of the account given,
// on the database given, then exit 0; 1 when the pass fails. The password comes in
// WF_CRASH_PASSWORD, never on the command line.
//
//   sync_crash_child <database> <account id>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/runtime/runtime.h"
#include "core/sync/account_pass.h"
#include "storage/database.h"
#include "storage/repo_account.h"

int main(int argc, char** argv) {
    using namespace wf;
    if (argc != 3) {
        std::fprintf(stderr, "usage: sync_crash_child <database> <account id>\n");
        return 2;
    }
    const char* password = std::getenv("WF_CRASH_PASSWORD");
    auto id = Uuid::parse(argv[2]);
    if (!password || !id) return 2;
    core::sync::AccountPassInputs in;
    {
        auto db = storage::open_database(argv[1]);
        if (!db) return 2;
        auto account = storage::get_account(*db, *id);
        if (!account) return 2;
        in.account = std::move(account).value();
    }
    in.credentials = imap::Credentials::password(password);
    in.database = argv[1];
    in.config = sync_config_from(AppSettings{});
    in.cycle = 0;
    in.run_elsewhere = core::sync::compute_lane_runner();
    auto outcome = core::sync::sync_account(in);
    core::runtime::shutdown();
    if (!outcome) {
        std::fprintf(stderr, "%s\n", outcome.error().display().c_str());
        return 1;
    }
    return 0;
}
