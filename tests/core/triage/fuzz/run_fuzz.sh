#!/usr/bin/env bash
# Runs the triage fuzz target of the sanitizer build for a bounded time.
#   tests/core/triage/fuzz/run_fuzz.sh [SECONDS_PER_TARGET]   (default 60)
# Seeds come from seeds/ beside this script; see tests/fuzz/run_target.sh for the rest.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../../fuzz/run_target.sh"
fuzz_init "${1:-60}"
fuzz_run fuzz_list_unsubscribe "$here/seeds/list_unsubscribe"
exit "$fuzz_status"
