// The real search-index writer behind a folder pass's feed: what the pass hands over is indexed
// as it would be in the program, but into a writer the test started on its own index.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "core/sync/index_feed.h"
#include "search/writer.h"

namespace wf::testing {

class WriterFeed final : public core::sync::IndexFeed {
  public:
    explicit WriterFeed(std::shared_ptr<search::IndexWriter> w) : writer_(std::move(w)) {}
    void index(std::vector<Email> emails) override { writer_->index(std::move(emails)); }
    void index_headers(search::HeaderDocs docs) override {
        writer_->index_headers(std::move(docs));
    }
    void update_flags(std::vector<search::FlagUpdate> flags) override {
        writer_->update_flags(std::move(flags));
    }
    void remove(std::vector<Uuid> ids) override { writer_->remove(std::move(ids)); }

  private:
    std::shared_ptr<search::IndexWriter> writer_;
};

}  // namespace wf::testing
