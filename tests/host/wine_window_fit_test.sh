#!/usr/bin/env bash
# At 144 DPI on a 1920 x 1080 screen, where the design size (2100 x 1305 client pixels) does not fit:
# the host's window test (test_host_window.exe) from a copy of the bundle, then Corvantis.exe itself,
# whose window must lie inside the screen with the sidebar and page drawn; its picture is kept. A
# prefix of its own, ended at the end.
# Usage: wine_window_fit_test.sh BUNDLE_DIR TEST_EXE PREFIX WINE_RUN [SCREENSHOT] (under xvfb-run)
set -euo pipefail
bundle=$(realpath "$1")
test_exe=$(realpath "$2")
prefix=$(realpath -m "$3")
wine_run=$4
shot=${5:-}
im=/usr/bin  # Debian's ImageMagick: another `convert` may come first on PATH

work=$(mktemp -d /tmp/corvantis-wine-fit-XXXXXX)
source "$(dirname "$0")/wine_test_common.sh"
unset QT_QPA_PLATFORM

at_dpi 144
status=0
run_beside_bundle "$test_exe" || status=$?
[ "$status" -eq 0 ] || fail "the window test ended with $status"
timeout 60 wineserver -k >/dev/null 2>&1 || true

# The program itself: its window inside the screen, the sidebar and the page drawn in it.
probe() { "$im/convert" "$work/screen.png" -format "%[pixel:p{$1,$2}]" info: 2>/dev/null || true; }
(cd "$work/program" && exec "$wine_run" Corvantis.exe) >/dev/null 2>"$work/host.log" &
host=$!
geometry= sidebar= page=
for _ in $(seq 1 360); do
  geometry=$(xwininfo -root -children 2>/dev/null | sed -n 's/.*"Corvantis": .* \([0-9]*x[0-9]*+-\{0,1\}[0-9]*+-\{0,1\}[0-9]*\) .*/\1/p' | head -n 1)
  if [ -n "$geometry" ] && timeout 10 "$im/import" -window root "$work/screen.png" 2>/dev/null; then
    sidebar=$(probe 100 500) page=$(probe 1200 700)
    [ "$sidebar" = "srgb(52,54,69)" ] && [ "$page" = "srgb(30,31,49)" ] && break
  fi
  sleep 0.5
done
[ "$sidebar" = "srgb(52,54,69)" ] && [ "$page" = "srgb(30,31,49)" ] ||
  fail "no window with the sidebar (${sidebar:-none}) and page (${page:-none}) colours; log:
$(tr -d '\r' <"$work/host.log")"
[ -z "$shot" ] || [ ! -f "$work/screen.png" ] || cp "$work/screen.png" "$shot"
echo "Corvantis.exe window: ${geometry:-none}"
if [[ "$geometry" =~ ^([0-9]+)x([0-9]+)\+(-?[0-9]+)\+(-?[0-9]+)$ ]]; then
  w=${BASH_REMATCH[1]} h=${BASH_REMATCH[2]} x=${BASH_REMATCH[3]} y=${BASH_REMATCH[4]}
  [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le 1920 ] && [ $((y + h)) -le 1080 ] ||
    fail "the window ${geometry} is not inside the 1920x1080 screen"
else
  fail "no window geometry"
fi
timeout 60 wineserver -k >/dev/null 2>&1 || true
wait $host 2>/dev/null || true

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "wine window fit: the window test passed; the program's window fits the screen"
