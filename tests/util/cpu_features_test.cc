// The processor's features as asked here agree with the compiler's own test on this machine:
// an encoder chosen from them runs instructions the processor has, and none is left unused.
#include "util/cpu_features.h"

#include <gtest/gtest.h>

namespace wf::cpu {
namespace {

#if defined(__x86_64__) || defined(__i386__)
TEST(CpuFeatures, AgreeWithTheCompilersTest) {
    __builtin_cpu_init();
    EXPECT_EQ(has_ssse3(), __builtin_cpu_supports("ssse3") != 0);
    EXPECT_EQ(has_avx2(), __builtin_cpu_supports("avx2") != 0);
}

TEST(CpuFeatures, AvxTwoComesWithTheShufflesBeneathIt) {
    // Every processor with AVX2 has SSSE3; an answer otherwise would be a misread register.
    if (has_avx2()) EXPECT_TRUE(has_ssse3());
}
#endif

}  // namespace
}  // namespace wf::cpu
