// A small library for the lazy-library tests: functions whose answers show whether every
// argument register and the stack reached them whole through a trampoline's first (binding) call.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// Six integer registers, eight vector registers and arguments on the stack, mixed.
double lazy_probe_mix(int a, double b, long c, float d, const char* e, int f, double g, long h,
                      double i, double j, double k, double l, double m, long stack_long,
                      double stack_double) {
    return a + b + (double)c + d + (double)strlen(e) + f + g + (double)h + i + j + k + l + m +
           (double)stack_long + stack_double;
}

// A variadic call: %al carries the number of vector registers used.
int lazy_probe_format(char* out, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vsnprintf(out, size, format, args);
    va_end(args);
    return n;
}

// A result too large for registers, written through the hidden pointer in %rdi.
struct lazy_probe_wide {
    long values[6];
};
struct lazy_probe_wide lazy_probe_widen(long first, long step) {
    struct lazy_probe_wide w;
    for (int i = 0; i < 6; ++i) w.values[i] = first + i * step;
    return w;
}

long lazy_probe_echo(long value) { return value; }

// Named as a clean-up in the trampolines: a call before the library is loaded does nothing.
long lazy_probe_forget(void) { return 7; }
