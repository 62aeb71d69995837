// Libraries loaded on first use, through the generated trampolines of a small probe library
// (tests/util/lazy/probe.c) and of GLib and GIO. Each test runs in a process of its own, so its
// first call into a library is the one that binds it.
#include "util/lazy_library.h"

#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern "C" {
double lazy_probe_mix(int a, double b, long c, float d, const char* e, int f, double g, long h,
                      double i, double j, double k, double l, double m, long stack_long,
                      double stack_double);
int lazy_probe_format(char* out, size_t size, const char* format, ...);
struct lazy_probe_wide {
    long values[6];
};
lazy_probe_wide lazy_probe_widen(long first, long step);
long lazy_probe_echo(long value);
long lazy_probe_forget(void);
long lazy_absent_answer(void);
}

namespace {

constexpr const char* kProbe = "liblazy_probe.so";

TEST(LazyLibrary, IsLoadedOnlyByTheFirstCallIntoIt) {
    EXPECT_FALSE(wf::lazy::is_loaded(kProbe));
    EXPECT_EQ(lazy_probe_echo(-5), -5);
    EXPECT_TRUE(wf::lazy::is_loaded(kProbe));
    EXPECT_EQ(lazy_probe_echo(1L << 40), 1L << 40);  // bound now: straight through
}

// The first call of each runs through the binder, which must hand every register and the stack
// on unchanged.
TEST(LazyLibrary, TheBindingCallPassesEveryArgumentWhole) {
    const double mixed = lazy_probe_mix(1, 0.5, 100000000000L, 0.25f, "four", 5, 6.5, -7, 8.0, 9.0,
                                        10.0, 11.0, 12.0, 13, 14.5);
    EXPECT_DOUBLE_EQ(mixed, 1 + 0.5 + 100000000000.0 + 0.25 + 4 + 5 + 6.5 - 7 + 8 + 9 + 10 + 11 +
                                12 + 13 + 14.5);
}

TEST(LazyLibrary, TheBindingCallOfAVariadicFunctionKeepsItsVectorArguments) {
    char out[128];
    const int n = lazy_probe_format(out, sizeof out, "%d %.3f %s %ld %.1f %c %.2f %d %d %d %.1f",
                                    42, 2.5, "x", -9L, 1e3, 'q', 3.25, 7, 8, 9, 0.5);
    EXPECT_STREQ(out, "42 2.500 x -9 1000.0 q 3.25 7 8 9 0.5");
    EXPECT_EQ(n, static_cast<int>(std::strlen(out)));
}

TEST(LazyLibrary, TheBindingCallOfAFunctionReturningInMemoryKeepsTheResultPointer) {
    const lazy_probe_wide w = lazy_probe_widen(10, 3);
    const std::array<long, 6> want = {10, 13, 16, 19, 22, 25};
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(w.values[i], want[i]) << i;
}

TEST(LazyLibrary, ThreadsMakingTheFirstCallAtOnceEachGetTheirOwnAnswer) {
    constexpr int kThreads = 8;
    std::atomic<int> waiting{kThreads};
    std::vector<long> answers(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // All start together (bounded: a thread that never arrives fails the test below).
            waiting.fetch_sub(1);
            for (int spin = 0; waiting.load() > 0 && spin < 50'000'000; ++spin) {
            }
            answers[t] = lazy_probe_echo(1000 + t);
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(answers[t], 1000 + t) << t;
}

TEST(LazyLibrary, ACleanUpBeforeTheLibraryIsLoadedDoesNothingAndLoadsNothing) {
    EXPECT_EQ(lazy_probe_forget(), 0);
    EXPECT_FALSE(wf::lazy::is_loaded(kProbe));
    ASSERT_EQ(lazy_probe_echo(3), 3);
    EXPECT_EQ(lazy_probe_forget(), 7);  // the library is here now: the real function runs
}

TEST(LazyLibrary, ALibraryThatCannotBeLoadedEndsTheProcessAsTheLoaderWould) {
    EXPECT_EXIT((void)lazy_absent_answer(), ::testing::ExitedWithCode(127),
                "wrenfold: cannot load liblazy_absent.so: ");
}

int g_glib_actions = 0;
void count_glib_action() {
    ++g_glib_actions;
}

// GLib comes in as GIO's dependency: the action waits for it, runs once it is there, and once.
TEST(LazyLibrary, AnActionWaitsForItsLibraryAndRunsOnceWhenADependentOneBringsItIn) {
    ASSERT_FALSE(wf::lazy::is_loaded("libglib-2.0.so.0"));
    wf::lazy::when_loaded("libglib-2.0.so.0", count_glib_action);
    EXPECT_EQ(g_glib_actions, 0);
    GFile* file = g_file_new_for_path("/");  // GIO, and with it GLib and GObject
    EXPECT_EQ(g_glib_actions, 1);
    g_object_unref(file);
    char* text = g_strdup_printf("%s-%d", "more", 2);  // GLib's own trampoline binds now
    EXPECT_STREQ(text, "more-2");
    g_free(text);
    EXPECT_EQ(g_glib_actions, 1);
}

int g_probe_actions = 0;
void count_probe_action() {
    ++g_probe_actions;
}

TEST(LazyLibrary, AnActionForALibraryAlreadyHereRunsAtOnce) {
    ASSERT_EQ(lazy_probe_echo(1), 1);
    wf::lazy::when_loaded(kProbe, count_probe_action);
    EXPECT_EQ(g_probe_actions, 1);
}

}  // namespace
