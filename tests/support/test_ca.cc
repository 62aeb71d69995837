#include "support/test_ca.h"

#include <stdexcept>

#include "support/process.h"

namespace wf::testing {

TestCa make_test_ca(const std::filesystem::path& dir) {
    auto r = run_process({tests_source_dir() + "/servers/test_ca.sh", dir.string()});
    if (r.status != 0) throw std::runtime_error("test_ca.sh failed: " + r.err);
    return TestCa{dir};
}

}  // namespace wf::testing
