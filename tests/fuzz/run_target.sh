# Sourced by the fuzz run scripts: runs fuzz targets that the sanitizer build (cmake --preset
# asan) has built, each for a bounded time.
#   fuzz_init SECONDS      then   fuzz_run TARGET [LIBFUZZER_FLAG...] SEED_DIR...
# Build directory: $WF_BUILD_DIR or build-asan/ in the checkout. What a run finds new goes to
# <build>/fuzz/corpus/<target>, crashes and logs beside it. fuzz_status ends non-zero when a
# target was not built, crashed, leaked, tripped a sanitizer or broke a check.
fuzz_init() {
    fuzz_seconds=$1
    local root
    root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
    fuzz_build=${WF_BUILD_DIR:-$root/build-asan}
    fuzz_status=0
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/bin/llvm-symbolizer-14}
}

fuzz_run() {
    local target=$1
    shift
    local program="$fuzz_build/bin/$target"
    local out="$fuzz_build/fuzz"
    # List mode (scripts/fuzz-long): name the target and its arguments instead of running it.
    if [[ -n "${WF_FUZZ_LIST:-}" ]]; then
        echo "$target $*" >>"$WF_FUZZ_LIST"
        return
    fi
    if [[ ! -x "$program" ]]; then
        echo "$target is not built in $fuzz_build (the asan preset builds it with clang)" >&2
        fuzz_status=1
        return
    fi
    mkdir -p "$out/corpus/$target"
    echo "fuzzing $target for ${fuzz_seconds}s"
    if ! "$program" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
            -print_final_stats=1 -artifact_prefix="$out/$target-" "$out/corpus/$target" "$@" \
            >"$out/$target.log" 2>&1; then
        echo "$target FAILED; see $out/$target.log" >&2
        tail -40 "$out/$target.log" >&2
        fuzz_status=1
    else
        grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$out/$target.log" | sed "s/^/  /"
    fi
}
