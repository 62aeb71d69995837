/*
 * Copies at most kThreadNameBytes bytes into a terminated string, as the pthread call needs, and
 * names the calling thread with it.
 */
#include "util/thread_name.h"

#include <pthread.h>

#include <cstring>
#include <string>

#include "util/log.h"

namespace wf {

void name_this_thread(std::string_view name) {
    const std::string kept(name.substr(0, kThreadNameBytes));
    if (const int e = pthread_setname_np(pthread_self(), kept.c_str()); e != 0)
        log::debug("wrenfold::thread",
                   "The thread could not be named " + kept + ": " + std::strerror(e));
}

}  // namespace wf
