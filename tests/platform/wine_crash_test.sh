#!/usr/bin/env bash
# A program that crashes under Wine ends at once with a failing status, whether its output goes to a
# file or to a pipe (as under ctest). Wine's debugger ended such a program with status 0 about every
# other time, so each way is tried a few times.
set -uo pipefail
run=$1 program=$2
out=$(mktemp)
trap 'rm -f "$out"' EXIT
check() {
  local way=$1 status=$2
  if [ "$status" -eq 0 ] || grep -q survived "$out" || ! grep -q "wine: Unhandled" "$out"; then
    echo "a crash with its output into $way: status $status"
    cat "$out"
    exit 1
  fi
}
for _ in 1 2 3; do
  "$run" "$program" >"$out" 2>&1
  check "a file" $?
  "$run" "$program" 2>&1 | cat >"$out"
  check "a pipe" "${PIPESTATUS[0]}"
done
echo "every crash failed"
