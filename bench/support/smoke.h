// A benchmark's smoke run (--smoke): its whole path on a tiny corpus, each figure measured once,
// beside its peers (the other programs measured beside ours) where they are installed, so that the
// test suite sees every benchmark still reach its end and print each of its ratios. Its figures
// mean nothing.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace wf::bench {

inline bool smoke_requested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--smoke") == 0) return true;
    return false;
}

// Whether `program` is found on PATH as something that can be run.
inline bool program_on_path(const char* program) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "";
    while (!dirs.empty()) {
        const auto colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        const std::string candidate = std::string(dir.empty() ? "." : dir) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return false;
}

// Whether a smoke run measures beside a peer (a program such as mbsync or notmuch): it does
// whenever the peer is installed, so that the part of the benchmark that runs it and the ratios
// to it cannot rot unseen. Without it a CI run (CI=true) stops here, naming the package; elsewhere
// the peer is left out, and the run says so.
inline bool smoke_peer_present(const char* benchmark, const char* program, const char* package) {
    if (program_on_path(program)) return true;
    const char* ci = std::getenv("CI");
    if (ci && std::strcmp(ci, "true") == 0) {
        std::fprintf(stderr,
                     "%s: CI=true, and the smoke run's peer is missing: %s (no %s on PATH)\n",
                     benchmark, package, program);
        std::exit(1);
    }
    std::printf("%s: %s left out of the smoke run (no %s on PATH; package %s)\n", benchmark,
                program, program, package);
    return false;
}

// The line bench/smoke_run.sh looks for: printed last, once everything else was.
inline void smoke_reached_end(const char* benchmark) {
    std::printf("%s: smoke run reached its end\n", benchmark);
    std::fflush(stdout);
}

}  // namespace wf::bench
