#include "core/runtime/runtime.h"

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "util/log.h"
#include "util/thread_name.h"

namespace wf::core::runtime {
namespace {

constexpr std::string_view kTarget = "wrenfold_core::runtime";

// A fixed number of threads, started with the first job, taking jobs in arrival order.
class Pool {
  public:
    Pool(const char* name, std::size_t threads) : name_(name), size_(threads) {}

    bool post(Job job, std::stop_token stop) {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        try {
            while (threads_.size() < size_)
                threads_.emplace_back([this, stop] {
                    name_this_thread(name_);
                    run(stop);
                });
        } catch (const std::system_error& e) {
            if (threads_.empty()) {
                log::error(kTarget, std::string("No worker thread could be started: ") + e.what());
                return false;
            }
        }
        jobs_.push_back(std::move(job));
        ++unfinished_;
        changed_.notify_all();
        return true;
    }

    // Runs what is queued, then ends the threads.
    void close_and_join() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            threads = std::move(threads_);
            changed_.notify_all();
        }
        for (std::thread& t : threads) t.join();
    }

    bool wait_idle(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return idle_.wait_for(lock, limit, [this] { return unfinished_ == 0; });
    }

  private:
    void run(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return closed_ || !jobs_.empty(); });
            if (jobs_.empty()) return;  // closed and drained
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job(stop);
            job = nullptr;  // what the job held goes before the count says it ended
            lock.lock();
            if (--unfinished_ == 0) idle_.notify_all();
        }
    }

    const char* const name_;  // its threads' name
    const std::size_t size_;
    std::mutex mutex_;  // guards everything below
    std::condition_variable changed_;
    std::condition_variable idle_;
    std::deque<Job> jobs_;
    std::vector<std::thread> threads_;
    std::size_t unfinished_ = 0;  // queued or running
    bool closed_ = false;
};

// One thread per job; finished ones are joined when the next one starts, the rest at shutdown.
class OwnThreads {
  public:
    bool post(Job job, std::stop_token stop) {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        std::erase_if(threads_, [](Entry& e) {
            if (!e.done->load()) return false;
            e.thread.join();
            return true;
        });
        auto done = std::make_shared<std::atomic<bool>>(false);
        try {
            threads_.push_back(Entry{std::thread([job = std::move(job), stop, done]() mutable {
                                         // A job that waits long may name itself.
                                         name_this_thread("wf-long-wait");
                                         job(stop);
                                         job = nullptr;
                                         done->store(true);
                                     }),
                                     done});
        } catch (const std::system_error& e) {
            log::error(kTarget, std::string("No thread could be started: ") + e.what());
            return false;
        }
        return true;
    }

    void close_and_join() {
        std::vector<Entry> threads;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            threads = std::move(threads_);
        }
        for (Entry& e : threads) e.thread.join();
    }

  private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex_;  // guards threads_ and closed_
    std::vector<Entry> threads_;
    bool closed_ = false;
};

std::size_t command_threads() {
    return std::clamp<std::size_t>(usable_cores(), 2, 4);
}

// One processor left for the sync's writer and the network: with more parsing threads than
// processors the writer, which the whole pass waits for, got only its share of them.
std::size_t compute_threads() {
    const std::size_t cores = usable_cores();
    return std::clamp<std::size_t>(cores > 1 ? cores - 1 : 1, 1, 4);
}

struct Runtime {
    std::stop_source stop;
    Pool commands{"wf-commands", command_threads()};
    Pool network{"wf-network", 4};
    Pool compute{"wf-compute", compute_threads()};
    OwnThreads long_waits;
    std::mutex shutdown_mutex;  // makes shutdown() run its steps once, callers waiting for it
    bool shut_down = false;     // guarded by shutdown_mutex
    std::mutex steps_mutex;     // guards steps and kept
    std::vector<std::function<void()>> steps;
    std::vector<std::shared_ptr<const void>> kept;
};

// Never destroyed: jobs may still ask for the token while static destructors run elsewhere.
Runtime& the_runtime() {
    static Runtime* r = [] {
        limit_allocator_arenas();
        return new Runtime;
    }();
    return *r;
}

}  // namespace

std::size_t usable_cores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        if (const int n = CPU_COUNT(&allowed); n > 0) return static_cast<std::size_t>(n);
    return std::max(1u, std::thread::hardware_concurrency());
}

void limit_allocator_arenas() {
    // glibc gives each new thread an arena of its own (up to eight a core), and memory the
    // parsing threads free stays in theirs. Four arenas keep a 100,000-message sync's peak some
    // 18 MB lower at the same speed (two, lower still, made the parsing threads wait on each
    // other). Threads that allocated before this keep the arenas they have.
    if (!std::getenv("MALLOC_ARENA_MAX")) mallopt(M_ARENA_MAX, 4);
}

bool post(Lane lane, Job job) {
    Runtime& r = the_runtime();
    if (r.stop.stop_requested()) return false;
    switch (lane) {
        case Lane::Commands:
            return r.commands.post(std::move(job), r.stop.get_token());
        case Lane::Network:
            return r.network.post(std::move(job), r.stop.get_token());
        case Lane::LongWaits:
            return r.long_waits.post(std::move(job), r.stop.get_token());
        case Lane::Compute:
            return r.compute.post(std::move(job), r.stop.get_token());
    }
    return false;
}

std::stop_token shutdown_token() {
    return the_runtime().stop.get_token();
}

bool shutting_down() {
    return the_runtime().stop.stop_requested();
}

struct LinkedStop::Link {
    std::stop_callback<std::function<void()>> callback;
};

LinkedStop::LinkedStop()
    : link_(new Link{std::stop_callback<std::function<void()>>(
          shutdown_token(), [source = source_]() mutable { source.request_stop(); })}) {}

LinkedStop::~LinkedStop() = default;

void add_shutdown_step(std::function<void()> step) {
    Runtime& r = the_runtime();
    {
        std::lock_guard lock(r.steps_mutex);
        if (!r.stop.stop_requested()) {
            r.steps.push_back(std::move(step));
            return;
        }
    }
    step();  // shutdown has begun: this object stops now
}

void keep_until_joined(std::shared_ptr<const void> kept) {
    Runtime& r = the_runtime();
    std::lock_guard lock(r.steps_mutex);
    r.kept.push_back(std::move(kept));
}

void shutdown() {
    Runtime& r = the_runtime();
    std::lock_guard lock(r.shutdown_mutex);
    if (r.shut_down) return;
    std::vector<std::function<void()>> steps;
    {
        std::lock_guard steps_lock(r.steps_mutex);
        r.stop.request_stop();
        steps.swap(r.steps);
    }
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) (*it)();
    r.long_waits.close_and_join();
    r.commands.close_and_join();
    r.network.close_and_join();
    r.compute.close_and_join();
    std::vector<std::shared_ptr<const void>> kept;  // let go of once this returns
    {
        std::lock_guard steps_lock(r.steps_mutex);
        kept.swap(r.kept);
    }
    r.shut_down = true;
}

bool wait_network_idle(std::chrono::milliseconds limit) {
    return the_runtime().network.wait_idle(limit);
}

}  // namespace wf::core::runtime
