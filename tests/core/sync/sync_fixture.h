// A private Dovecot with a few users, a SQLite file and an in-memory credential store, and the
// accounts that point at them; plus a TCP relay in front of a server that counts connections
// and can go silent.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "memory_secrets.h"
#include "model/account.h"
#include "storage/database.h"
#include "support/dovecot.h"
#include "support/script_server.h"
#include "support/temp_dir.h"

namespace wf::testing {

class SyncFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Stored with its password; on the Dovecot of this test unless a port is given.
    Account add_account(const std::string& user, bool is_default = false, std::uint16_t port = 0);
    // Into the user's mailbox; `seen` sets \Seen.
    void save_message(const std::string& user, const std::string& mailbox,
                      const std::string& subject, bool seen = false);
    std::vector<std::string> server_mailboxes(const std::string& user);
    storage::Connection db();

    std::filesystem::path database() const { return dir_.path() / "wrenfold.db"; }

    TempDir dir_;
    std::unique_ptr<Dovecot> dovecot_;
    std::unique_ptr<ScopedEnv> ca_;
    std::unique_ptr<ScopedMemorySecrets> secrets_;
    std::vector<std::string> users_{"alice", "bob",   "carol", "dave",
                                    "erin",  "frank", "gina",  "hugo"};
    int message_count_ = 0;
};

// Relays TCP connections from a port of its own to 127.0.0.1:target. Counts the connections
// open at once (a connection counts from its accept until either side ends it; as each one is
// accepted, the others whose client has closed its end are not counted).
class CountingRelay {
  public:
    explicit CountingRelay(std::uint16_t target);
    ~CountingRelay();
    std::uint16_t port() const { return port_; }
    int most_at_once() const { return most_; }
    int accepted() const { return accepted_; }

  private:
    void serve(int client);
    std::uint16_t target_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> most_{0};
    std::atomic<int> accepted_{0};
    std::mutex threads_mutex_;  // guards threads_ and clients_
    std::set<int> clients_;     // the client sockets of the connections being relayed
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace wf::testing
