// A test CA shared by every test of a suite: made once before its first test and removed after
// its last, so each test's servers can present certificates the client checks against it.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace wf::testing {

class WithSuiteCa : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        ca_ = std::make_unique<TestCa>(make_test_ca(dir_->path()));
    }
    static void TearDownTestSuite() {
        ca_.reset();
        dir_.reset();
    }
    static const TestCa& ca() { return *ca_; }

  private:
    static inline std::unique_ptr<TempDir> dir_;
    static inline std::unique_ptr<TestCa> ca_;
};

}  // namespace wf::testing
