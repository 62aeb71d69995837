#!/usr/bin/env bash
# Runs the calendar fuzz targets of the sanitizer build, each for a bounded time.
#   tests/calendar/fuzz/run_fuzz.sh [SECONDS_PER_TARGET]   (default 60)
# Seeds come from tests/calendar/fuzz/seeds; see tests/fuzz/run_target.sh for the rest.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../fuzz/run_target.sh"
fuzz_init "${1:-60}"
# libical keeps caches of its own (time zones among them) that make almost every input look like
# a leak to the per-input check, which then scans the heap each time (~25 runs a second instead of
# ~1,000); leaks are still checked when the run ends.
fuzz_run fuzz_ical_events -detect_leaks=0 "$here/seeds/ical"
fuzz_run fuzz_dav_multistatus "$here/seeds/multistatus"
exit "$fuzz_status"
