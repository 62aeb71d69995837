#!/usr/bin/env bash
# Runs the JSON text-reader fuzz targets of the sanitizer build, each for a bounded time.
#   tests/fuzz/run.sh [SECONDS_PER_TARGET]   (default 60)
# Seeds come from tests/fuzz/seeds/<target without fuzz_>; see run_target.sh for the rest.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/run_target.sh"
fuzz_init "${1:-60}"
for seeds in "$here"/seeds/*/; do
    fuzz_run "fuzz_$(basename "$seeds")" -dict="$here/json.dict" "$seeds"
done
exit "$fuzz_status"
