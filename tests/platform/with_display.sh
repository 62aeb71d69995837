#!/bin/sh
# Runs a command on a private X server inside a private D-Bus session, so tests that open
# windows run headless and in parallel. The server number search starts at a random point so
# parallel starts do not race for the same display. The bus starts no services on demand
# (test-session.conf) and settings stay in memory, so nothing the test wakes outlives it.
here=$(cd "$(dirname "$0")" && pwd)
start=$(( ($$ % 4000) + 100 ))
GSETTINGS_BACKEND=memory
# Windows draw as the program's own start sets it (prepare_shell_environment): without GL and
# without WebKit's GPU buffer renderer, unless the caller chose otherwise.
GDK_GL="${GDK_GL:-disable}"
WEBKIT_DISABLE_DMABUF_RENDERER="${WEBKIT_DISABLE_DMABUF_RENDERER:-1}"
# JavaScriptCore, built without RTTI, releases its shared pointers through this program's
# instrumented copy of libstdc++'s release code whenever its shared context goes idle
# (../e2e/ubsan.supp says which check that is).
UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}suppressions=$here/../e2e/ubsan.supp"
export GSETTINGS_BACKEND GDK_GL WEBKIT_DISABLE_DMABUF_RENDERER UBSAN_OPTIONS
exec xvfb-run -a -n "$start" -s "-screen 0 1400x1000x24 -nolisten tcp" \
  dbus-run-session --config-file="$here/test-session.conf" -- "$@"
