#!/usr/bin/env bash
# Runs the AI stream fuzz target of the sanitizer build for a bounded time.
#   tests/ai/fuzz/run_fuzz.sh [SECONDS_PER_TARGET]   (default 60)
# Seeds come from seeds/ beside this script; see tests/fuzz/run_target.sh for the rest.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../fuzz/run_target.sh"
fuzz_init "${1:-60}"
fuzz_run fuzz_ai_stream "$here/seeds/stream"
exit "$fuzz_status"
