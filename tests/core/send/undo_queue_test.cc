#include "core/send/undo_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "support/eventually.h"

namespace wf::core::send {
namespace {

using namespace std::chrono_literals;

struct Events : EventSink {
    void emit(std::string_view name, std::string payload) override {
        std::lock_guard lock(mutex);
        seen.emplace_back(std::string(name), std::move(payload));
    }
    std::vector<std::pair<std::string, std::string>> copy() {
        std::lock_guard lock(mutex);
        return seen;
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> seen;
};

// Counts what the queue hands over; `fail` makes every send fail.
struct Recorder {
    std::atomic<int> sent{0};
    std::atomic<int> drafts{0};
    std::atomic<bool> fail{false};
    SendQueue::Send send() {
        return [this](const SendEmailArgs&) -> Result<void, CoreError> {
            if (fail)
                return Err(CoreError::from(smtp::SmtpError::send("permanent error (535): no")));
            ++sent;
            return {};
        };
    }
    SendQueue::KeepDraft keep() {
        return [this](const SendEmailArgs&) -> Result<Uuid, CoreError> {
            ++drafts;
            return Uuid::random_v4();
        };
    }
};

using testing::eventually;

// A send that waits until the test lets it go on (a slow server).
Result<void, CoreError> wait_to_go_on(const std::atomic<bool>& go_on) {
    if (!eventually([&] { return go_on.load(); }, 10s))
        return Err(CoreError::from(smtp::SmtpError::send("the test never let the send go on")));
    return {};
}

TEST(UndoSend, CancelWithinTheDelayGivesTheMessageUpAndAfterItIsTooLate) {
    Recorder r;
    Events events;
    SendQueue queue(r.send(), r.keep(), &events);
    const std::string held = queue.enqueue({}, 5s);
    const std::string quick = queue.enqueue({}, 50ms);
    EXPECT_NE(held, quick);
    EXPECT_TRUE(queue.cancel(held));
    EXPECT_FALSE(queue.cancel(held)) << "a second cancel finds nothing";
    ASSERT_TRUE(eventually([&] { return r.sent == 1; }));
    EXPECT_FALSE(queue.cancel(quick)) << "its delay ran out: it was sent";
    EXPECT_FALSE(queue.cancel("never-issued"));
    queue.shutdown();
    EXPECT_EQ(r.sent, 1);
    EXPECT_EQ(r.drafts, 0);
    EXPECT_TRUE(events.copy().empty());
}

// Cancel and send race at the moment the delay ends: each message ends in exactly one of them.
TEST(UndoSend, CancelAndSendNeverBothAndNeverNeither) {
    Recorder r;
    SendQueue queue(r.send(), r.keep(), nullptr);
    int cancelled = 0;
    constexpr int kRuns = 1000;
    for (int i = 0; i < kRuns; ++i) {
        const std::string id = queue.enqueue({}, std::chrono::microseconds(200 + (i % 7) * 100));
        // The race is with the queue's own timer on the steady clock, which it takes from no
        // one: the cancel comes a real moment before or after the delay ends.
        std::this_thread::sleep_for(std::chrono::microseconds(100 + (i % 11) * 60));
        if (queue.cancel(id)) ++cancelled;
    }
    queue.shutdown();
    EXPECT_EQ(cancelled + r.sent.load(), kRuns);
    EXPECT_EQ(r.drafts, 0);
    EXPECT_GT(cancelled, 0);
    EXPECT_GT(r.sent.load(), 0);
}

TEST(UndoSend, AFailedSendAndAHeldMessageAtExitAreKeptAsDrafts) {
    Recorder r;
    r.fail = true;
    Events events;
    {
        SendQueue queue(r.send(), r.keep(), &events);
        queue.enqueue({}, 20ms);
        // The failure's event comes after its draft is kept: wait for both, so the two events
        // come in a known order.
        ASSERT_TRUE(eventually([&] { return r.drafts == 1 && events.copy().size() == 1; }));
        queue.enqueue({}, 1h);  // still held when the program stops
        queue.shutdown();
        EXPECT_EQ(queue.held_count(), 0u);
    }
    EXPECT_EQ(r.drafts, 2);
    EXPECT_EQ(r.sent, 0);
    const auto seen = events.copy();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, "send-failed");
    EXPECT_NE(seen[0].second.find("\"error\":\"SMTP: failed to send: permanent error (535): no\""),
              std::string::npos)
        << seen[0].second;
    EXPECT_NE(seen[0].second.find("\"draftId\":\""), std::string::npos);
    EXPECT_NE(seen[1].second.find("closed before the message was sent"), std::string::npos);
}

// Given a release, each message is kept as a draft before enqueue returns, so a process killed
// during the delay leaves the draft rather than nothing; the draft is taken back when the message
// goes out or is cancelled, and a failed send or a stop reports that same draft, not a second.
TEST(UndoSend, AHeldMessageIsKeptAsADraftUntilItGoesOutOrIsCancelled) {
    Recorder r;
    Events events;
    std::mutex mutex;  // guards kept and released
    std::vector<Uuid> kept, released;
    auto count = [&](const std::vector<Uuid>& v) {
        std::lock_guard lock(mutex);
        return v.size();
    };
    SendQueue queue(
        r.send(),
        [&](const SendEmailArgs&) -> Result<Uuid, CoreError> {
            std::lock_guard lock(mutex);
            kept.push_back(Uuid::random_v4());
            return kept.back();
        },
        &events,
        [&](const Uuid& draft) {
            std::lock_guard lock(mutex);
            released.push_back(draft);
        });
    const std::string cancelled = queue.enqueue({}, 1h);
    ASSERT_EQ(count(kept), 1u) << "kept before the delay starts";
    EXPECT_TRUE(queue.cancel(cancelled));
    ASSERT_EQ(count(released), 1u);
    EXPECT_EQ(released[0], kept[0]);

    queue.enqueue({}, 20ms);
    ASSERT_TRUE(eventually([&] { return count(released) == 2; }));
    EXPECT_EQ(r.sent, 1);
    EXPECT_EQ(released[1], kept[1]);

    r.fail = true;
    queue.enqueue({}, 20ms);
    ASSERT_TRUE(eventually([&] { return !events.copy().empty(); }));
    queue.enqueue({}, 1h);  // still held when the program stops
    queue.shutdown();
    EXPECT_EQ(count(kept), 4u) << "no second draft for a failed or stopped message";
    EXPECT_EQ(count(released), 2u);
    const auto seen = events.copy();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0].second.find("\"draftId\":\"" + kept[2].to_string() + "\""), std::string::npos)
        << seen[0].second;
    EXPECT_NE(seen[1].second.find("\"draftId\":\"" + kept[3].to_string() + "\""), std::string::npos)
        << seen[1].second;
}

