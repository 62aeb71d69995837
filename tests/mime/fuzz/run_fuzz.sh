#!/usr/bin/env bash
# Builds the MIME fuzz target with clang and libFuzzer, then runs it for a bounded time.
#   tests/mime/fuzz/run_fuzz.sh [SECONDS_PER_TARGET]   (default 60)
# Build directory: $FUZZ_BUILD_DIR or build-fuzz-mime/ in the checkout. Seeds come from the MIME
# test fixtures; what a run finds new goes to the build directory's corpus.
# Exits non-zero when the target crashes, leaks or trips a sanitizer.
set -euo pipefail
seconds=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz-mime}
cxx=${FUZZ_CXX:-$(command -v clang++-14 || command -v clang++)}

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"${FUZZ_JOBS:-2}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
run() {  # run TARGET SEED_DIR...
    local target=$1
    shift
    local corpus="$build/corpus/$target"
    mkdir -p "$corpus"
    echo "fuzzing $target for ${seconds}s"
    if ! "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
            -print_final_stats=1 -artifact_prefix="$build/$target-" "$corpus" "$@" >"$build/$target.log" 2>&1; then
        echo "$target FAILED; see $build/$target.log" >&2
        tail -40 "$build/$target.log" >&2
        status=1
    else
        grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$build/$target.log" | sed "s/^/  /"
    fi
}
run fuzz_parse_raw_message "$here/../fixtures"
exit $status
