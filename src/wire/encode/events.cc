#include "wire/encode/events.h"

#include "wire/encode/fields.h"

namespace wf::wire {

namespace {

using detail::out;
using detail::Overloaded;

constexpr std::string_view kWatcherStateNames[] = {"watching", "reconnecting", "offline"};
constexpr std::string_view kOpPriorityNames[] = {"User", "Background"};
constexpr std::string_view kOpStatusNames[] = {"pending", "running", "done", "failed", "skipped"};

constexpr json::Field<NewEmailSummary> kSummaryFields[] = {
    out<&NewEmailSummary::id>("id"),
    out<&NewEmailSummary::sender>("sender"),
    out<&NewEmailSummary::subject>("subject"),
};
constexpr json::RecordSpec<NewEmailSummary> kSummarySpec{"struct NewEmailSummary", kSummaryFields};

// The variants of the tagged records: their fields after the tag.
using Syncing = SyncStatusEvent::Syncing;
using Completed = SyncStatusEvent::Completed;
using SyncError = SyncStatusEvent::Error;
using ReAuthRequired = SyncStatusEvent::ReAuthRequired;
constexpr json::Field<Syncing> kSyncingFields[] = {
    out<&Syncing::account>("account"),
};
constexpr json::RecordSpec<Syncing> kSyncingSpec{"struct variant SyncStatusEvent::Syncing",
                                                 kSyncingFields};
constexpr json::Field<Completed> kCompletedFields[] = {
    out<&Completed::folders>("folders"),
    out<&Completed::emails>("emails"),
    out<&Completed::junk_emails>("junk_emails"),
    out<&Completed::new_unseen>("new_unseen"),
    out<&Completed::new_email_summaries>("new_email_summaries"),
};
constexpr json::RecordSpec<Completed> kCompletedSpec{"struct variant SyncStatusEvent::Completed",
                                                     kCompletedFields};
constexpr json::Field<SyncError> kSyncErrorFields[] = {
    out<&SyncError::message>("message"),
};
constexpr json::RecordSpec<SyncError> kSyncErrorSpec{"struct variant SyncStatusEvent::Error",
                                                     kSyncErrorFields};
constexpr json::Field<ReAuthRequired> kReAuthFields[] = {
    out<&ReAuthRequired::account_id>("account_id"),
    out<&ReAuthRequired::name>("name"),
};
constexpr json::RecordSpec<ReAuthRequired> kReAuthSpec{
    "struct variant SyncStatusEvent::ReAuthRequired", kReAuthFields};

constexpr json::Field<StepStatus> kStepFields[] = {
    out<&StepStatus::name>("name"),
    out<&StepStatus::status>("status"),
};
constexpr json::RecordSpec<StepStatus> kStepSpec{"struct StepStatus", kStepFields};

using Executing = WorkerState::Executing;
constexpr json::Field<Executing> kExecutingFields[] = {
    out<&Executing::op>("op"),
    out<&Executing::priority>("priority"),
    out<&Executing::steps>("steps"),
};
constexpr json::RecordSpec<Executing> kExecutingSpec{"struct variant WorkerState::Executing",
                                                     kExecutingFields};

constexpr json::Field<OpRecord> kOpRecordFields[] = {
    out<&OpRecord::op>("op"),
    out<&OpRecord::priority>("priority"),
    out<&OpRecord::success>("success"),
    out<&OpRecord::error>("error"),
    out<&OpRecord::timestamp_ms>("timestamp_ms"),
    out<&OpRecord::duration_ms>("duration_ms"),
    out<&OpRecord::steps>("steps"),
    out<&OpRecord::retry_count>("retry_count"),
    out<&OpRecord::entry_id>("entry_id"),
};
constexpr json::RecordSpec<OpRecord> kOpRecordSpec{"struct OpRecord", kOpRecordFields};

constexpr json::Field<QueuedOp> kQueuedOpFields[] = {
    out<&QueuedOp::op>("op"),
    out<&QueuedOp::priority>("priority"),
    out<&QueuedOp::entry_id>("entry_id"),
};
constexpr json::RecordSpec<QueuedOp> kQueuedOpSpec{"struct QueuedOp", kQueuedOpFields};

constexpr json::Field<FailedOp> kFailedOpFields[] = {
    out<&FailedOp::entry_id>("entry_id"),
    out<&FailedOp::op>("op"),
    out<&FailedOp::error>("error"),
};
constexpr json::RecordSpec<FailedOp> kFailedOpSpec{"struct FailedOp", kFailedOpFields};

constexpr json::Field<WorkerStatus> kWorkerStatusFields[] = {
    out<&WorkerStatus::account_id>("account_id"),
    out<&WorkerStatus::account_email>("account_email"),
    out<&WorkerStatus::worker_state>("worker_state"),
    out<&WorkerStatus::queue_depth>("queue_depth"),
    out<&WorkerStatus::completed>("completed"),
    out<&WorkerStatus::failed>("failed"),
    out<&WorkerStatus::recent_ops>("recent_ops"),
    out<&WorkerStatus::queued_ops>("queued_ops"),
    out<&WorkerStatus::failed_ops>("failed_ops"),
};
constexpr json::RecordSpec<WorkerStatus> kWorkerStatusSpec{"struct WorkerStatus",
                                                           kWorkerStatusFields};

using Sent = ScheduledEmailEvent::Sent;
using Failed = ScheduledEmailEvent::Failed;
constexpr json::Field<Sent> kSentEventFields[] = {
    out<&Sent::id>("id"),
    out<&Sent::subject>("subject"),
};
constexpr json::RecordSpec<Sent> kSentEventSpec{"struct variant ScheduledEmailEvent::Sent",
                                                kSentEventFields};
constexpr json::Field<Failed> kFailedFields[] = {
    out<&Failed::id>("id"),
    out<&Failed::subject>("subject"),
    out<&Failed::error>("error"),
};
constexpr json::RecordSpec<Failed> kFailedSpec{"struct variant ScheduledEmailEvent::Failed",
                                               kFailedFields};

// {"<tag_key>":"<tag>"}: a variant without fields.
void write_tag_alone(json::Writer& w, std::string_view tag_key, std::string_view tag) {
    w.begin_object();
    w.key(tag_key);
    w.string(tag);
    w.end_object();
}

}  // namespace

void Encoder<NewEmailSummary>::write(json::Writer& w, const NewEmailSummary& s) {
    json::write_record(w, s, kSummarySpec);
}

void Encoder<SyncStatusEvent>::write(json::Writer& w, const SyncStatusEvent& e) {
    constexpr std::string_view kTag = "status";
    std::visit(Overloaded{
                   [&](const SyncStatusEvent::Idle&) { write_tag_alone(w, kTag, "idle"); },
                   [&](const Syncing& v) {
                       json::write_tagged_record(w, kTag, "syncing", v, kSyncingSpec);
                   },
                   [&](const Completed& v) {
                       json::write_tagged_record(w, kTag, "completed", v, kCompletedSpec);
                   },
                   [&](const SyncError& v) {
                       json::write_tagged_record(w, kTag, "error", v, kSyncErrorSpec);
                   },
                   [&](const ReAuthRequired& v) {
                       json::write_tagged_record(w, kTag, "re_auth_required", v, kReAuthSpec);
                   },
               },
               e.value);
}

void Encoder<WatcherState>::write(json::Writer& w, const WatcherState& s) {
    detail::write_name<WatcherState, kWatcherStateNames>(w, s);
}

void Encoder<OpPriority>::write(json::Writer& w, const OpPriority& p) {
    detail::write_name<OpPriority, kOpPriorityNames>(w, p);
}

void Encoder<OpStatus>::write(json::Writer& w, const OpStatus& s) {
    detail::write_name<OpStatus, kOpStatusNames>(w, s);
}

void Encoder<StepStatus>::write(json::Writer& w, const StepStatus& s) {
    json::write_record(w, s, kStepSpec);
}

void Encoder<WorkerState>::write(json::Writer& w, const WorkerState& s) {
    constexpr std::string_view kTag = "state";
    std::visit(Overloaded{
                   [&](const WorkerState::Idle&) { write_tag_alone(w, kTag, "idle"); },
                   [&](const Executing& v) {
                       json::write_tagged_record(w, kTag, "executing", v, kExecutingSpec);
                   },
               },
               s.value);
}

void Encoder<OpRecord>::write(json::Writer& w, const OpRecord& r) {
    json::write_record(w, r, kOpRecordSpec);
}

void Encoder<QueuedOp>::write(json::Writer& w, const QueuedOp& q) {
    json::write_record(w, q, kQueuedOpSpec);
}

void Encoder<FailedOp>::write(json::Writer& w, const FailedOp& f) {
    json::write_record(w, f, kFailedOpSpec);
}

void Encoder<WorkerStatus>::write(json::Writer& w, const WorkerStatus& s) {
    json::write_record(w, s, kWorkerStatusSpec);
}

void Encoder<ScheduledEmailEvent>::write(json::Writer& w, const ScheduledEmailEvent& e) {
    constexpr std::string_view kTag = "type";
    std::visit(
        Overloaded{
            [&](const Sent& v) { json::write_tagged_record(w, kTag, "sent", v, kSentEventSpec); },
            [&](const Failed& v) { json::write_tagged_record(w, kTag, "failed", v, kFailedSpec); },
        },
        e.value);
}

void Encoder<ImapCapabilities>::write(json::Writer& w, const ImapCapabilities& c) {
    // The stored form is written by the capability record's own writer.
    w.raw(serialize_imap_capabilities(c));
}

}  // namespace wf::wire
