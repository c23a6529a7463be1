#!/usr/bin/env bash
# Corvantis.exe under Wine with the test engine beside it, on a virtual X display (Wine makes no window
# without one): the diagnostic variables line for line, the project the engine is given, an engine that
# fails, the window's place and size at 96 and at 144 DPI, and exit code 0 once the window is closed.
# Usage: wine_host_test.sh BUNDLE_DIR TEST_ENGINE_DLL PREFIX WINE_RUN (under xvfb-run)
set -euo pipefail
bundle=$1
engine=$2
prefix=$(realpath -m "$3")
wine_run=$4

work=$(mktemp -d /tmp/corvantis-wine-host-XXXXXX)
source "$(dirname "$0")/wine_test_common.sh"
unset CORVANTIS_TEST_ENGINE_FAIL

cp -r "$bundle" "$work/program"
cp "$engine" "$work/program/"

# run NAME [VAR=value...] -- [ARGUMENT...]: the program from its folder; the engine closes the window
# after its first frame. Standard error in $work/NAME.err, the exit code in $work/NAME.rc.
run() {
  local name=$1
  shift
  local settings=()
  while [ "$1" != "--" ]; do settings+=("$1"); shift; done
  shift
  local status=0
  (cd "$work/program" && env CORVANTIS_TEST_ENGINE_CLOSE=1 "${settings[@]}" timeout 120 "$wine_run" Corvantis.exe "$@") \
    2>"$work/$name.raw" >/dev/null || status=$?
  tr -d '\r' <"$work/$name.raw" >"$work/$name.err"
  echo "$status" >"$work/$name.rc"
}
diagnostics() { grep '^SERVO_DIAGNOSTIC' "$work/$1.err" || true; }
expect_diagnostics() {
  local name=$1 expected=$2
  [ "$(diagnostics "$name")" = "$expected" ] || fail "$name: diagnostic lines are
$(diagnostics "$name")
not
$expected"
}
expect_line() { grep -qxF -- "$2" "$work/$1.err" || fail "$1: no line \"$2\""; }
expect_code() { [ "$(cat "$work/$1.rc")" = "$2" ] || fail "$1: exit code $(cat "$work/$1.rc"), not $2"; }

renderer="SERVO_DIAGNOSTIC renderer=skia"
ignored="SERVO_DIAGNOSTIC invalid window size ignored"
default="SERVO_DIAGNOSTIC client_size=1400x870"
# The window-size table: a value and the lines it gives.
while IFS='|' read -r value lines; do
  name="window-$(echo "$value" | tr -c 'A-Za-z0-9' '_')"
  run "$name" "SERVO_DIAGNOSTIC_WINDOW=$value" --
  expect_code "$name" 0
  expect_diagnostics "$name" "$renderer
${lines//\\n/
}"
done <<EOF_TABLE
3840x2160|SERVO_DIAGNOSTIC client_size=3840x2160
1920x1080|SERVO_DIAGNOSTIC client_size=1920x1080
3841x2160|$ignored\n$default
1399x870|$ignored\n$default
1600X900|$ignored\n$default
1600x900 |$ignored\n$default
0000000000000000000000001600x900|$ignored\n$default
EOF_TABLE

# Nothing set: the renderer line and the size line, no UI-thread line; then the project as the engine
# has it, with the arguments in UTF-8.
run unset -- --port COM3 "串口 é"
expect_code unset 0
expect_diagnostics unset "$renderer
$default"
for line in 'engine: assets=data\quenlow_assets' 'engine: icu=data\icudtl.dat' 'engine: app=data\app.so' \
  'engine: entry=' 'engine: arguments=3 [--port|COM3|串口 é]' \
  'engine: ui_thread_policy=0 renderer=2 settings=0,0,0' 'engine: registrar for corvantis_drop' \
  'engine: top-level window of class QUENLOW_RUNNER_WIN32_WINDOW, title Corvantis'; do
  expect_line unset "$line"
