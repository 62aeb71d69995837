#!/bin/sh
# Runs one benchmark's smoke run as a test: it passes when the benchmark exits 0, reached its end
# (its last line says so) and printed no ratio that is not a number.
#   bench/smoke_run.sh NAME PROGRAM [ARGUMENT...]      (--smoke is added)
name=$1
shift
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$@" --smoke >"$out" 2>&1
status=$?
cat "$out"
if [ "$status" -ne 0 ]; then
  echo "smoke run of $name: exit status $status" >&2
  exit 1
fi
if ! tail -n 1 "$out" | grep -q "^$name: smoke run reached its end$"; then
  echo "smoke run of $name: did not reach its end" >&2
  exit 1
fi
if grep -Eiq '(^|[^a-z])(nan|-?inf)([^a-z]|$)' "$out"; then
  echo "smoke run of $name: a figure is not a number" >&2
  exit 1
fi
exit 0
