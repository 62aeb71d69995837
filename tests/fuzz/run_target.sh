# Sourced by the fuzz run scripts: runs fuzz targets that the sanitizer build (cmake --preset
# asan) has built, each for a bounded time.
#   fuzz_init SECONDS      then   fuzz_run TARGET [LIBFUZZER_FLAG...] SEED_DIR...
# Build directory: $WF_BUILD_DIR or build-asan/ in the checkout. What a run finds new goes to
# <build>/fuzz/corpus/<target>, crashes and logs beside it. fuzz_status ends non-zero when a
# target was not built, crashed, leaked, tripped a sanitizer or broke a check.
#   WF_FUZZ_WORKERS=N   fuzzer processes per target (default 1), sharing its corpus: each one's
#                       log is <build>/fuzz/<target>.logs/fuzz-K.log
#   WF_FUZZ_RUNS=N      stop a target after about N executions over its workers (or at SECONDS)
# A flag given to fuzz_run (-max_len=...) overrides the default one.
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
    local workers=${WF_FUZZ_WORKERS:-1}
    local limits=(-max_total_time="$fuzz_seconds")
    if [[ -n "${WF_FUZZ_RUNS:-}" ]]; then
        limits+=(-runs=$(((WF_FUZZ_RUNS + workers - 1) / workers)))
    fi
    # Several workers: libFuzzer's jobs, one per worker, each reloading the corpus the others
    # add to and writing its own log (fuzz-K.log) in the folder it starts in.
    local parallel=()
    if ((workers > 1)); then parallel=(-jobs="$workers" -workers="$workers"); fi
    local logs="$out/$target.logs"
    rm -rf "$logs"
    mkdir -p "$out/corpus/$target" "$logs"
    echo "fuzzing $target for ${fuzz_seconds}s${WF_FUZZ_RUNS:+ or $WF_FUZZ_RUNS runs}, $workers worker(s)"
    if ! (cd "$logs" && "$program" "${limits[@]}" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
            -print_final_stats=1 -artifact_prefix="$out/$target-" "${parallel[@]}" \
            "$out/corpus/$target" "$@" >"$out/$target.log" 2>&1); then
        echo "$target FAILED; see $out/$target.log and $logs" >&2
        tail -40 "$out/$target.log" "$logs"/fuzz-*.log 2>/dev/null >&2
        fuzz_status=1
    else
        local runs used rss
        read -r runs used rss < <(fuzz_totals "$target")
        echo "  $runs executions over $used worker(s), peak RSS ${rss} MB"
    fi
}

# The executions of a target's last run summed over its workers, the workers, and the largest
# peak memory among them: "EXECUTIONS WORKERS RSS_MB".
fuzz_totals() {
    local out="$fuzz_build/fuzz" logs=()
    shopt -s nullglob
    logs=("$out/$1.logs"/fuzz-*.log)
    shopt -u nullglob
    ((${#logs[@]})) || logs=("$out/$1.log")
    awk '/^stat::number_of_executed_units:/ { runs += $2; workers++ }
         /^stat::peak_rss_mb:/ { if ($2 > rss) rss = $2 }
         END { printf "%d %d %d\n", runs, workers, rss }' "${logs[@]}" 2>/dev/null
}
