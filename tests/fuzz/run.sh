#!/usr/bin/env bash
# Builds the JSON text-reader fuzz targets with clang and libFuzzer, then runs each for a bounded
# time.
#   tests/fuzz/run.sh [SECONDS_PER_TARGET]   (default 60)
# Build directory: $FUZZ_BUILD_DIR or build-fuzz-text/ in the checkout. Seeds come from
# tests/fuzz/seeds/<target without fuzz_>; what a run finds new goes to the build directory's
# corpus. Exits non-zero when a target crashes, leaks, trips a sanitizer or breaks a check.
set -euo pipefail
seconds=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz-text}
cxx=${FUZZ_CXX:-$(command -v clang++-14 || command -v clang++ || true)}
# Fuzzing needs clang with its libFuzzer runtime (Debian: clang-14 libclang-rt-14-dev).
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' \
    >"$probe/probe.cc"
if [[ -z "$cxx" ]] || ! "$cxx" -fsanitize=fuzzer,address,undefined "$probe/probe.cc" \
        -o "$probe/probe" 2>/dev/null; then
    echo "fuzz: no clang++ with libFuzzer found; skipped" >&2
    exit 0
fi

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"${FUZZ_JOBS:-2}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for seeds in "$here"/seeds/*/; do
    name=$(basename "$seeds")
    target=fuzz_$name
    corpus="$build/corpus/$target"
    mkdir -p "$corpus"
    echo "fuzzing $target for ${seconds}s"
    if ! "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
            -dict="$here/json.dict" -print_final_stats=1 -artifact_prefix="$build/$target-" \
            "$corpus" "$seeds" >"$build/$target.log" 2>&1; then
        echo "$target FAILED; see $build/$target.log" >&2
        tail -40 "$build/$target.log" >&2
        status=1
    else
        grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$build/$target.log" | sed "s/^/  /"
    fi
done
exit $status
