// The engine's side of the scale benchmark, in a process that holds what the engine needs and
// nothing of the window (no GTK or WebKit): the copy, the copy with its search index and the
// rebuild, each run by scale_bench as a child of its own so that its peak resident memory is the
// engine's work beside mbsync's and notmuch's. The window's libraries alone keep some 40 MB of
// their pages resident in any process that loads them, which the engine shares with the window
// in the program and which no copy adds.
//
//   scale_engine_child --child-copy PORT ACCOUNT_ID INDEX(0|1) CHUNK
//   scale_engine_child --child-reindex
//
// Both read the data directory of XDG_DATA_HOME.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/paths.h"
#include "core/runtime/runtime.h"
#include "core/search_writer.h"
#include "core/sync/account_pass.h"
#include "core/sync/folder_steps.h"
#include "core/sync/headers.h"
#include "core/sync/search_feed.h"
#include "imap/client.h"
#include "scale/scale_common.h"
#include "storage/database.h"
#include "storage/repo_folder.h"
#include "support/child_process.h"

using namespace std::chrono;
namespace fs = std::filesystem;
namespace engine = wf::core::sync;
using namespace wf::bench::scale;
using wf::bench::describe;
using wf::bench::ms_since;
using wf::bench::must;
using wf::bench::die;

namespace {

// ---- the copy (child) ------------------------------------------------------------------------

// --child-copy PORT ACCOUNT_ID INDEX(0|1) CHUNK, XDG_DATA_HOME set: the store there already holds
// the account and the folder row. Window after window of the folder: the headers fetched, parsed
// on the Compute lane and stored, then that window's bodies fetched in requests of CHUNK, written
// and (INDEX 1) handed to the search index, each batch of header rows as soon as it is stored and
// each body once written; at the end the unread count, the thread ids of rows stored without one
// and the index's commit.
int child_copy(char** argv) {
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[2]));
    const auto account_id = wf::Uuid::parse(argv[3]);
    if (!account_id) die("account id: " + account_id.error().text);
    const bool with_index = std::string(argv[4]) == "1";
    const auto chunk = static_cast<std::size_t>(std::max(1, std::atoi(argv[5])));
    const fs::path database = wf::core::app_database_path();

    const auto start = steady_clock::now();
    auto session = must(
        wf::imap::imap_connect_login(imap_config(port), wf::imap::Credentials::password(kPassword)),
        "login");
    auto selected = must(wf::imap::select_folder(session, kFolder), "SELECT");
    // The connection the engine's header step writes through (its page cache, and commits that do
    // not wait for the disk: a sync fetches again what a power cut lost). A command's connection,
    // waiting for the disk at every commit, spent 26 s writing the 100,000 headers where the
    // engine's spends 11 on a busy machine: the copy timed the disk, not the engine.
    auto db = must(engine::open_sync_writer(database), "open");
    std::optional<wf::Uuid> found;
    for (const wf::Folder& f : must(wf::storage::list_account_folders(db, *account_id), "folders"))
        if (f.path == kFolder) found = f.id;
    if (!found) die("no folder row");
    const wf::Uuid folder_id = *found;
    const engine::FolderRef ref{database, *account_id, folder_id, kFolder};
    must(engine::check_uidvalidity(session, db, ref, selected.uid_validity), "UIDVALIDITY");

    auto feed = with_index ? engine::search_index_feed() : nullptr;
    const auto runner = engine::compute_lane_runner();
    engine::KnownPeople known_people;
    // The threads of the rows stored, kept across windows as the header step keeps them: each
    // row is written with its thread id, and the thread pass at the end finds what is left.
    engine::ThreadKeys threads;
    engine::TransactionSizer sizer;
    std::uint32_t last = 0, stored = 0;
    double headers_ms = 0, bodies_ms = 0;
    for (std::uint32_t s = 1; s <= selected.exists; s += engine::kHeaderWindow) {
        auto t0 = steady_clock::now();
        const std::string range =
            std::to_string(s) + ":" +
            std::to_string(std::min(selected.exists, s + engine::kHeaderWindow - 1));
        auto items = must(wf::imap::fetch_headers(session, range, engine::kHeaderFetchLimit),
                          "headers " + range);
        std::uint32_t highest = last;
        auto records = engine::build_header_records(items, *account_id, folder_id, 0, highest,
                                                    runner, database);
        items.clear();
        std::stable_sort(records.begin(), records.end(),
                         [](const auto& a, const auto& b) { return a.uid < b.uid; });
        for (std::size_t b = 0; b < records.size();) {
            const std::size_t e = std::min(records.size(), b + sizer.rows());
            std::vector<engine::FetchedEmail> batch(std::make_move_iterator(records.begin() + b),
                                                    std::make_move_iterator(records.begin() + e));
            b = e;
            const std::uint32_t top = std::max(last, batch.back().uid);
            wf::storage::give_way_to_waiting_writers();
            const auto began = steady_clock::now();
            stored += must(engine::store_header_records(db, batch, *account_id, kFolder, last, top,
                                                        &known_people, &threads),
                           "store headers");
            sizer.took(batch.size(), steady_clock::now() - began);
            // As the header step does once a batch is written: every stored row is searchable.
            if (feed) engine::index_stored_headers(*feed, db, folder_id, batch);
            last = top;
        }
        headers_ms += ms_since(t0);

        t0 = steady_clock::now();
        engine::PrefetchStep bodies;
        bodies.folder = ref;
        bodies.prefetch_count = records.size();
        bodies.chunk_size = chunk;
        bodies.index = feed.get();
        bodies.run_elsewhere = runner;
        must(engine::prefetch_bodies(session, bodies, records), "bodies " + range);
        bodies_ms += ms_since(t0);
    }
    // The figures are taken; a logout the server did not answer only ends the session.
    if (auto out = wf::imap::imap_logout(session); !out)
        std::fprintf(stderr, "logout: %s\n", describe(std::move(out).error()).c_str());

    auto t0 = steady_clock::now();
    must(wf::storage::update_folder_counts(db, wf::storage::folder_counts::Recount{folder_id}),
         "recount");
    const double local_ms = ms_since(t0);
    t0 = steady_clock::now();
    must(engine::compute_thread_ids(db, stored), "thread ids");
    const double threads_ms = ms_since(t0);
    t0 = steady_clock::now();
    if (with_index && !wf::core::search_writer()->flush(minutes(30))) die("index flush timed out");
    // A change the writer found no room for is redone from the store later: a peak bought that
    // way would not be the sync's.
    if (with_index && wf::core::search_writer()->stats().recorded != 0)
        die("the search index recorded changes for a redo");
    const double index_wait_ms = ms_since(t0);
    const auto index_turns = with_index ? wf::core::search_writer()->stats().commits : 0;
    const double total = ms_since(start);
    std::printf(
        "\nstored %u\nms %.1f\nheaders_ms %.1f\nthreads_ms %.1f\nbodies_ms %.1f\n"
        "local_ms %.1f\n"
        "index_wait_ms %.1f\nindex_turns %llu\nvmhwm_kb %ld\n",
        stored, total, headers_ms, threads_ms, bodies_ms, local_ms, index_wait_ms,
        static_cast<unsigned long long>(index_turns),
        wf::bench::own_status_kb("VmHWM"));
    std::fflush(stdout);
    wf::core::runtime::shutdown();
    return 0;
}

// --child-reindex, XDG_DATA_HOME set: the index emptied and rebuilt from the store.
int child_reindex() {
    const auto start = steady_clock::now();
    auto count = wf::core::search_writer()->reindex();
    if (!count) die("reindex: " + wf::search::display_reindex_error(count.error()));
    std::printf("\nindexed %u\nms %.1f\nvmhwm_kb %ld\n", *count, ms_since(start),
                wf::bench::own_status_kb("VmHWM"));
    std::fflush(stdout);
    wf::core::runtime::shutdown();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    wf::core::runtime::limit_allocator_arenas();  // as the program does, before any thread
    if (argc == 6 && std::string(argv[1]) == "--child-copy") return child_copy(argv);
    if (argc == 2 && std::string(argv[1]) == "--child-reindex") return child_reindex();
    die("usage: scale_engine_child --child-copy PORT ACCOUNT_ID INDEX CHUNK | --child-reindex");
}
