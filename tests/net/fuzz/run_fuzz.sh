#!/usr/bin/env bash
# Runs the HTTP client's fuzz target of the sanitizer build for a bounded time.
#   tests/net/fuzz/run_fuzz.sh [SECONDS_PER_TARGET]   (default 60)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../fuzz/run_target.sh"
fuzz_init "${1:-60}"
fuzz_run fuzz_http_head "$here/seeds"
exit "$fuzz_status"
