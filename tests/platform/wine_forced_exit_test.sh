#!/usr/bin/env bash
# Wine's server kills a program (status 137) whose exit has not finished a second after it began, as on a
# busy machine. A test program whose report says every test passed then passes; one that ran no test, or
# whose report is missing, still fails. The kill is made here by a `wine` that ends itself the same way
# once the real one has returned.
set -uo pipefail
run=$1 program=$2
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
real_wine=$(command -v wine)
printf '#!/bin/bash\n"%s" "$@"\nkill -KILL $$\n' "$real_wine" >"$fake/wine"
chmod +x "$fake/wine"
failures=0
expect() {
  local want=$1 what=$2 status
  shift 2
  PATH="$fake:$PATH" "$run" "$program" --gtest_brief=1 "$@" 2>&1 | cat >/dev/null
  status=${PIPESTATUS[0]}
  if [ "$status" -ne "$want" ]; then
    echo "FAILED: $what: status $status, not $want"
    failures=$((failures + 1))
  fi
}
expect 0 "every test passed, then killed while exiting"
expect 137 "no test ran, then killed while exiting" --gtest_filter=NoSuchTest
[ "$failures" -eq 0 ] && echo "a forced exit counts only after a passing report"
exit "$failures"
