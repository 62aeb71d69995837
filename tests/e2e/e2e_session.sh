#!/bin/sh
# The end-to-end tests run on a private X server and quiet D-Bus session (with_display.sh) with
# their own unlocked keyring on that same bus (keyring_session.sh). The sanitizers' exemptions
# for the GTK/WebKit stack are added to whatever options the caller set.
here=$(cd "$(dirname "$0")" && pwd)
UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}suppressions=$here/ubsan.supp"
LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/../platform/lsan.supp:print_suppressions=0"
NO_AT_BRIDGE=1
# Each test has its own cache directory; compiled shaders are not worth keeping there.
MESA_SHADER_CACHE_DISABLE=true
WF_KEYRING_JOIN_BUS=1
# The window draws as the program's own start sets it (with_display.sh): the figures measured here
# are the program's, not those of a GL driver loaded at the first show.
export UBSAN_OPTIONS LSAN_OPTIONS NO_AT_BRIDGE MESA_SHADER_CACHE_DISABLE WF_KEYRING_JOIN_BUS
exec "$here/../platform/with_display.sh" "$here/../servers/keyring_session.sh" "$@"
