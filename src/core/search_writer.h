// The search index of the data directory as the services reach it: the process's one writer
// (search/writer.h), started on first use and stopped by the runtime's shutdown, and the paths
// the searches read.
//
//   core::search_writer()->index(std::move(stored));   // hand over new or changed e-mails
#pragma once

#include <memory>

#include "search/mail_search.h"
#include "search/writer.h"

namespace wf::core {

std::shared_ptr<search::IndexWriter> search_writer();
search::MailSearchPaths mail_search_paths();

}  // namespace wf::core
