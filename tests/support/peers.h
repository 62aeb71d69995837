// A test that needs a peer this machine may lack (a server program, root, a display, a tool)
// skips without it on a developer's machine; under CI (CI=true) it fails instead, naming what is
// missing, so that a green CI means every such test ran.
//
//   WF_NEEDS(testing::Dovecot::missing());      where GTEST_SKIP() could stand (a test body,
//                                               SetUp); the argument names what is missing,
//                                               empty when nothing is
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace wf::testing {

inline bool under_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

// "PACKAGE (no PATH)" when the program at `path` cannot be run, else empty.
inline std::string missing_program(const char* path, const char* package) {
    if (::access(path, X_OK) == 0) return {};
    return std::string(package) + " (no " + path + ")";
}

// Both descriptions, joined by " and " when both name something.
inline std::string also_missing(std::string first, const std::string& second) {
    if (!first.empty() && !second.empty()) first += " and ";
    return first + second;
}

}  // namespace wf::testing

#define WF_NEEDS(missing_description)                                                 \
    if (const std::string wf_missing_ = (missing_description); wf_missing_.empty()) { \
    } else if (::wf::testing::under_ci())                                             \
        GTEST_FAIL() << "CI=true, and this test's peer is missing: " << wf_missing_;  \
    else                                                                              \
        GTEST_SKIP() << "needs " << wf_missing_
