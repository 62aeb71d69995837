#!/usr/bin/env bash
# Runs the MIME fuzz targets of the sanitizer build for a bounded time each.
#   tests/mime/fuzz/run_fuzz.sh [SECONDS_PER_TARGET]   (default 60)
# Seeds come from the MIME test fixtures, html_seeds and bounds_seeds; see tests/fuzz/run_target.sh for the rest.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../fuzz/run_target.sh"
fuzz_init "${1:-60}"
fuzz_run fuzz_parse_raw_message "$here/../fixtures"
fuzz_run fuzz_header_block "$here/header_seeds" "$here/../fixtures"
fuzz_run fuzz_html_sanitize -dict="$here/html.dict" "$here/html_seeds"
fuzz_run fuzz_html_text -dict="$here/html.dict" "$here/html_seeds"
fuzz_run fuzz_html_bounds -dict="$here/bounds.dict" "$here/bounds_seeds" "$here/html_seeds"
exit "$fuzz_status"
