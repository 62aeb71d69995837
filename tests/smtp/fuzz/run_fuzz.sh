#!/usr/bin/env bash
# Runs the SMTP fuzz target of the sanitizer build for a bounded time.
#   tests/smtp/fuzz/run_fuzz.sh [SECONDS_PER_TARGET]   (default 60)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../fuzz/run_target.sh"
fuzz_init "${1:-60}"
fuzz_run fuzz_smtp_reply "$here/seeds"
exit "$fuzz_status"
