#!/usr/bin/env bash
# The Windows bundle under Wine with the windows platform, on a virtual X display: Corvantis.exe opens
# its window with the sidebar and page colours; without its engine DLL, data\app.so or a Qt DLL it ends
# with an error instead of hanging, and without the platform plug-in Qt's error box shows; the launcher
# unpacks the bundle into the local application data folder and starts the real host from there. A
# prefix of its own, ended at the end.
# Usage: wine_bundle_test.sh BUNDLE_DIR LAUNCHER_EXE PREFIX WINE_RUN [SCREENSHOT] (under xvfb-run)
set -euo pipefail
bundle=$(realpath "$1")
launcher=$(realpath "$2")
prefix=$(realpath -m "$3")
wine_run=$4
shot=${5:-}
im=/usr/bin  # Debian's ImageMagick: another `convert` may come first on PATH

work=$(mktemp -d /tmp/corvantis-wine-bundle-XXXXXX)
source "$(dirname "$0")/wine_test_common.sh"
unset QT_QPA_PLATFORM
probe() { "$im/convert" "$work/screen.png" -format "%[pixel:p{$1,$2}]" info: 2>/dev/null || true; }

# wait_for_window LOG: until the screen shows the sidebar and page colours where the window sits (at
# (40, 30) with no window manager), while the program that writes LOG runs. Liveness only: a slow start
# on a busy machine just takes longer.
wait_for_window() {
  local sidebar= page=
  for _ in $(seq 1 360); do
    if timeout 10 "$im/import" -window root "$work/screen.png" 2>/dev/null; then
      sidebar=$(probe 85 400) page=$(probe 700 600)
      [ "$sidebar" = "srgb(52,54,69)" ] && [ "$page" = "srgb(30,31,49)" ] && return 0
    fi
    sleep 0.5
  done
  fail "no window with the sidebar (${sidebar:-none}) and page (${page:-none}) colours; log:
$(tr -d '\r' <"$1")"
  return 1
}

# The first start of a prefix creates it; done once here, outside the timed waits below.
"$wine_run" cmd /c exit >/dev/null 2>&1 || true

# The host from the bundle folder, started there as the launcher does.
(cd "$bundle" && exec "$wine_run" Corvantis.exe) >/dev/null 2>"$work/host.log" &
host=$!
if wait_for_window "$work/host.log"; then
  [ -z "$shot" ] || cp "$work/screen.png" "$shot"
  kill -0 $host 2>/dev/null || fail "the host ended with its window up"
fi
grep -q '^SERVO_DIAGNOSTIC client_size=1400x870' "$work/host.log" || fail "the host wrote no size line"
timeout 60 wineserver -k >/dev/null 2>&1 || true
wait $host 2>/dev/null || true

# Bad input: a bundle that misses one part. The host ends, with its own line when the engine cannot
# make its view, with the loader's error when a DLL that the program imports is missing.
while IFS='|' read -r name part expected; do
  rm -rf "$work/broken" && cp -r "$bundle" "$work/broken"
  rm "$work/broken/$part"
  status=0
  (cd "$work/broken" && CORVANTIS_WINEDEBUG=err+module timeout 120 "$wine_run" Corvantis.exe) >/dev/null 2>"$work/$name.raw" || status=$?
  tr -d '\r' <"$work/$name.raw" >"$work/$name.log"
  [ "$status" -ne 124 ] || fail "$name: the host hung"
  [ "$status" -ne 0 ] || fail "$name: the host ended with 0"
  grep -qF -- "$expected" "$work/$name.log" || fail "$name: exit $status without \"$expected\"; log:
$(cat "$work/$name.log")"
  echo "$name: exit $status, \"$expected\""
done <<EOF_TABLE
no-app|data/app.so|Failed to create view controller.
no-engine|corvantis_engine.dll|corvantis_engine.dll
no-qt|Qt6Widgets.dll|Qt6Widgets.dll
EOF_TABLE

# Without its platform plug-in, Qt tells a Windows user in an error box of its own (then ends when it is
# closed): the box shows, the host's window does not.
rm -rf "$work/broken" && cp -r "$bundle" "$work/broken"
rm "$work/broken/platforms/qwindows.dll"
(cd "$work/broken" && exec "$wine_run" Corvantis.exe) >/dev/null 2>&1 &
host=$!
box=
for _ in $(seq 1 240); do
  # A top-level window of the program's name smaller than its own window: Qt's message box.
  box=$(xwininfo -root -children 2>/dev/null | grep -E '"Corvantis": .* [1-7][0-9]{2}x[0-9]{2,3}\+' || true)
  [ -z "$box" ] && kill -0 $host 2>/dev/null || break
  sleep 0.5
done
[ -n "$box" ] && echo "no-platform: Qt's error box" || fail "no-platform: no error box"
timeout 60 wineserver -k >/dev/null 2>&1 || true
wait $host 2>/dev/null || true

# The launcher: it unpacks into %LOCALAPPDATA%\Velmorak\Corvantis\versions\<digest> and starts the host
# there, which opens the same window.
local_data=$("$wine_run" cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')
versions=$(winepath -u "$local_data\\Velmorak\\Corvantis\\versions" 2>/dev/null)
rm -rf "$versions"
"$wine_run" "$launcher" >/dev/null 2>"$work/launched.log" || fail "the launcher ended with $?"
if wait_for_window "$work/launched.log"; then
  folder=$(find "$versions" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  [ -n "$folder" ] && [ -f "$folder/.payload_ready" ] || fail "no ready version folder under $versions"
  for part in Corvantis.exe corvantis_engine.dll corvantis_drop.dll data/app.so platforms/qwindows.dll \
      translations/qtbase_zh_CN.qm; do
    [ -f "$folder/$part" ] || fail "the version folder has no $part"
  done
fi
grep -q '^SERVO_DIAGNOSTIC client_size=1400x870' "$work/launched.log" || fail "the launched host wrote no size line"

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "wine bundle: window up, broken bundles end with an error, the launcher starts the host"
