// Where the sync steps hand what the search index must learn. Every stored message has a
// document: rows stored from their header blocks get one at once, and the whole row replaces it
// once the body arrives; flag changes and removals follow. Null: nothing is handed on.
#pragma once

#include <chrono>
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
    // Waits, up to `limit`, until what was handed over is in the index (committed or recorded
    // to be redone). A pass says it has ended once its mail can be found: a search asked on that
    // word would otherwise answer from the part of the pass the index had taken by then, and
    // nothing asks again when the rest comes in. False when the limit passed first. A feed that
    // writes what it is handed at once has nothing to wait for.
    virtual bool settle(std::chrono::milliseconds) { return true; }
};

// How long a pass's end waits for the index: a busy machine may take a few seconds for a first
// sync's thousands of documents; beyond that the pass is announced anyway.
inline constexpr std::chrono::milliseconds kIndexSettleLimit{10'000};

// Settles `index` (when there is one) before a pass is announced, logging a wait that ran out.
void settle_before_announcing(IndexFeed* index);

// The row of `id` read again and handed over whole: for writers that store a message outside the
// sync steps (drafts, a cancelled scheduled send). A row that cannot be read is left to the next
// rebuild, which reads every row.
void index_stored_row(IndexFeed* index, storage::Connection& db, const Uuid& id);

}  // namespace wf::core::sync
