/*
 * Runs a callable on a POSIX thread with a chosen stack size and joins that thread before
 * returning. If the attributes or the thread cannot be set up, the error number comes back as a
 * ThreadStartError.
 */
#include "util/stack_thread.h"

#include <pthread.h>

#include <cerrno>
#include <cstring>

namespace wf {
namespace {

void* run_work(void* arg) {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
}

ThreadStartError thread_start_error(int e) {
    ThreadStartError::Kind kind = ThreadStartError::Kind::Other;
    if (e == EAGAIN || e == ENOMEM) kind = ThreadStartError::Kind::NoResources;
    if (e == EINVAL) kind = ThreadStartError::Kind::BadStack;
    return {kind, e, std::string(std::strerror(e))};
}

}  // namespace

Result<void, ThreadStartError> run_on_thread_with_stack(std::size_t stack_bytes,
                                                        std::function<void()> work) {
    pthread_attr_t attr;
    if (int e = pthread_attr_init(&attr); e != 0) return Err{thread_start_error(e)};
    int e = pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    // Passing the address of the parameter works because the join below keeps this frame alive
    // until the thread has ended.
    if (e == 0) e = pthread_create(&thread, &attr, run_work, &work);
    pthread_attr_destroy(&attr);
    if (e != 0) return Err{thread_start_error(e)};
    pthread_join(thread, nullptr);
    return {};
}

}  // namespace wf
