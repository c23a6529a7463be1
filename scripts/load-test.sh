#!/usr/bin/env bash
# Runs tests on a busy machine, to find the tests that fail when the cores are shared: stress-ng keeps
# twice as many CPU workers busy as the machine has cores (on every core: loading only the tests' own
# cores hides faults that show when the whole machine is busy), while the chosen tests run --repeat times
# on the chosen cores, as many at once as there are chosen cores (as ctest -j does in CI). At the end it
# prints a table: test, runs, failures, slowest run. Logs of every run under build/load-test/.
#
#   scripts/load-test.sh --cores 0,1 --repeat 10 --label 'pty|wallclock'   the tests that wait on real time
#   scripts/load-test.sh --tests test_ui_snapshot --preset mingw             a name pattern, another build
#   scripts/load-test.sh --ci [--repeat N]                                   the whole of .ci/run instead
#
#   --cores LIST    taskset's core list for the tests (default: every core)
#   --repeat N      runs of the chosen set (default 1)
#   --label RE      ctest -L: tests whose labels match (the load sweep's set is 'pty|wallclock')
#   --tests RE      ctest -R: tests whose names match
#   --preset P      the build folder build/P (default: default); built first if it is not there
#   --load N        stress-ng CPU workers (default: twice the cores; 0: no load)
#   --ci            run .ci/run (or CORVANTIS_PRESETS) --repeat times and report each run's outcome
set -uo pipefail
cd "$(dirname "$0")/.."
usage() { sed -n '2,18s/^# \{0,1\}//p' "$0" >&2; exit 2; }
cores="" repeat=1 label="" tests="" preset=default load=$(($(nproc) * 2)) ci=0
while [ $# -gt 0 ]; do
  case "$1" in
    --cores) cores=${2:-}; shift 2 || usage ;;
    --repeat) repeat=${2:-}; shift 2 || usage ;;
    --label) label=${2:-}; shift 2 || usage ;;
    --tests) tests=${2:-}; shift 2 || usage ;;
    --preset) preset=${2:-}; shift 2 || usage ;;
    --load) load=${2:-}; shift 2 || usage ;;
    --ci) ci=1; shift ;;
    *) usage ;;
  esac
done
[[ "$repeat" =~ ^[1-9][0-9]*$ && "$load" =~ ^[0-9]+$ ]] || usage
[ -z "$cores" ] || taskset -c "$cores" true 2>/dev/null || { echo "no such cores: $cores" >&2; exit 2; }
command -v stress-ng >/dev/null || scripts/setup.sh >/dev/null
logs=build/load-test
mkdir -p "$logs"

pin=()
[ -z "$cores" ] || pin=(taskset -c "$cores")
if [ "$load" -gt 0 ]; then
  # Bounded as well, so that a killed script leaves no load behind for long.
  stress-ng --cpu "$load" --timeout "$((repeat * 3))h" --quiet &
  stress=$!
  trap 'kill "$stress" 2>/dev/null; wait "$stress" 2>/dev/null' EXIT
fi
echo "load: stress-ng --cpu $load on $(nproc) cores; tests on cores ${cores:-all}; load average $(cut -d' ' -f1-3 /proc/loadavg)"

if [ "$ci" -eq 1 ]; then
  failed=0
  for run in $(seq "$repeat"); do
    log="$logs/ci-$run.log"
    began=$SECONDS
    if "${pin[@]}" .ci/run >"$log" 2>&1; then outcome=passed; else outcome=FAILED; failed=1; fi
    echo "run $run: $outcome in $((SECONDS - began)) s, load average $(cut -d' ' -f1-3 /proc/loadavg) ($log)"
    grep -E '^=== (builds|ran|failed after):' "$log" | sed 's/^/  /'
  done
  exit "$failed"
fi

build=build/$preset
[ -f "$build/CTestTestfile.cmake" ] || { cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset"; } ||
  { echo "cannot build $build" >&2; exit 1; }
select=()
[ -z "$label" ] || select+=(-L "$label")
[ -z "$tests" ] || select+=(-R "$tests")
if [ -n "$cores" ]; then
  jobs=$("${pin[@]}" nproc)
else
  jobs=$(nproc)
fi
for run in $(seq "$repeat"); do
  # A junit file per run: name, outcome and time of every test, read back below.
  "${pin[@]}" ctest --test-dir "$build" "${select[@]}" -j "$jobs" --output-on-failure \
    --output-junit "$PWD/$logs/$preset-$run.xml" >"$logs/$preset-$run.log" 2>&1
  echo "run $run of $repeat: $(grep -E 'tests passed|tests failed' "$logs/$preset-$run.log" | tail -1)"
done
python3 - "$logs" "$preset" "$repeat" <<'EOF'
import sys, xml.etree.ElementTree as ET
logs, preset, repeat = sys.argv[1], sys.argv[2], int(sys.argv[3])
table = {}
for run in range(1, repeat + 1):
    try:
        cases = ET.parse(f"{logs}/{preset}-{run}.xml").getroot().iter("testcase")
    except (OSError, ET.ParseError) as error:
        print(f"run {run}: no results ({error})")
        continue
    for case in cases:
        row = table.setdefault(case.get("name"), {"runs": 0, "failures": 0, "slowest": 0.0, "failed in": []})
        row["runs"] += 1
        row["slowest"] = max(row["slowest"], float(case.get("time") or 0))
        if case.get("status") != "run" or case.find("failure") is not None:
            row["failures"] += 1
            row["failed in"].append(str(run))
width = max([len(name) for name in table] + [4])
print(f"{'test':<{width}}  runs  failures  slowest (s)  failed in")
for name, row in sorted(table.items()):
    print(f"{name:<{width}}  {row['runs']:>4}  {row['failures']:>8}  {row['slowest']:>11.1f}  "
          f"{' '.join(row['failed in'])}")
failed = sum(row["failures"] for row in table.values())
print(f"=== {len(table)} tests, {repeat} runs, {failed} failures (logs: {logs}/{preset}-N.log) ===")
sys.exit(1 if failed or not table else 0)
EOF
