// Stops the command runtime once every test of the binary has run, as the programs do before
// they exit, so its threads end (and free their per-thread TLS library state) before the leak
// check looks.
#include <gtest/gtest.h>

#include "core/runtime/runtime.h"

namespace {

class CommandRuntimeEnvironment : public ::testing::Environment {
  public:
    void TearDown() override { wf::core::runtime::shutdown(); }
};

[[maybe_unused]] ::testing::Environment* const kRuntimeEnvironment =
    ::testing::AddGlobalTestEnvironment(new CommandRuntimeEnvironment);

}  // namespace
