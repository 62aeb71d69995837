#include "util/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace wf::cpu {

namespace {

struct Features {
    bool ssse3 = false;
    bool avx2 = false;
};

#if defined(__x86_64__) || defined(__i386__)
// The 256-bit registers are usable only where the system saves them (XCR0's SSE and AVX
// state bits), which it announces through OSXSAVE: the same rule as the compiler's own test.
bool ymm_state_saved(unsigned leaf1_ecx) {
    if ((leaf1_ecx & bit_OSXSAVE) == 0) return false;
    unsigned eax = 0, edx = 0;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    constexpr unsigned kSseAndYmmState = 0x6;
    return (eax & kSseAndYmmState) == kSseAndYmmState;
}

Features detect() {
    Features f;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return f;
    f.ssse3 = (ecx & bit_SSSE3) != 0;
    const bool ymm = ymm_state_saved(ecx);
    if (ymm && __get_cpuid_max(0, nullptr) >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        f.avx2 = (ebx & bit_AVX2) != 0;
    }
    return f;
}
#else
Features detect() {
    return {};
}
#endif

const Features& features() {
    static const Features f = detect();
    return f;
}

}  // namespace

bool has_ssse3() {
    return features().ssse3;
}

bool has_avx2() {
    return features().avx2;
}

}  // namespace wf::cpu
