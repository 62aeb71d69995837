#include "app/runtime.h"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "oauth/loopback_listener.h"

namespace wf::app {
namespace {

std::mutex g_mutex;  // guards g_pool's creation, g_own_threads and g_stopped
std::unique_ptr<asio::thread_pool> g_pool;
bool g_stopped = false;

struct OwnThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
};
std::vector<OwnThread> g_own_threads;

// Joins the threads whose work has ended (under g_mutex).
void reap_finished_threads() {
    std::erase_if(g_own_threads, [](OwnThread& t) {
        if (!t.done->load()) return false;
        t.thread.join();
        return true;
    });
}

std::size_t pool_size() {
    unsigned hw = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(hw, 2, 4);
}

}  // namespace

asio::thread_pool& command_runtime() {
    std::lock_guard lock(g_mutex);
    if (!g_pool) g_pool = std::make_unique<asio::thread_pool>(pool_size());
    return *g_pool;
}

void post_to_command_runtime(std::function<void()> work) {
    {
        std::lock_guard lock(g_mutex);
        if (g_stopped) return;
    }
    asio::post(command_runtime(), std::move(work));
}

void run_on_own_thread(std::function<void()> work) {
    std::lock_guard lock(g_mutex);
    if (g_stopped) return;
    reap_finished_threads();
    auto done = std::make_shared<std::atomic<bool>>(false);
    g_own_threads.push_back(OwnThread{std::thread([work = std::move(work), done] {
                                          work();
                                          done->store(true);
                                      }),
                                      done});
}

void stop_command_runtime() {
    asio::thread_pool* pool = nullptr;
    std::vector<OwnThread> own;
    {
        std::lock_guard lock(g_mutex);
        if (g_stopped) return;
        g_stopped = true;
        pool = g_pool.get();
        own = std::move(g_own_threads);
    }
    // A sign-in waiting for the browser would hold the joins for up to five minutes.
    oauth::cancel_callback_waits();
    for (OwnThread& t : own) t.thread.join();
    if (pool) pool->join();
}

}  // namespace wf::app
