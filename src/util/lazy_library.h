// Libraries loaded on first use. A program built with lazy libraries (the command-line program)
// does not name its outside libraries to the dynamic loader: its calls go through small
// trampolines (generated at build time, cmake/lazy_libraries.cmake) that load the library on the
// first call to any of its functions and then jump straight to the function. Starting the
// program then costs only the libraries a command really uses: with every library named at
// start, the loader spent some 45 million instructions resolving the symbols of some 70
// libraries before main, while a store command needs four of them.
//
// A program built without them (the desktop program, the tests) has every library loaded at
// start, as usual; the functions here work the same in both.
//
// Thread-safe throughout. A library that cannot be loaded, or a function it lacks, ends the
// process with status 127 and a line on standard error, as the dynamic loader does at start.
#pragma once

namespace wf::lazy {

// Runs `action` once `soname` (e.g. "libglib-2.0.so.0") is in the process: at once when it is
// already, else right after the first lazy load that brings it in (the library itself or one
// that depends on it). For set-up that must precede any use of a library (routing its log
// messages) without loading it before it is needed. Each action runs at most once.
void when_loaded(const char* soname, void (*action)());

// True when `soname` is in the process now.
bool is_loaded(const char* soname);

}  // namespace wf::lazy
