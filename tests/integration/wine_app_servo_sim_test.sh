#!/usr/bin/env bash
# ui_snapshot.exe --port under Wine against tools/servo_sim, over a COM port that Wine maps to one end of
# a socat pseudo-terminal pair: the window picks the port in the connection panel, connects and scans
# as a user would, and its widget dump shows the simulator's three servos with their ids and positions.
# With a SCREENSHOT folder it runs with the windows platform (under xvfb-run) and keeps live.png there.
# Leaves nothing running. Usage: wine_app_servo_sim_test.sh UI_SNAPSHOT_EXE PREFIX WINE_RUN SOURCE_DIR [SCREENSHOT]
#
# As in the COM port test, the port goes into Wine's port table in a prefix of this test's own, read
# when that prefix's wineserver starts.
set -euo pipefail
tool=$1
prefix=$(realpath -m "$2")
wine_run=$3
source_dir=$4
shots=${5:-}
port=COM45

work=$(mktemp -d /tmp/corvantis-wine-app-XXXXXX)
socat_pid=
sim_pid=
cleanup() {
  # The server before the pair: a pty hung up under a running server sends it SIGHUP.
  if [ -f "$prefix/system.reg" ]; then
    WINEPREFIX=$prefix "$wine_run" reg delete 'HKLM\Software\Wine\Ports' /v $port /f >/dev/null 2>&1 || true
    WINEPREFIX=$prefix timeout 60 wineserver -w >/dev/null 2>&1 || WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
  fi
  for pid in $sim_pid $socat_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  [ -f "$work/tool.log" ] && tr -d '\r' <"$work/tool.log" >&2
  exit 1
}
wait_for_line() {  # FILE TEXT PID
  for _ in $(seq 100); do
    grep -q "$2" "$1" && return 0
    kill -0 "$3" 2>/dev/null || { cat "$1" >&2; return 1; }
    sleep 0.1
  done
  grep -q "$2" "$1"
}

socat -d -d "pty,raw,echo=0,link=$work/a" "pty,raw,echo=0,link=$work/b" 2>"$work/socat.log" &
socat_pid=$!
wait_for_line "$work/socat.log" "starting data transfer loop" $socat_pid || fail "socat did not start"
python3 -u "$source_dir/tools/servo_sim/servo_sim.py" --port "$work/b" --ids 1,5,17 --position 1=1000 \
  --position 5=2048 --position 17=3000 >"$work/sim.log" 2>&1 &
sim_pid=$!
wait_for_line "$work/sim.log" "ready" $sim_pid || fail "servo_sim did not start"

export WINEPREFIX=$prefix
"$wine_run" reg add 'HKLM\Software\Wine\Ports' /v $port /d "$work/a" /f >/dev/null
wineserver -w  # the next server start reads the new table

platform=offscreen
[ -z "$shots" ] || platform=windows
status=0
QT_QPA_PLATFORM=$platform "$wine_run" "$tool" --port $port --locale en-US --out "$(winepath -w "$work/out")" \
  >"$work/tool.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "ui_snapshot.exe --port $port exited with $status"
[ -z "$shots" ] || cp "$work/out/live.png" "$shots/live.png"

python3 - "$work/out/live.json" "$port" <<'EOF_CHECK' || fail "the dump does not show the simulator's servos"
import json, sys
dump = json.load(open(sys.argv[1], encoding="utf-8"))
port = sys.argv[2]
problems = [s for s in dump["steps"] if not s["reached"]]
visible = lambda name: [w for w in dump["widgets"] if w["class"] == name and w["visible"]]
cards = visible("corvantis::views::ServoCard")
for (servo, position), card in zip([(1, 1000), (5, 2048), (17, 3000)], cards):
    text = card["text"]
    if not (text.startswith("Servo ID: %d | " % servo) and " | ID: %d | " % servo in text
            and " | Position: %d | " % position in text):
        problems.append(text)
if len(cards) != 3:
    problems.append("%d cards" % len(cards))
link = visible("corvantis::views::ConnectionStatusRow")
if [w["text"] for w in link] != ["Connected (%s)" % port]:
    problems.append(link)
print("steps", json.dumps(dump["steps"]))
for p in problems:
    print("problem:", p)
sys.exit(1 if problems else 0)
EOF_CHECK
echo "wine app: ui_snapshot.exe chose $port, connected, scanned and shows servos 1, 5 and 17"
