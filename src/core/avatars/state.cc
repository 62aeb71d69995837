#include "core/avatars/state.h"

#include <chrono>
#include <system_error>

namespace wf::core::avatars {

std::optional<AvatarResult> MemoryCache::get(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, it->second.place);
    return it->second.value;
}

void MemoryCache::put(const std::string& key, const AvatarResult& value) {
    std::size_t size =
        key.size() + value.mime_type.size() + (value.image_data ? value.image_data->size() : 0);
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(key); it != entries_.end()) {
        bytes_ -= it->second.bytes;
        order_.erase(it->second.place);
        entries_.erase(it);
    }
    // One picture larger than the whole budget is answered but not kept.
    if (size > max_bytes_ || max_entries_ == 0) return;
    order_.push_front(key);
    entries_.emplace(key, Entry{value, order_.begin(), size});
    bytes_ += size;
    evict_locked();
}

void MemoryCache::evict_locked() {
    while (!order_.empty() && (entries_.size() > max_entries_ || bytes_ > max_bytes_)) {
        auto it = entries_.find(order_.back());
        bytes_ -= it->second.bytes;
        entries_.erase(it);
        order_.pop_back();
    }
}

void MemoryCache::clear() {
    std::lock_guard lock(mutex_);
    order_.clear();
    entries_.clear();
    bytes_ = 0;
}

std::size_t MemoryCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::size_t MemoryCache::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

std::int64_t AvatarState::now() const {
    if (options.now) return options.now();
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::shared_ptr<AvatarState> create_avatar_state(const std::filesystem::path& data_dir,
                                                 const std::filesystem::path& db_path,
                                                 AvatarOptions options) {
    std::filesystem::path dir = data_dir / "avatar_cache";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return std::make_shared<AvatarState>(dir, db_path, std::move(options));
}

void apply_avatar_settings(AvatarState& state, bool gravatar, bool bimi, bool favicon) {
    std::unique_lock lock(state.switches_mutex);
    state.switches_value = Switches{gravatar, bimi, favicon};
}

void clear_avatar_cache_dir(AvatarState& state) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(state.cache_dir, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code file_ec;
        if (it->is_regular_file(file_ec)) std::filesystem::remove(it->path(), file_ec);
    }
    state.memory.clear();
    std::lock_guard lock(state.people_mutex);
    state.people_photos.reset();
}

}  // namespace wf::core::avatars
