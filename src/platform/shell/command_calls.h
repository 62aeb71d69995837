// How calls from the page reach the back end: in arrival order, on one serial worker thread
// (never the GTK main thread, so a slow command never freezes the window), each answered once.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "app/dispatch.h"

namespace wf::platform::shell {

// Wraps `deliver` so it runs at most once: later answers are dropped, and when the last copy
// goes away without an answer, `deliver` gets a failure carrying `unanswered_text`.
app::AnswerFn answer_once(app::AnswerFn deliver, std::string unanswered_text);

// One thread that runs posted jobs one after another, in the order they were posted.
class SerialWorker {
  public:
    SerialWorker();
    ~SerialWorker();  // stop() and join
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // False once stopped (the job is dropped).
    bool post(std::function<void()> job);
    // Finishes the running job; jobs still waiting are dropped (destroyed on this thread).
    void stop();

  private:
    void run();

    std::mutex mutex_;  // guards jobs_ and stopping_
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace wf::platform::shell
