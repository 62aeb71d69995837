// Which instruction-set extensions the processor and the operating system offer here, asked of
// the processor on the first question and remembered.
//
// In place of the compiler's __builtin_cpu_supports: that test links a constructor that asks the
// processor about every feature it knows at every start of the program, a dozen CPUID
// instructions, each of which leaves a virtual machine for its host (some 6 µs apiece), before
// any command runs and whether or not the command ever reaches the code that asks.
#pragma once

namespace wf::cpu {

// SSSE3 (the byte shuffles of the base64 encoder).
bool has_ssse3();

// AVX2, with the operating system saving the 256-bit registers across a switch of threads.
bool has_avx2();

}  // namespace wf::cpu
