# Sourced by the host's Wine test scripts once they have set $prefix and $work: the test's own prefix
# (its server ended at exit), the work folder removed at exit, and fail(), which counts in $failures.
export WINEPREFIX=$prefix
unset SERVO_DIAGNOSTIC_RENDERER SERVO_DIAGNOSTIC_UI_THREAD SERVO_DIAGNOSTIC_WINDOW
cleanup() {
  [ -f "$prefix/system.reg" ] && { timeout 60 wineserver -k >/dev/null 2>&1 || true; }
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
# at_dpi DPI: the prefix's screen at DPI (Wine's LogPixels, read when the prefix's server starts).
at_dpi() {
  "$wine_run" cmd /c exit >/dev/null 2>&1 || true
  "$wine_run" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
  wineserver -w
}
# run_beside_bundle TEST_EXE [ARGUMENT...]: a test program from a copy of the bundle ($work/program),
# where the host finds the engine and the application as the installed program does; its exit code.
run_beside_bundle() {
  local test_exe=$1
  shift
  [ -d "$work/program" ] || cp -r "$bundle" "$work/program"
  cp "$test_exe" "$work/program/"
  local status=0
  (cd "$work/program" && timeout 300 "$wine_run" "$(basename "$test_exe")" --gtest_brief=0 "$@") || status=$?
  return "$status"
}
