// Test helper: saves two different settings records in turn, COUNT times, into DATA_DIR.
// The kill test stops it with SIGKILL somewhere in the middle.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/program/settings_file.h"
#include "save_loop_records.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: settings_save_loop DATA_DIR COUNT\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const long count = std::strtol(argv[2], nullptr, 10);
    const wf::AppSettings records[2] = {wf::testing::small_record(), wf::testing::large_record()};
    for (long i = 0; i < count; ++i) {
        auto saved = wf::app::save_settings_json(dir, records[i % 2]);
        if (!saved) {
            std::fprintf(stderr, "%s\n", saved.error().text().c_str());
            return 1;
        }
    }
    return 0;
}
