#!/usr/bin/env bash
# Runs the address-book fuzz targets of the sanitizer build, each for a bounded time.
#   tests/core/contacts/fuzz/run_fuzz.sh [SECONDS_PER_TARGET]   (default 60)
# Seeds come from seeds/ beside this script; see tests/fuzz/run_target.sh for the rest.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../../fuzz/run_target.sh"
fuzz_init "${1:-60}"
fuzz_run fuzz_vcard "$here/seeds/vcard"
fuzz_run fuzz_csv "$here/seeds/csv"
exit "$fuzz_status"
