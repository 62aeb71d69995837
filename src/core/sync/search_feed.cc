#include "core/sync/search_feed.h"

#include "core/search_writer.h"

namespace wf::core::sync {
namespace {

class WriterFeed final : public IndexFeed {
  public:
    void index(std::vector<Email> emails) override {
        if (!emails.empty()) core::search_writer()->index(std::move(emails));
    }
    void index_headers(search::HeaderDocs docs) override {
        if (!docs.empty()) core::search_writer()->index_headers(std::move(docs));
    }
    void update_flags(std::vector<search::FlagUpdate> flags) override {
        if (!flags.empty()) core::search_writer()->update_flags(std::move(flags));
    }
    void remove(std::vector<Uuid> email_ids) override {
        if (!email_ids.empty()) core::search_writer()->remove(std::move(email_ids));
    }
    bool settle(std::chrono::milliseconds limit) override {
        return core::search_writer()->flush(limit);
    }
};

}  // namespace

std::shared_ptr<IndexFeed> search_index_feed() {
    static const std::shared_ptr<IndexFeed> feed = std::make_shared<WriterFeed>();
    return feed;
}

}  // namespace wf::core::sync
