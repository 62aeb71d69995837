#include "util/stack_thread.h"

#include <pthread.h>

#include <cstring>

namespace wf {
namespace {

void* run_work(void* arg) {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
}

}  // namespace

Result<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes,
                                                   std::function<void()> work) {
    pthread_attr_t attr;
    if (int e = pthread_attr_init(&attr); e != 0) return Err{std::string(std::strerror(e))};
    int e = pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    if (e == 0) e = pthread_create(&thread, &attr, run_work, &work);
    pthread_attr_destroy(&attr);
    if (e != 0) return Err{std::string(std::strerror(e))};
    pthread_join(thread, nullptr);
    return {};
}

}  // namespace wf
