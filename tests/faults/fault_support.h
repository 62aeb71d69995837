// What the crash and cut harnesses share: the back-end process (fault_child) run on a data
// directory with a script, killed at a chosen moment; the server's and the store's copy of every
// mailbox, compared; the seed every random choice comes from.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "model/account.h"
#include "support/dovecot.h"

namespace wf::testing {

// WF_FAULT_SEED when set, else a fresh one; printed either way so a failing run can be repeated.
std::uint32_t fault_seed(const char* harness);
// WF_FAULT_LONG=N multiplies the points of a manual run; 1 in CI.
int fault_scale();

struct ChildRun {
    int status = -1;      // exit status; -1 when killed or crashed
    bool killed = false;  // killed by the harness
    std::chrono::milliseconds took{0};
    std::vector<std::string> lines;  // standard output, line by line

    int answered() const;  // "answered N" lines
    bool saw_event(const std::string& name) const;
};

// The back end in `data_home` (its XDG_DATA_HOME), running `script`.
class FaultChild {
  public:
    FaultChild(std::filesystem::path data_home, std::string passwords);
    // Runs to the end (bounded by `limit`, then killed; the child's own waits end sooner when
    // its work stops moving); `kill_when` is asked after every line and after `kill_after`
    // passed without a line: true kills the process at once.
    ChildRun run(const std::string& script,
                 std::optional<std::chrono::milliseconds> kill_after = std::nullopt,
                 const std::function<bool(const ChildRun&)>& kill_when = {},
                 std::chrono::milliseconds limit = std::chrono::seconds(280));
    const std::filesystem::path& data_home() const { return data_home_; }
    std::filesystem::path data_dir() const { return data_home_ / "wrenfold"; }
    std::filesystem::path database() const { return data_dir() / "wrenfold.db"; }
    // The end of the last run's log, for a failure message.
    std::string log_tail(std::size_t chars = 4000) const;

  private:
    std::filesystem::path data_home_;
    std::string passwords_;
    int runs_ = 0;
};

struct MessageState {
    std::uint32_t uid = 0;
    bool seen = false;
    bool flagged = false;
    std::string message_id;
    friend bool operator==(const MessageState&, const MessageState&) = default;
};
using Mailbox = std::vector<MessageState>;  // by UID
using Mailboxes = std::map<std::string, Mailbox>;

// Every mailbox of the user on the server.
Mailboxes server_mailboxes(const Dovecot& dovecot, const std::string& user);
// Every folder of the account in the store, the rows with a UID; `local_only` gets the rows
// without one, by folder path.
Mailboxes stored_mailboxes(const std::filesystem::path& database, const Uuid& account,
                           std::map<std::string, int>* local_only = nullptr);
// "" when the two agree, else what differs (first few differences).
std::string mailbox_difference(const Mailboxes& server, const Mailboxes& stored);
std::string integrity(const std::filesystem::path& database);
// ": status last error; ..." of the queue entries not done, for a failure message.
std::string open_entries(const std::filesystem::path& database);
std::int64_t scalar(const std::filesystem::path& database, const std::string& sql);

// Copies a data directory (the database with its journal files, the settings) to a fresh one.
void copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

// A mail file of the test's own (`id` names the Message-ID and the subject).
std::string test_message(const std::string& id, const std::string& to = "alice@example.org");

}  // namespace wf::testing
