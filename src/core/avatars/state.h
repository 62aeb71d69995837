// The avatar state shared by every resolution (private to this folder).
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "core/avatars/avatars.h"

namespace wf::core::avatars {

// A least-recently-used map of whole answers, bounded by entries and by picture bytes.
class MemoryCache {
  public:
    MemoryCache(std::size_t max_entries, std::size_t max_bytes)
        : max_entries_(max_entries), max_bytes_(max_bytes) {}
    std::optional<AvatarResult> get(const std::string& key);
    void put(const std::string& key, const AvatarResult& value);
    void clear();
    std::size_t size() const;
    std::size_t bytes() const;

  private:
    using Order = std::list<std::string>;  // most recent first
    struct Entry {
        AvatarResult value;
        Order::iterator place;
        std::size_t bytes = 0;
    };
    void evict_locked();

    const std::size_t max_entries_;
    const std::size_t max_bytes_;
    mutable std::mutex mutex_;  // guards order_, entries_ and bytes_
    Order order_;
    std::unordered_map<std::string, Entry> entries_;
    std::size_t bytes_ = 0;
};

struct Switches {
    bool gravatar = true;
    bool bimi = true;
    bool favicon = true;
};

class AvatarState {
  public:
    AvatarState(std::filesystem::path cache_dir, std::filesystem::path db_path, AvatarOptions o)
        : cache_dir(std::move(cache_dir)),
          db_path(std::move(db_path)),
          options(std::move(o)),
          memory(options.memory_entries, options.memory_bytes) {}

    std::int64_t now() const;
    Switches switches() const {
        std::shared_lock lock(switches_mutex);
        return switches_value;
    }

    const std::filesystem::path cache_dir;
    const std::filesystem::path db_path;
    const AvatarOptions options;
    MemoryCache memory;

    mutable std::shared_mutex switches_mutex;  // guards switches_value; only settings write it
    Switches switches_value;

    // The Google People photo map: none until loaded, then address → photo URL.
    std::mutex people_mutex;  // guards people_photos; never held across a request
    std::shared_ptr<const std::map<std::string, std::string>> people_photos;
    std::mutex people_load_mutex;  // held by the one task that loads the map

    // The permits of batch resolutions, shared by every batch.
    std::counting_semaphore<kBatchLimit> batch_permits{kBatchLimit};
};

}  // namespace wf::core::avatars
