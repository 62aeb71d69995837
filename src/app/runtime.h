// The asynchronous runtime of the command layer: a small pool of worker threads on which task
// commands run (they may block on the network; at-once commands never come here).
#pragma once

#include <functional>

namespace asio {
class thread_pool;
}

namespace wf::app {

// Created on first use with a few threads.
asio::thread_pool& command_runtime();
// Queues work on the runtime and returns at once.
void post_to_command_runtime(std::function<void()> work);
// Runs work that waits on the user (a browser sign-in, up to minutes) on a thread of its own, so
// it never holds one of the runtime's few threads while other commands queue behind it.
void run_on_own_thread(std::function<void()> work);
// Waits for queued and running work to finish and stops the threads (before the process logs
// its last line). Work posted afterwards is dropped.
void stop_command_runtime();

}  // namespace wf::app
