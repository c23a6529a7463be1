#!/usr/bin/env bash
# Runs a cross-built Windows program under Wine in the build's own prefix (CMake's test emulator).
# CORVANTIS_WINE_DLLS: Linux folders (separated by ":") where the program's DLLs are, for Wine's search path.
set -euo pipefail
default_prefix=$HOME/.cache/corvantis/wineprefix
: "${WINEPREFIX:=${CORVANTIS_WINEPREFIX:-$default_prefix}}"
# CORVANTIS_WINEDEBUG: Wine's own messages to show (none by default; err+module names a missing DLL).
export WINEPREFIX WINEDEBUG=${CORVANTIS_WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
# Wine keeps the Linux QT_* variables from Windows programs and gives them its WINEQT_* ones as QT_*.
for name in $(compgen -e); do
  case $name in QT_*) export "WINE$name=${!name}" ;; esac
done
if [ -n "${CORVANTIS_WINE_DLLS:-}" ]; then
  IFS=: read -r -a folders <<<"$CORVANTIS_WINE_DLLS"
  WINEPATH=$(printf 'Z:%s;' "${folders[@]}")
  WINEPATH=${WINEPATH%;}
  export WINEPATH=${WINEPATH//\//\\}
fi
# Set up once, by one of the programs that start together on a fresh prefix (the stamp's number goes up
# when the set-up changes, so older prefixes are set up again).
# - A crash ends the program at once, with the exception's code as its status: there is no debugger to
#   start. Wine's own debugger prints a backtrace, but then ends the program with status 0 or keeps it
#   waiting (a crash dialog, or a stall on a busy machine); the line "wine: Unhandled ..." stays.
# - The tests' own prefix, which has no display, gets Wine's null graphics driver so they can make
#   (invisible) windows, as the engine does for its view whatever Qt platform draws it. Tests that need
#   a screen bring their own prefix.
mkdir -p "$(dirname "$WINEPREFIX")"
stamp=$WINEPREFIX/.corvantis-prefix-2
{
  flock 9
  if [ ! -f "$stamp" ]; then
    mkdir -p "$WINEPREFIX"
    [ -f "$WINEPREFIX/system.reg" ] || wineboot --init >/dev/null 2>&1 || true
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger \
      /d corvantis-no-debugger /f >/dev/null 2>&1
    if [ "$WINEPREFIX" = "$default_prefix" ]; then
      wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
    fi
    wineserver -w || true
    touch "$stamp"
  fi
} 9>"$WINEPREFIX.lock"
# The program that starts a Wine session also starts its server and services (services.exe,
# explorer.exe, ...), and they inherit its standard output and error. A caller that reads those to the
# end, as ctest does, would then wait until the session's last program ends, minutes later on a busy test
# run. So when a caller reads a pipe, the program writes into files, which tail passes on until the
# program has ended. Into files or the terminal it writes itself: programs it starts (the launcher's host)
# go on writing there after it has ended.
if [ ! -p /dev/stdout ] && [ ! -p /dev/stderr ]; then
  exec wine "$@"
fi
out=$(mktemp) err=$(mktemp)
# Wine's server ends a program by force (SIGKILL, status 137) when its exit has not finished a second
# after it began, which a busy machine can make it miss. A test program writes its own report before it
# exits; its verdict decides then.
report=
case " $* " in
  *" --gtest_output"*) ;;
  *" --gtest_"*) report=$(mktemp --suffix=.xml); set -- "$@" "--gtest_output=xml:Z:${report//\//\\}" ;;
esac
trap 'rm -f "$out" "$err" ${report:+"$report"}' EXIT
program=
trap 'kill "$program" 2>/dev/null' TERM INT HUP
exec 3<&0
wine "$@" <&3 >"$out" 2>"$err" 3<&- &
program=$!
exec 3<&-
tail --pid="$program" -f -n +1 "$out" &
copy_out=$!
tail --pid="$program" -f -n +1 "$err" >&2 &
copy_err=$!
status=0
wait "$program" || status=$?
# A signal ends wait early: wait for the program itself before reporting.
while kill -0 "$program" 2>/dev/null; do wait "$program" || status=$?; done
wait "$copy_out" "$copy_err" || true
if [ "$status" -eq 137 ] && [ -n "$report" ] &&
   grep -Eq '<testsuites tests="[1-9][0-9]*" failures="0" disabled="[0-9]+" errors="0"' "$report"; then
  echo "wine-run: Wine ended the program by force while it exited; its report says every test passed" >&2
  status=0
fi
exit "$status"
