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
