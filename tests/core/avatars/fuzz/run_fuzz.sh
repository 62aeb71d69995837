#!/usr/bin/env bash
# Runs the avatar fuzz target of the sanitizer build for a bounded time.
#   tests/core/avatars/fuzz/run_fuzz.sh [SECONDS_PER_TARGET]   (default 60)
# Seeds are in seeds/ beside this script; see tests/fuzz/run_target.sh for the rest.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../../fuzz/run_target.sh"
fuzz_init "${1:-60}"
fuzz_run fuzz_bimi "$here/seeds"
exit "$fuzz_status"
