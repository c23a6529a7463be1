#!/usr/bin/env bash
# The Windows bridge_probe.exe under Wine against tools/servo_sim, over a COM port that Wine maps to one
# end of a socat pseudo-terminal pair: list the ports, connect, scan, poll 5 s at 500 Hz, load a signed
# file and upgrade one servo; the simulator's flash must then hold the file's data. The probe runs from a
# folder of its own with firmware_keys.json beside it, so the keys are found through the program's own
# path. Leaves nothing running. Usage: wine_bridge_probe_test.sh PROBE_EXE PREFIX WINE_RUN SOURCE_DIR
#
# As in the COM port test, the port goes into Wine's port table in a prefix of this test's own, read
# when that prefix's wineserver starts.
set -euo pipefail
probe=$1
prefix=$(realpath -m "$2")
wine_run=$3
source_dir=$4
fixtures=$source_dir/tests/integration/fixtures/upgrade
port=COM44

work=$(mktemp -d /tmp/corvantis-wine-probe-XXXXXX)
socat_pid=
sim_pid=
stop_sim() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=
  fi
}
cleanup() {
  # The server before the pair: a pty hung up under a running server sends it SIGHUP.
  if [ -f "$prefix/system.reg" ]; then
    WINEPREFIX=$prefix "$wine_run" reg delete 'HKLM\Software\Wine\Ports' /v $port /f >/dev/null 2>&1 || true
    WINEPREFIX=$prefix timeout 60 wineserver -w >/dev/null 2>&1 || WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
  fi
  stop_sim
  if [ -n "$socat_pid" ]; then
    kill "$socat_pid" 2>/dev/null || true
    wait "$socat_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  [ -f "$work/probe.log" ] && cat "$work/probe.log" >&2
  exit 1
}

socat -d -d "pty,raw,echo=0,link=$work/a" "pty,raw,echo=0,link=$work/b" 2>"$work/socat.log" &
socat_pid=$!
for _ in $(seq 100); do
  grep -q "starting data transfer loop" "$work/socat.log" && break
  kill -0 "$socat_pid" 2>/dev/null || { cat "$work/socat.log" >&2; exit 1; }
  sleep 0.1
done
grep -q "starting data transfer loop" "$work/socat.log" || fail "socat did not start"

python3 -u "$source_dir/tools/servo_sim/servo_sim.py" --port "$work/b" --ids 1,5,17 --iap-hardware-id 0x0203 \
  --iap-image "$work/image.bin" >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  grep -q "ready" "$work/sim.log" && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.log" >&2; exit 1; }
  sleep 0.1
done
grep -q "ready" "$work/sim.log" || fail "servo_sim did not start"

export WINEPREFIX=$prefix
"$wine_run" reg add 'HKLM\Software\Wine\Ports' /v $port /d "$work/a" /f >/dev/null
wineserver -w  # the next server start reads the new table

mkdir "$work/program"
cp "$probe" "$work/program/bridge_probe.exe"
cp "$fixtures/firmware_keys.json" "$work/program/"
file=$(winepath -w "$fixtures/upgrade_64k.sfw" 2>/dev/null)

status=0
"$wine_run" "$work/program/bridge_probe.exe" --port $port --session --poll-hz 500 --poll-s 5 --load "$file" \
  --upgrade "$file" --servo 1 --timeout-s 480 >"$work/probe.log" 2>&1 || status=$?
tr -d '\r' <"$work/probe.log" >"$work/out.log"
cat "$work/out.log"
stop_sim  # writes the flashed image on exit

[ "$status" -eq 0 ] || fail "bridge_probe.exe exited with $status"
expect() { grep -qF -- "$1" "$work/out.log" || fail "no line with: $1"; }
grep -F "ServoEventKind.ports(" "$work/out.log" | grep -qF "$port" || fail "the port list does not name $port"
expect "connected(portName: $port, baudRate: 1000000)"
expect "scanComplete(success: true, servos: [1, 5, 17], count: 3)"
expect "realtimeStarted(servoId: 1, frequencyHz: 500)"
expect "realtimeStopped(servoId: 1)"
expect "operationComplete(operation: loadFirmware)"
expect "firmwareFinished(success: true, error: null)"
expect "disconnected()"
if grep -qF "failed:" "$work/out.log"; then fail "a step failed"; fi
# Polled for about 5 s at 500 Hz without an error. Under Wine a read that gets its reply still lasts its
# whole time-out (Wine ends a read under the link's time-outs only at a full buffer or at the time-out;
# Windows ends it at the first byte), so every transaction takes the bridge's 30 ms reply deadline: about
# 30 samples a second here, and the upgrade waits out 3 s for each chunk's answer (about 200 s for the
# 64 KiB file). The checks only show that polling ran and that most polls were answered: on a busy
# machine a reply can miss its deadline (a time-out error, not a fault of ours); the probe prints the rate
# and times.
samples=$(sed -n 's/^polled \([0-9]*\) samples.*/\1/p' "$work/out.log")
errors=$(sed -n 's/^polled .* \([0-9]*\) errors;.*/\1/p' "$work/out.log")
[ -n "$samples" ] && [ "$samples" -ge 20 ] || fail "polled ${samples:-no} samples, fewer than 20"
[ -n "$errors" ] && [ "$errors" -lt "$samples" ] || fail "polling had ${errors:-unknown} errors for $samples samples"
grep -q "^polled .* 50 position writes, 0 failed" "$work/out.log" || fail "position writes failed"
cmp "$work/image.bin" "$fixtures/upgrade_64k.data" || fail "the flashed image differs from the file's data"
echo "flashed image equals the file's data"
