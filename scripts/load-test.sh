#!/usr/bin/env bash
# Runs .ci/run with the machine under load: stress-ng keeps twice as many CPU workers busy as there are
# cores. Each build (CORVANTIS_PRESETS, or every build) runs on its own, --runs N times (default 1), and
# the result of each is printed at the end with the load average seen. Logs under build/load-test/.
#
#   scripts/load-test.sh [--runs N]          CORVANTIS_PRESETS="default asan" scripts/load-test.sh
set -uo pipefail
cd "$(dirname "$0")/.."
runs=1
if [ "${1:-}" = "--runs" ] && [[ "${2:-}" =~ ^[1-9][0-9]*$ ]]; then
  runs=$2
elif [ $# -gt 0 ]; then
  echo "usage: scripts/load-test.sh [--runs N]" >&2
  exit 2
fi
command -v stress-ng >/dev/null || scripts/setup.sh >/dev/null
presets=${CORVANTIS_PRESETS:-"default asan tsan fuzz mingw"}
workers=$(($(nproc) * 2))
logs=build/load-test
mkdir -p "$logs"

# Bounded as well, so a killed script leaves no load behind for long: 3 hours a run at most.
stress-ng --cpu "$workers" --timeout "$((runs * 3))h" --quiet &
stress=$!
trap 'kill "$stress" 2>/dev/null; wait "$stress" 2>/dev/null' EXIT
echo "load: stress-ng --cpu $workers on $(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"

results=()
failed=0
for run in $(seq "$runs"); do
  for preset in $presets; do
    log="$logs/$preset-$run.log"
    start=$SECONDS
    if CORVANTIS_PRESETS=$preset .ci/run >"$log" 2>&1; then outcome=passed; else outcome=FAILED; failed=1; fi
    line="run $run $preset: $outcome in $((SECONDS - start)) s, load average $(cut -d' ' -f1-3 /proc/loadavg) ($log)"
    echo "$line"
    results+=("$line")
  done
done
echo "=== results ==="
printf '%s\n' "${results[@]}"
exit "$failed"
