// An in-memory credential store for unit tests, installed for the life of a guard. Failures can
// be injected per operation to play a store that refuses writes or deletes.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/accounts/key_store.h"

namespace wf::testing {

class MemorySecrets final : public core::SecretBackend {
  public:
    Result<std::string, Failure> read(std::string_view service, std::string_view user) override;
    Result<void, Failure> write(std::string_view service, std::string_view user,
                                std::string_view secret) override;
    Result<void, Failure> remove(std::string_view service, std::string_view user) override;

    // Every later write (or delete) fails with this failure until cleared with nullopt.
    void fail_writes(std::optional<Failure> f);
    void fail_deletes(std::optional<Failure> f);

    // Direct access for assertions, under the service "wrenfold-email".
    std::optional<std::string> get(const std::string& user) const;
    void put(const std::string& user, const std::string& secret);
    std::size_t size() const;
    int writes() const;

  private:
    mutable std::mutex mutex_;  // guards everything below
    std::map<std::pair<std::string, std::string>, std::string> entries_;
    std::optional<Failure> write_failure_;
    std::optional<Failure> delete_failure_;
    int writes_ = 0;
};

// Installs a fresh MemorySecrets as the process's credential store; removes it when destroyed.
class ScopedMemorySecrets {
  public:
    ScopedMemorySecrets();
    ~ScopedMemorySecrets();
    MemorySecrets& operator*() { return *store_; }
    MemorySecrets* operator->() { return store_.get(); }

  private:
    std::shared_ptr<MemorySecrets> store_;
};

}  // namespace wf::testing
