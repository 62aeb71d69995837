#include "memory_secrets.h"

namespace wf::testing {

using Failure = core::SecretBackend::Failure;

Result<std::string, Failure> MemorySecrets::read(std::string_view service, std::string_view user) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find({std::string(service), std::string(user)});
    if (it == entries_.end())
        return Err{Failure{Failure::Kind::NoEntry, std::string(core::kNoEntryText)}};
    return it->second;
}

Result<void, Failure> MemorySecrets::write(std::string_view service, std::string_view user,
                                           std::string_view secret) {
    std::lock_guard lock(mutex_);
    if (write_failure_) return Err{*write_failure_};
    entries_[{std::string(service), std::string(user)}] = std::string(secret);
    ++writes_;
    return {};
}

Result<void, Failure> MemorySecrets::remove(std::string_view service, std::string_view user) {
    std::lock_guard lock(mutex_);
    if (delete_failure_) return Err{*delete_failure_};
    if (entries_.erase({std::string(service), std::string(user)}) == 0)
        return Err{Failure{Failure::Kind::NoEntry, std::string(core::kNoEntryText)}};
    return {};
}

void MemorySecrets::fail_writes(std::optional<Failure> f) {
    std::lock_guard lock(mutex_);
    write_failure_ = std::move(f);
}

void MemorySecrets::fail_deletes(std::optional<Failure> f) {
    std::lock_guard lock(mutex_);
    delete_failure_ = std::move(f);
}

std::optional<std::string> MemorySecrets::get(const std::string& user) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find({std::string(core::kKeyStoreService), user});
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

void MemorySecrets::put(const std::string& user, const std::string& secret) {
    std::lock_guard lock(mutex_);
    entries_[{std::string(core::kKeyStoreService), user}] = secret;
}

std::size_t MemorySecrets::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

int MemorySecrets::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

ScopedMemorySecrets::ScopedMemorySecrets() : store_(std::make_shared<MemorySecrets>()) {
    core::install_secret_backend(store_);
}

ScopedMemorySecrets::~ScopedMemorySecrets() {
    core::install_secret_backend(nullptr);
}

}  // namespace wf::testing
