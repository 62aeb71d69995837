// Where the sync steps hand what the search index must learn. Every stored message has a
// document: rows stored from their header blocks get one at once, and the whole row replaces it
// once the body arrives; flag changes and removals follow. Null: nothing is handed on.
#pragma once

#include <vector>

#include "model/email.h"
#include "search/header_docs.h"
#include "util/uuid.h"

namespace wf::storage {
class Connection;
}

namespace wf::core::sync {

class IndexFeed {
  public:
    virtual ~IndexFeed() = default;
    // Whole rows (a body arrived, a local copy took a UID): their documents are replaced.
    virtual void index(std::vector<Email> emails) = 0;
    // Rows stored from their header blocks; a body the index already has stays.
    virtual void index_headers(search::HeaderDocs docs) = 0;
    virtual void update_flags(std::vector<search::FlagUpdate> flags) = 0;
    virtual void remove(std::vector<Uuid> email_ids) = 0;
};

// The row of `id` read again and handed over whole: for writers that store a message outside the
// sync steps (drafts, a cancelled scheduled send). A row that cannot be read is left to the next
// rebuild, which reads every row.
void index_stored_row(IndexFeed* index, storage::Connection& db, const Uuid& id);

}  // namespace wf::core::sync
