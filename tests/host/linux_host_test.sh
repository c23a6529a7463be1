#!/usr/bin/env bash
# The Linux host program on the offscreen platform, from the bundle folder and from another one: it
# writes the diagnostic lines, starts the engine and keeps running with the shell up; without its own
# data/app.so it ends with 1 and the line. Usage: linux_host_test.sh BUNDLE_DIR
set -euo pipefail
bundle=$(realpath "$1")
work=$(mktemp -d /tmp/corvantis-linux-host-XXXXXX)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work

fail() {
  echo "FAILED: $*" >&2
  cat "$work/err.log" >&2
  exit 1
}
diagnostics() { grep '^SERVO_DIAGNOSTIC' "$work/err.log" || true; }

# Started from the bundle folder, as the launcher starts it. It runs until its window is closed, which
# nothing does here: still running after 5 s means the engine and the application came up.
status=0
(cd "$bundle" && SERVO_DIAGNOSTIC_WINDOW=1600x900 SERVO_DIAGNOSTIC_UI_THREAD=separate \
  SERVO_DIAGNOSTIC_RENDERER=kestrane0123456789 timeout 5 ./Corvantis --port /dev/null) 2>"$work/err.log" || status=$?
[ "$status" -eq 124 ] || fail "the host ended with $status while its window was open"
expected="SERVO_DIAGNOSTIC invalid renderer ignored
SERVO_DIAGNOSTIC renderer=skia
SERVO_DIAGNOSTIC ui_thread=separate
SERVO_DIAGNOSTIC client_size=1600x900"
[ "$(diagnostics)" = "$expected" ] || fail "diagnostic lines differ"
! grep -q -e '^engine:' -e 'Failed to create view controller.' "$work/err.log" || fail "the engine did not start"

# A copy in a folder whose name has a space and Chinese characters, started by its path from another
# folder, as a user runs it: it finds its files beside itself.
copy="$work/舵机 工具"
cp -r "$bundle" "$copy"
status=0
(cd / && timeout 5 "$copy/Corvantis") 2>"$work/err.log" || status=$?
[ "$status" -eq 124 ] || fail "started from another folder, the host ended with $status"
! grep -q -e '^engine:' -e 'Failed to create view controller.' "$work/err.log" || fail "the engine did not start"

# The copy without the application library, started from the intact bundle's folder: the library of the
# working folder is not taken for its own.
rm "$copy/data/app.so"
status=0
(cd "$bundle" && SERVO_DIAGNOSTIC_WINDOW=1600X900 timeout 20 "$copy/Corvantis") 2>"$work/err.log" || status=$?
[ "$status" -eq 1 ] || fail "without app.so the host ended with $status, not 1"
expected="SERVO_DIAGNOSTIC renderer=skia
SERVO_DIAGNOSTIC invalid window size ignored
SERVO_DIAGNOSTIC client_size=1400x870"
[ "$(diagnostics)" = "$expected" ] || fail "diagnostic lines differ"
grep -qx 'Failed to create view controller.' "$work/err.log" || fail "no line for the view controller"
grep -qF "engine: cannot load $copy/data/app.so" "$work/err.log" || fail "the engine did not name the library"
echo "linux host: runs from its bundle and from another folder; exit 1 and the line without app.so"
