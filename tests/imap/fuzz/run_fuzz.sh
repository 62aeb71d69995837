#!/usr/bin/env bash
# Runs the IMAP fuzz target of the sanitizer build for a bounded time.
#   tests/imap/fuzz/run_fuzz.sh [SECONDS_PER_TARGET]   (default 60)
# Seeds come from tests/imap/fuzz/seeds; see tests/fuzz/run_target.sh for the rest.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../fuzz/run_target.sh"
fuzz_init "${1:-60}"
fuzz_run fuzz_imap_response "$here/seeds/response"
fuzz_run fuzz_mailbox_name "$here/seeds/mailbox"
exit "$fuzz_status"
