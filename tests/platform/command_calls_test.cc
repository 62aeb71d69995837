/*
 * Checks that a command call gets exactly one answer, and that jobs run one after another on a
 * thread of their own. answer_once wraps a callback so that the first answer through any copy is
 * delivered and later ones are dropped; if the last copy goes away unanswered, a rejection with
 * the given text is sent instead. SerialWorker relies on this when it stops: destroying a queued
 * job destroys the answer it holds, and that rejects the call.
 */
#include "platform/shell/command_calls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

namespace wf::platform::shell {
namespace {

TEST(AnswerOnce, OnlyTheFirstAnswerIsDelivered) {
    std::vector<app::CommandAnswer> got;
    app::AnswerFn answer = answer_once([&](app::CommandAnswer a) { got.push_back(a); }, "lost");
    // Copies share one answered state, so an answer through either uses up both.
    app::AnswerFn copy = answer;
    answer({true, "1"});
    copy({false, "second"});
    answer({true, "2"});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].ok);
    EXPECT_EQ(got[0].body, "1");
    answer = nullptr;
    copy = nullptr;
    EXPECT_EQ(got.size(), 1u);  // answered: nothing more when the copies go away
}

TEST(AnswerOnce, ACallDroppedWithoutAnswerIsRejected) {
    std::vector<app::CommandAnswer> got;
    {
        app::AnswerFn answer =
            answer_once([&](app::CommandAnswer a) { got.push_back(a); }, "Command x ended");
        // The rejection is due when the last copy is destroyed, and must come once, not once per
        // copy.
        app::AnswerFn copy = answer;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].ok);
    EXPECT_EQ(got[0].body, "Command x ended");
}

TEST(AnswerOnce, RacingAnswersDeliverOnce) {
    for (int round = 0; round < 50; ++round) {
        std::atomic<int> delivered{0};
        app::AnswerFn answer = answer_once([&](app::CommandAnswer) { ++delivered; }, "lost");
        std::vector<std::thread> threads;
        // Each thread holds its own copy and races to answer; repeated rounds give a double
        // delivery more chances to show.
        for (int t = 0; t < 4; ++t) threads.emplace_back([answer] { answer({true, "null"}); });
        for (auto& t : threads) t.join();
        EXPECT_EQ(delivered.load(), 1);
    }
}

TEST(SerialWorker, RunsJobsInPostOrderOffTheCallingThread) {
    std::vector<int> order;
    std::promise<std::thread::id> where;
    {
        SerialWorker worker;
        worker.post([&] { where.set_value(std::this_thread::get_id()); });
        for (int i = 0; i < 200; ++i) worker.post([&order, i] { order.push_back(i); });
        std::promise<void> done;
        worker.post([&] { done.set_value(); });
        // Waiting for the last job means the 200 before it have run, so none is still queued when
        // the worker goes out of scope and order is no longer being written.
        done.get_future().wait();
    }
    EXPECT_NE(where.get_future().get(), std::this_thread::get_id());
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

TEST(SerialWorker, StopFinishesTheRunningJobAndDropsTheRest) {
    std::promise<void> started, release;
    std::shared_future<void> go = release.get_future().share();
    std::atomic<int> ran{0};
    std::vector<app::CommandAnswer> unanswered;
    std::mutex m;
    // Declared after the objects its jobs refer to, so it is destroyed before them.
    SerialWorker worker;
    worker.post([&] {
        started.set_value();
        go.wait();
        ++ran;
    });
    app::AnswerFn waiting = answer_once(
        [&](app::CommandAnswer a) {
            std::lock_guard l(m);
            unanswered.push_back(a);
        },
        "Command later ended without an answer");
    worker.post([&ran, waiting] { ++ran; });
    // Lets go of the test's own copy, leaving the queued job with the last one; otherwise dropping
    // the job would not trigger the rejection.
    waiting = nullptr;
    // Makes sure the first job is running, not still queued, when the stop comes.
    started.get_future().wait();
    // The job is held until release is set on the next line, so a stop that waited for it would
    // hang here.
    worker.stop();  // does not wait for the running job
    release.set_value();
    EXPECT_FALSE(worker.post([&] { ++ran; }));
    // Nothing is to run: a real span in which a job posted after the stop would.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ran.load(), 1);
    std::lock_guard l(m);
    ASSERT_EQ(unanswered.size(), 1u);  // the dropped call still got its one answer
    EXPECT_EQ(unanswered[0].body, "Command later ended without an answer");
}

}  // namespace
}  // namespace wf::platform::shell
