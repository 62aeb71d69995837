// Work handed to the GTK main thread from any thread, run in the order it was posted.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace wf::platform::shell {

class MainThreadQueue : public std::enable_shared_from_this<MainThreadQueue> {
  public:
    static std::shared_ptr<MainThreadQueue> create();

    // Runs `job` on the main loop's thread, after every job posted before it. Dropped once the
    // queue is closed. Any thread.
    void post(std::function<void()> job);
    // Main thread: drops what is waiting and refuses further jobs.
    void close();

  private:
    MainThreadQueue() = default;
    static int drain(void* self);

    std::mutex mutex_;  // guards jobs_, scheduled_ and closed_
    std::deque<std::function<void()>> jobs_;
    bool scheduled_ = false;
    bool closed_ = false;
};

}  // namespace wf::platform::shell
