/*
 * Gives the search code its index and database paths, and hands out the shared index writer.
 */
#include "core/search_writer.h"

#include <mutex>

#include "core/paths.h"
#include "core/runtime/runtime.h"

namespace wf::core {

std::shared_ptr<search::IndexWriter> search_writer() {
    static std::once_flag stop_registered;
    // Registered once, however many callers ask for the writer, so shutdown() gets a single stop
    // step.
    std::call_once(stop_registered,
                   [] { runtime::add_shutdown_step([] { search::stop_shared_index_writer(); }); });
    search::WriterConfig config;
    config.index_dir = search_index_dir();
    config.database_path = app_database_path();
    return search::shared_index_writer(config);
}

search::MailSearchPaths mail_search_paths() {
    return {search_index_dir(), app_database_path()};
}

}  // namespace wf::core