done

run renderer-values SERVO_DIAGNOSTIC_RENDERER=kestrane SERVO_DIAGNOSTIC_UI_THREAD=separate --
expect_diagnostics renderer-values "SERVO_DIAGNOSTIC renderer=kestrane
SERVO_DIAGNOSTIC ui_thread=separate
$default"
expect_line renderer-values 'engine: ui_thread_policy=2 renderer=1 settings=0,0,0'
run renderer-long SERVO_DIAGNOSTIC_RENDERER=kestrane01234567 SERVO_DIAGNOSTIC_UI_THREAD=merged0123456789 --
expect_diagnostics renderer-long "SERVO_DIAGNOSTIC invalid renderer ignored
$renderer
SERVO_DIAGNOSTIC invalid UI thread policy ignored
$default"
expect_line renderer-long 'engine: ui_thread_policy=0 renderer=2 settings=0,0,0'
run ui-merged SERVO_DIAGNOSTIC_UI_THREAD=merged --
expect_diagnostics ui-merged "$renderer
SERVO_DIAGNOSTIC ui_thread=merged
$default"

# An engine or a view that cannot be made: exit code 1 and the line, and no window was ever shown.
for step in create view; do
  run "fail-$step" CORVANTIS_TEST_ENGINE_FAIL=$step --
  expect_code "fail-$step" 1
  expect_line "fail-$step" 'Failed to create view controller.'
  ! grep -q 'first frame' "$work/fail-$step.err" || fail "fail-$step: the window was shown"
done

# 96 DPI: at (40, 30) with a 1401 x 871 client area, shown at the first frame, no smaller than that.
expect_line unset 'engine: monitor dpi 96'
geometry=$(sed -n 's/^engine: first frame: window at \(.*\), visible$/\1/p' "$work/unset.err")
[[ "$geometry" == "(40, 30) size "*", client 1401x871" ]] || fail "96 DPI: window $geometry"
smaller=$(sed -n 's/^engine: made smaller: window at \(.*\), visible$/\1/p' "$work/unset.err")
[ "$smaller" = "$geometry" ] || fail "96 DPI: made smaller to $smaller from $geometry"

# 144 DPI, Wine's LogPixels; read when the prefix's server starts.
"$wine_run" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
wineserver -w
run dpi144 --
expect_code dpi144 0
expect_line dpi144 'engine: monitor dpi 144'
expect_line dpi144 'engine: view 2101x1306'
geometry=$(sed -n 's/^engine: first frame: window at \(.*\), visible$/\1/p' "$work/dpi144.err")
[[ "$geometry" == "(60, 45) size "*", client 2101x1306" ]] || fail "144 DPI: window $geometry"
smaller=$(sed -n 's/^engine: made smaller: window at \(.*\), visible$/\1/p' "$work/dpi144.err")
[ "$smaller" = "$geometry" ] || fail "144 DPI: made smaller to $smaller from $geometry"
# A larger client area from the variable; the smallest window is still the default one.
run dpi144-large SERVO_DIAGNOSTIC_WINDOW=1600x900 --
large=$(sed -n 's/^engine: first frame: window at \(.*\), visible$/\1/p' "$work/dpi144-large.err")
[[ "$large" == "(60, 45) size "*", client 2401x1351" ]] || fail "144 DPI, 1600x900: window $large"
smaller=$(sed -n 's/^engine: made smaller: window at \(.*\), visible$/\1/p' "$work/dpi144-large.err")
[ "$smaller" = "$geometry" ] || fail "144 DPI, 1600x900: made smaller to $smaller, not $geometry"
"$wine_run" reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f >/dev/null 2>&1 || true

if [ "$failures" -ne 0 ]; then
  for f in "$work"/*.err; do echo "--- $(basename "$f")"; cat "$f"; done >&2
  exit 1
fi
echo "wine host: diagnostic table, project, engine failures, 96 and 144 DPI windows, exit codes"
