#!/usr/bin/env bash
# Runs the calendar fuzz targets of the sanitizer build, each for a bounded time.
#   tests/calendar/fuzz/run_fuzz.sh [SECONDS_PER_TARGET]   (default 60)
# Seeds come from tests/calendar/fuzz/seeds; see tests/fuzz/run_target.sh for the rest.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../fuzz/run_target.sh"
fuzz_init "${1:-60}"
fuzz_run fuzz_ical_events "$here/seeds/ical"
fuzz_run fuzz_dav_multistatus "$here/seeds/multistatus"
exit "$fuzz_status"
