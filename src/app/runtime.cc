#include "app/runtime.h"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "oauth/loopback_listener.h"

namespace wf::app {
namespace {

std::mutex g_mutex;  // guards g_pool's creation and g_stopped
std::unique_ptr<asio::thread_pool> g_pool;
bool g_stopped = false;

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

void stop_command_runtime() {
    asio::thread_pool* pool = nullptr;
    {
        std::lock_guard lock(g_mutex);
        if (g_stopped) return;
        g_stopped = true;
        pool = g_pool.get();
    }
    // A sign-in waiting for the browser would hold the join for up to five minutes.
    oauth::cancel_callback_waits();
    if (pool) pool->join();
}

}  // namespace wf::app
