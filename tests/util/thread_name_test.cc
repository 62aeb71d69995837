// A thread's name as the system shows it: kept whole up to the system's 15 bytes, cut there when
// longer (the system would refuse it whole, and the thread would show no name at all).
#include "util/thread_name.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

namespace wf {
namespace {

std::string shown_name() {
    char name[64] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return "(unreadable)";
    return name;
}

TEST(ThreadName, IsKeptUpToTheSystemsLengthAndCutThere) {
    struct Case {
        const char* given;
        const char* shown;
    };
    const Case cases[] = {
        {"wf-sync-engine", "wf-sync-engine"},
        {"wf-index-writer", "wf-index-writer"},         // 15 bytes: whole
        {"wf-index-writer-second", "wf-index-writer"},  // cut at 15
    };
    for (const Case& c : cases) {
        std::string shown;
        std::thread t([&] {
            name_this_thread(c.given);
            shown = shown_name();
        });
        t.join();
        EXPECT_EQ(shown, c.shown) << c.given;
    }
}

}  // namespace
}  // namespace wf
