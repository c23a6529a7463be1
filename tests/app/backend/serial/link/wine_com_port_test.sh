#!/usr/bin/env bash
# Runs the Win32 COM port test under Wine against a socat pseudo-terminal pair registered as COM42 and
# COM43, and leaves nothing running. Usage: wine_com_port_test.sh TEST_EXE PREFIX WINE_RUN
#
# The ports go into Wine's port table (HKLM\Software\Wine\Ports); when the prefix's wineserver starts,
# Wine's mount manager turns each entry into the dosdevices link and the SERIALCOMM registry entry that
# QueryDosDeviceW lists. A dosdevices link alone would open but not list. Because the table is read only
# at server start, the test has a prefix of its own instead of the one other tests keep running.
set -euo pipefail
exe=$1
prefix=$(realpath -m "$2")
wine_run=$3

work=$(mktemp -d /tmp/corvantis-com-XXXXXX)
socat_pid=
cleanup() {
  # The server first: Wine opens the ports without O_NOCTTY, so a pty hung up under a running server
  # sends it SIGHUP. It ends a few seconds after its last process; end it (this test's own prefix only)
  # if a Windows process hangs on.
  if [ -f "$prefix/system.reg" ]; then
    WINEPREFIX=$prefix timeout 60 wineserver -w >/dev/null 2>&1 || WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
  fi
  if [ -n "$socat_pid" ]; then
    kill "$socat_pid" 2>/dev/null || true
    wait "$socat_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

socat -d -d "pty,raw,echo=0,link=$work/a" "pty,raw,echo=0,link=$work/b" 2>"$work/socat.log" &
socat_pid=$!
for _ in $(seq 100); do
  grep -q "starting data transfer loop" "$work/socat.log" && break
  kill -0 "$socat_pid" 2>/dev/null || { cat "$work/socat.log" >&2; exit 1; }
  sleep 0.1
done
grep -q "starting data transfer loop" "$work/socat.log" || { echo "socat did not start" >&2; exit 1; }

export WINEPREFIX=$prefix
"$wine_run" reg add 'HKLM\Software\Wine\Ports' /v COM42 /d "$work/a" /f >/dev/null
"$wine_run" reg add 'HKLM\Software\Wine\Ports' /v COM43 /d "$work/b" /f >/dev/null
wineserver -w  # the next server start reads the new table

status=0
CORVANTIS_TEST_COM_A=COM42 CORVANTIS_TEST_COM_B=COM43 "$wine_run" "$exe" --gtest_brief=1 || status=$?

# The entries point into this run's temporary folder: take them out again.
"$wine_run" reg delete 'HKLM\Software\Wine\Ports' /v COM42 /f >/dev/null 2>&1 || true
"$wine_run" reg delete 'HKLM\Software\Wine\Ports' /v COM43 /f >/dev/null 2>&1 || true
exit $status
