// Writers of the event payloads, and of the IMAP capabilities stored per account.
#pragma once

#include "json/core_records.h"
#include "model/event_results.h"
#include "wire/encode/encoder.h"

namespace wf::wire {

WF_DECLARE_ENCODER(NewEmailSummary);
WF_DECLARE_ENCODER(SyncStatusEvent);  // {"status":"idle"}, {"status":"syncing","account":...}
WF_DECLARE_ENCODER(WatcherState);     // "watching", "reconnecting", "offline"
WF_DECLARE_ENCODER(OpPriority);       // "User", "Background"
WF_DECLARE_ENCODER(OpStatus);         // "pending", "running", "done", "failed", "skipped"
WF_DECLARE_ENCODER(StepStatus);
WF_DECLARE_ENCODER(WorkerState);  // {"state":"idle"} or {"state":"executing",...}
WF_DECLARE_ENCODER(OpRecord);
WF_DECLARE_ENCODER(QueuedOp);
WF_DECLARE_ENCODER(FailedOp);
WF_DECLARE_ENCODER(WorkerStatus);
WF_DECLARE_ENCODER(ScheduledEmailEvent);  // {"type":"sent",...} or {"type":"failed",...}
WF_DECLARE_ENCODER(ImapCapabilities);

// The event names these payloads travel under.
inline constexpr const char* kSyncStatusEvent = "sync-status";
inline constexpr const char* kWatcherStatusEvent = "watcher-status";
inline constexpr const char* kBucketStatusEvent = "bucket-status";
inline constexpr const char* kScheduledEmailEvent = "scheduled-email-event";
inline constexpr const char* kAccountHealthChangedEvent = "account-health-changed";
inline constexpr const char* kEmailSentEvent = "email-sent";
inline constexpr const char* kDraftChangedEvent = "draft-changed";

}  // namespace wf::wire
