/*
 * Four threads write events through one shared sink into a temporary file, which is then read back
 * to show that no line was torn, mixed or lost.
 */
#include "app/stream_events.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <vector>

namespace wf::app {
namespace {

TEST(StreamEventSink, OneWholeLinePerEventFromAnyThread) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
        StreamEventSink sink(f);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&sink] {
                for (int i = 0; i < 100; ++i) sink.emit("sync-status", R"({"state":"idle"})");
            });
        }
        // All writers must be done before the file is rewound; 4 threads with 100 events each give
        // the 400 lines expected below.
        for (auto& t : threads) t.join();
    }
    std::rewind(f);
    char line[256];
    int lines = 0;
    while (std::fgets(line, sizeof line, f)) {
        EXPECT_STREQ(line, "event sync-status {\"state\":\"idle\"}\n");
        ++lines;
    }
    EXPECT_EQ(lines, 400);
    std::fclose(f);
}

}  // namespace
}  // namespace wf::app
