#!/bin/sh
# Runs a command inside a private D-Bus session with its own unlocked gnome-keyring:
#   keyring_session.sh PROGRAM [ARGS...]
# The keyring files and the daemon's sockets live in a temporary directory removed afterwards,
# so parallel runs never share a keyring.
set -u
dir=$(mktemp -d "${TMPDIR:-/tmp}/wf-keyring.XXXXXX") || exit 1
chmod 700 "$dir"
trap 'rm -rf "$dir"' EXIT INT TERM
XDG_DATA_HOME="$dir/data" XDG_RUNTIME_DIR="$dir/run" HOME="$dir/home"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$HOME"
chmod 700 "$XDG_RUNTIME_DIR"
export XDG_DATA_HOME XDG_RUNTIME_DIR HOME
# WF_KEYRING_JOIN_BUS=1: the keyring joins the session bus already there (a test display's own
# quiet bus, tests/platform/with_display.sh) instead of a new one.
bus="dbus-run-session --"
[ -n "${WF_KEYRING_JOIN_BUS:-}" ] && bus=""
$bus sh -c '
    eval "$(printf wrenfold-test | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
    "$@"
    status=$?
    [ -n "${GNOME_KEYRING_PID:-}" ] && kill "$GNOME_KEYRING_PID" 2>/dev/null
    exit $status' keyring_session "$@"
