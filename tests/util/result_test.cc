/*
 * Exercises Result through a halving helper chained twice with WF_TRY, then with matching value
 * and error types, a move-only value and void.
 */
#include "util/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace wf {
namespace {

Result<int, std::string> half(int v) {
    if (v % 2) return Err{std::string("odd")};
    return v / 2;
}

Result<int, std::string> quarter(int v) {
    WF_TRY(int h, half(v));
    WF_TRY(int q, half(h));
    return q;
}

TEST(Result, PropagatesTheFirstError) {
    EXPECT_EQ(*quarter(8), 2);
    // 6 halves to 3, so the second WF_TRY meets the odd number and returns its error.
    ASSERT_FALSE(quarter(6));
    EXPECT_EQ(quarter(6).error(), "odd");
}

TEST(Result, SameTypeForValueAndError) {
    Result<std::string, std::string> ok = std::string("v");
    // Both types are std::string, so only the Err wrapper marks this as the error.
    Result<std::string, std::string> bad = Err{std::string("e")};
    EXPECT_TRUE(ok);
    EXPECT_EQ(*ok, "v");
    EXPECT_FALSE(bad);
    EXPECT_EQ(bad.error(), "e");
}

TEST(Result, MoveOnlyValuesAndVoid) {
    Result<std::unique_ptr<int>, std::string> r = std::make_unique<int>(4);
    std::unique_ptr<int> p = std::move(r).value();
    EXPECT_EQ(*p, 4);
    Result<void, int> v;
    EXPECT_TRUE(v);
    Result<void, int> e = Err{3};
    EXPECT_EQ(e.error(), 3);
}

}  // namespace
}  // namespace wf
