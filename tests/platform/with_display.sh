#!/bin/sh
# Runs a command on a private X server inside a private D-Bus session, so tests that open
# windows run headless and in parallel. The server number search starts at a random point so
# parallel starts do not race for the same display.
start=$(( ($$ % 4000) + 100 ))
exec xvfb-run -a -n "$start" -s "-screen 0 1400x1000x24 -nolisten tcp" \
  dbus-run-session -- "$@"