// What the command line waits for before it ends: every held message gone out or cancelled,
// a send still under way when its delay ran out included; no longer than the grace after the
// latest delay.
TEST(UndoSend, WaitSettledLastsUntilTheSendsUnderWayHaveFinished) {
    Recorder r;
    {
        SendQueue queue(r.send(), r.keep(), nullptr);
        EXPECT_TRUE(queue.wait_settled(0s)) << "nothing held";
        EXPECT_TRUE(queue.cancel(queue.enqueue({}, 1h)));
        EXPECT_TRUE(queue.wait_settled(0s)) << "a cancelled message is settled";
    }
    std::atomic<bool> go_on{false};
    std::atomic<int> sent{0};
    SendQueue queue(
        [&](const SendEmailArgs&) -> Result<void, CoreError> {
            auto went_on = wait_to_go_on(go_on);
            if (!went_on) return went_on;
            ++sent;
            return {};
        },
        r.keep(), nullptr);
    queue.enqueue({}, 20ms);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue.wait_settled(100ms)) << "the send is still under way";
    EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
    EXPECT_EQ(sent, 0);
    go_on = true;
    EXPECT_TRUE(queue.wait_settled(10s));
    EXPECT_EQ(sent, 1);
}

std::size_t process_threads() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// Many messages held at once cost one timer thread, not one thread each.
TEST(UndoSend, HeldMessagesShareOneTimerThread) {
    Recorder r;
    SendQueue queue(r.send(), r.keep(), nullptr);
    const std::size_t before = process_threads();
    std::vector<std::string> held;
    for (int i = 0; i < 64; ++i) held.push_back(queue.enqueue({}, 1h));
    EXPECT_LE(process_threads(), before + 1);
    for (const auto& id : held) EXPECT_TRUE(queue.cancel(id));
    queue.shutdown();
    EXPECT_EQ(r.sent, 0);
}

// A send that takes long (a slow server) holds up no other message: the next one goes out when
// its own delay runs out.
TEST(UndoSend, ASlowSendHoldsUpNoOtherMessage) {
    Recorder r;
    std::atomic<bool> go_on{false};
    std::atomic<int> sent{0};
    SendQueue queue(
        [&](const SendEmailArgs& args) -> Result<void, CoreError> {
            if (args.message.subject == "slow")
                if (auto went_on = wait_to_go_on(go_on); !went_on) return went_on;
            ++sent;
            return {};
        },
        r.keep(), nullptr);
    SendEmailArgs slow;
    slow.message.subject = "slow";
    queue.enqueue(slow, 10ms);
    queue.enqueue({}, 50ms);
    EXPECT_TRUE(eventually([&] { return sent == 1; })) << "the second waited for the first";
    go_on = true;
    EXPECT_TRUE(queue.wait_settled(10s));
    EXPECT_EQ(sent, 2);
}

}  // namespace
}  // namespace wf::core::send
