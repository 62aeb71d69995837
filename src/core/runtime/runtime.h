// The process's one runtime: the work the back end hands off (a task command, a network call, a
// sign-in, parsing) runs on one of its named executors, every piece of that work can be
// cancelled through a stop token, and one shutdown order, run from main, ends all of it.
//
//   Commands   the task commands, in a small pool (2 to 4 threads); they may block on the network.
//   Network    blocking network work that a caller waits for with its own limit (the account
//              checks) and short desktop calls (a notification); a pool of 4 threads.
//   LongWaits  work that waits on the user for minutes (a browser sign-in): a thread of its own
//              per job, so it never holds a pool thread while other work queues behind it.
//   Compute    work for the processor alone, never waiting (parsing fetched mail while the
//              session fetches more): a pool of one thread per core but one, 1 to 4.
//
// The stop token a job receives is requested when shutdown begins; a job that can take long
// passes it on to what it waits in (the IMAP interrupter, the sign-in listener) so shutdown
// never sits out a time limit. Thread-safe throughout.
//
// Beside the lanes, a few loops that live as long as their owner and wait most of the time have
// a thread of their own, which their owner stops: the sync manager's engine (with its
// maintenance loop) and its per-account push watchers and operation workers, the scheduled-send
// tick, the undo-send timer and the search index's writer, each stopped by a shutdown step; the
// store's checkpointer and the log writer, which serve until the process ends; the window
// shell's command worker and its wait for the front end, ended as the shell closes. A call that
// runs work side by side and waits for all of it before it returns starts threads and joins
// them itself (an account pass's folder tasks, the operation workers of a queue carry, a header
// step's ordered writer, start-up on a larger stack). No lane thread, and no thread a shutdown
// step stops, outlives shutdown().
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

namespace wf::core::runtime {

enum class Lane { Commands, Network, LongWaits, Compute };

using Job = std::function<void(std::stop_token)>;

// Queues the job on the lane and returns at once. False, and the job is dropped, once shutdown
// has begun or when no thread could be started for it.
bool post(Lane lane, Job job);

// Requested at the first step of shutdown().
std::stop_token shutdown_token();
bool shutting_down();

// A stop source of its own (a caller's time limit) that is also requested when shutdown begins.
// The link holds while the object lives.
class LinkedStop {
  public:
    LinkedStop();
    ~LinkedStop();
    LinkedStop(const LinkedStop&) = delete;
    LinkedStop& operator=(const LinkedStop&) = delete;

    std::stop_token token() const { return source_.get_token(); }
    void request_stop() { source_.request_stop(); }

  private:
    std::stop_source source_;
    struct Link;
    std::unique_ptr<Link> link_;
};

// The processors this process may run on (its affinity: a container's share, a `taskset`), at
// least 1; std::thread::hardware_concurrency counts every processor of the machine.
std::size_t usable_cores();

// Holds glibc's allocator to a few arenas (unless MALLOC_ARENA_MAX is set): first thing in main,
// so every thread shares them; the runtime also does it before its lanes start.
void limit_allocator_arenas();

// A long-lived object's own stop (the sync manager): run by shutdown() right after the stop
// request, the latest added first, before any lane is joined. Added during shutdown: dropped.
void add_shutdown_step(std::function<void()> step);

// Holds `kept` until shutdown() has joined every lane: for what jobs use by reference and its
// owner may leave sooner (the window's event sink, which task commands are given). Kept for good
// when added after shutdown, as the process is ending then.
void keep_until_joined(std::shared_ptr<const void> kept);

// The shutdown order: 1. request stop (waits end with their "closing" answers, IMAP operations
// are interrupted); 2. the shutdown steps, latest first; 3. join the LongWaits threads; 4. let
// the Commands pool finish what it holds and join it; 5. the same for the Network pool, then
// 6. for the Compute pool (a command may wait on compute jobs until it ends).
// Idempotent; later posts are dropped.
void shutdown();

// Waits until no Network job is queued or running, or the time is up; true when none is left.
// The command-line tool lets a notification reach the server before it ends.
bool wait_network_idle(std::chrono::milliseconds limit);

}  // namespace wf::core::runtime
