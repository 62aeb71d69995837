// Event payloads and the stored IMAP capabilities.
#include "wire/encode/events.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "encode_support.h"

namespace wf::wire {
namespace {

using testing::written;

TEST(EventEncode, SyncStatusVariants) {
    using E = SyncStatusEvent;
    struct Case {
        SyncStatusEvent event;
        const char* json;
    };
    const Case cases[] = {
        {{E::Idle{}}, R"({"status":"idle"})"},
        {{E::Syncing{"ann@example.com"}}, R"({"status":"syncing","account":"ann@example.com"})"},
        {{E::Completed{3, 12, 0, 2, {}}},
         R"({"status":"completed","folders":3,"emails":12,"junk_emails":0,"new_unseen":2,)"
         R"("new_email_summaries":[]})"},
        {{E::Completed{1, 1, 0, 1, {NewEmailSummary{"e1", "Bo <b@x>", "Hi"}}}},
         R"({"status":"completed","folders":1,"emails":1,"junk_emails":0,"new_unseen":1,)"
         R"("new_email_summaries":[{"id":"e1","sender":"Bo <b@x>","subject":"Hi"}]})"},
        {{E::Error{"IMAP: operation timed out"}},
         R"({"status":"error","message":"IMAP: operation timed out"})"},
        {{E::ReAuthRequired{"acc-1", "Ann"}},
         R"({"status":"re_auth_required","account_id":"acc-1","name":"Ann"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(written(c.event), c.json);
}

TEST(EventEncode, WatcherStates) {
    EXPECT_EQ(written(WatcherStateMap{}), "{}");
    EXPECT_EQ(written(WatcherStateMap{{"a", WatcherState::Watching},
                                      {"b", WatcherState::Reconnecting},
                                      {"c", WatcherState::Offline}}),
              R"({"a":"watching","b":"reconnecting","c":"offline"})");
}

TEST(EventEncode, WorkerStatusGolden) {
    WorkerStatus idle;
    idle.account_id = "acc-1";
    idle.account_email = "ann@example.com";
    idle.completed = 1;
    idle.recent_ops = {OpRecord{"Move 3 emails",
                                OpPriority::User,
                                true,
                                std::nullopt,
                                1709280309250,
                                42,
                                {StepStatus{"move", OpStatus::Done}},
                                0}};
    EXPECT_EQ(written(std::vector<WorkerStatus>{idle}),
              R"([{"account_id":"acc-1","account_email":"ann@example.com",)"
              R"("worker_state":{"state":"idle"},"queue_depth":0,"completed":1,"failed":0,)"
              R"("recent_ops":[{"op":"Move 3 emails","priority":"User","success":true,)"
              R"("error":null,"timestamp_ms":1709280309250,"duration_ms":42,)"
              R"("steps":[{"name":"move","status":"done"}],"retry_count":0,"entry_id":null}],)"
              R"("queued_ops":[],"failed_ops":[]}])");

    WorkerStatus busy = idle;
    busy.worker_state.value = WorkerState::Executing{
        "Delete 1 email",
        OpPriority::Background,
        {StepStatus{"copy", OpStatus::Running}, StepStatus{"expunge", OpStatus::Pending}}};
    busy.queued_ops = {QueuedOp{"Flag 2 emails", OpPriority::User, "op-2"}};
    busy.failed_ops = {FailedOp{"op-1", "CreateFolder Archive/2026", "CREATE failed: [CANNOT]"}};
    busy.recent_ops[0].success = false;
    busy.recent_ops[0].error = "IMAP NO: no such message";
    busy.recent_ops[0].timestamp_ms = -5;
    const std::string text = written(busy);
    EXPECT_NE(text.find(R"("worker_state":{"state":"executing","op":"Delete 1 email",)"
                        R"("priority":"Background","steps":[{"name":"copy","status":"running"},)"
                        R"({"name":"expunge","status":"pending"}]},)"),
              std::string::npos);
    EXPECT_NE(text.find(R"("error":"IMAP NO: no such message","timestamp_ms":-5,)"),
              std::string::npos);
    EXPECT_NE(
        text.find(R"("queued_ops":[{"op":"Flag 2 emails","priority":"User","entry_id":"op-2"}],)"
                  R"("failed_ops":[{"entry_id":"op-1","op":"CreateFolder Archive/2026",)"
                  R"("error":"CREATE failed: [CANNOT]"}]})"),
        std::string::npos);

    const char* statuses[] = {"pending", "running", "done", "failed", "skipped"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(written(static_cast<OpStatus>(i)), std::string("\"") + statuses[i] + "\"");
}

TEST(EventEncode, ScheduledEmailEvents) {
    EXPECT_EQ(written(ScheduledEmailEvent{ScheduledEmailEvent::Sent{"s1", "Report"}}),
              R"({"type":"sent","id":"s1","subject":"Report"})");
    EXPECT_EQ(written(ScheduledEmailEvent{ScheduledEmailEvent::Failed{"s1", "Report", ""}}),
              R"({"type":"failed","id":"s1","subject":"Report","error":""})");
}

TEST(EventEncode, ImapCapabilities) {
    ImapCapabilities caps;
    caps.idle = true;
    caps.namespace_ = true;
    caps.gmail_extensions = true;
    EXPECT_EQ(written(caps),
              R"({"idle":true,"condstore":false,"qresync":false,"move":false,"compress":false,)"
              R"("sort":false,"thread":false,"namespace":true,"id":false,"esearch":false,)"
              R"("literal_plus":false,"sasl_ir":false,"special_use":false,)"
              R"("gmail_extensions":true})");
}

}  // namespace
}  // namespace wf::wire
