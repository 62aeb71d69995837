// The unit that makes the test programs' shared precompiled header (tests/CMakeLists.txt); the
// header's own code is compiled beside it and linked into every program that uses it.
