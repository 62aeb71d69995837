// What the back end reports in the background: the payloads of "sync-status",
// "watcher-status", "bucket-status" and "scheduled-email-event".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace wf {

// One new e-mail, for the front end's new-mail notification.
struct NewEmailSummary {
    std::string id;
    std::string sender;
    std::string subject;
    friend bool operator==(const NewEmailSummary&, const NewEmailSummary&) = default;
};

// The payload of "sync-status" (tag key "status").
struct SyncStatusEvent {
    struct Idle {
        friend bool operator==(const Idle&, const Idle&) = default;
    };
    struct Syncing {
        std::string account;  // the command sync tasks put the account's e-mail address here
        friend bool operator==(const Syncing&, const Syncing&) = default;
    };
    struct Completed {
        std::uint32_t folders = 0;
        std::uint32_t emails = 0;
        std::uint32_t junk_emails = 0;
        std::uint32_t new_unseen = 0;
        std::vector<NewEmailSummary> new_email_summaries;
        friend bool operator==(const Completed&, const Completed&) = default;
    };
    struct Error {
        std::string message;  // the failure's display text
        friend bool operator==(const Error&, const Error&) = default;
    };
    struct ReAuthRequired {
        std::string account_id;
        std::string name;
        friend bool operator==(const ReAuthRequired&, const ReAuthRequired&) = default;
    };
    std::variant<Idle, Syncing, Completed, Error, ReAuthRequired> value;
    friend bool operator==(const SyncStatusEvent&, const SyncStatusEvent&) = default;
};

// The state of one account's IDLE watcher.
enum class WatcherState { Watching, Reconnecting, Offline };
// The payload of "watcher-status": account id text (lower case, hyphenated) to its watcher.
using WatcherStateMap = std::map<std::string, WatcherState>;

enum class OpPriority { User, Background };
enum class OpStatus { Pending, Running, Done, Failed, Skipped };

// One step of a server operation and how it went.
struct StepStatus {
    std::string name;
    OpStatus status = OpStatus::Pending;
    friend bool operator==(const StepStatus&, const StepStatus&) = default;
};

// What an operation worker is doing now (tag key "state").
struct WorkerState {
    struct Idle {
        friend bool operator==(const Idle&, const Idle&) = default;
    };
    struct Executing {
        std::string op;  // the operation's display text
        OpPriority priority = OpPriority::User;
        std::vector<StepStatus> steps;
        friend bool operator==(const Executing&, const Executing&) = default;
    };
    std::variant<Idle, Executing> value;
    friend bool operator==(const WorkerState&, const WorkerState&) = default;
};

// One finished operation, kept for display.
struct OpRecord {
    std::string op;
    OpPriority priority = OpPriority::User;
    bool success = false;
    std::optional<std::string> error;  // none on success
    std::int64_t timestamp_ms = 0;     // milliseconds since the Unix epoch, UTC
    std::uint64_t duration_ms = 0;
    std::vector<StepStatus> steps;
    std::uint32_t retry_count = 0;
    std::optional<std::string> entry_id;  // the queue entry it carried; none for a background one
    friend bool operator==(const OpRecord&, const OpRecord&) = default;
};

// One waiting operation.
struct QueuedOp {
    std::string op;
    OpPriority priority = OpPriority::User;
    std::optional<std::string> entry_id;  // its queue entry; none for a background one
    friend bool operator==(const QueuedOp&, const QueuedOp&) = default;
};

// A queued change the server refused for good: kept, and shown, until the user drops it.
struct FailedOp {
    std::string entry_id;
    std::string op;
    std::string error;
    friend bool operator==(const FailedOp&, const FailedOp&) = default;
};

// The state of one account's operation worker; "bucket-status" carries a list of them.
struct WorkerStatus {
    std::string account_id;
    std::string account_email;
    WorkerState worker_state;
    std::uint32_t queue_depth = 0;
    std::uint32_t completed = 0;
    std::uint32_t failed = 0;
    std::vector<OpRecord> recent_ops;
    std::vector<QueuedOp> queued_ops;
    std::vector<FailedOp> failed_ops;  // newest first
    friend bool operator==(const WorkerStatus&, const WorkerStatus&) = default;
};

// What the scheduled-send service reports (tag key "type").
struct ScheduledEmailEvent {
    struct Sent {
        std::string id;
        std::string subject;
        friend bool operator==(const Sent&, const Sent&) = default;
    };
    struct Failed {
        std::string id;
        std::string subject;
        std::string error;  // always written, even when empty
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    std::variant<Sent, Failed> value;
    friend bool operator==(const ScheduledEmailEvent&, const ScheduledEmailEvent&) = default;
};

}  // namespace wf
