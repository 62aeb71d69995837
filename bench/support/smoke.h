// A benchmark's smoke run (--smoke): its whole path on a tiny corpus, each figure measured once
// and its peers (the other programs measured beside ours) left out, so that the test suite sees
// every benchmark still reach its end and print each of its ratios. Its figures mean nothing.
#pragma once

#include <cstdio>
#include <cstring>

namespace wf::bench {

inline bool smoke_requested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--smoke") == 0) return true;
    return false;
}

// The line bench/smoke_run.sh looks for: printed last, once everything else was.
inline void smoke_reached_end(const char* benchmark) {
    std::printf("%s: smoke run reached its end\n", benchmark);
    std::fflush(stdout);
}

}  // namespace wf::bench
