#!/usr/bin/env bash
# Opens the application window (the host program from the bundle folder, started here directly: the
# launcher that scripts/run.sh goes through exits once it has started the host) on a
# virtual X display, takes a screenshot of the screen and probes the sidebar (above the connection panel)
# and page colours (no golden image: fonts differ between machines). With no window manager the window
# sits where the host puts it, at (40, 30).
#   scripts/window-smoke.sh [SCREENSHOT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
shot=${1:-build/default/window.png}
# Debian's ImageMagick: another `convert` may come first on PATH.
im=/usr/bin
[ -x "$im/import" ] && [ -x "$im/convert" ] || { echo "window-smoke: ImageMagick is missing" >&2; exit 1; }
mkdir -p "$(dirname "$shot")"
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target corvantis_bundle >/dev/null
export shot im
xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  (cd build/default/bundle && exec ./Corvantis) >/tmp/corvantis-window.log 2>&1 &
  app=$!
  trap "kill $app 2>/dev/null || true" EXIT
  probe() { "$im/convert" "$shot" -format "%[pixel:p{$1,$2}]" info: 2>/dev/null || true; }
  # Give it up to two minutes to map its window.
  for _ in $(seq 1 240); do
    if timeout 10 "$im/import" -window root "$shot" 2>/dev/null; then
      sidebar=$(probe 85 400) page=$(probe 700 600)
      if [ "$sidebar" = "srgb(52,54,69)" ] && [ "$page" = "srgb(30,31,49)" ]; then
        echo "window-smoke: window up, screenshot in $shot"
        exit 0
      fi
    fi
    kill -0 $app 2>/dev/null || { echo "window-smoke: the application ended" >&2; cat /tmp/corvantis-window.log >&2; exit 1; }
    sleep 0.5
  done
  echo "window-smoke: no window with the sidebar (${sidebar:-none}) and page (${page:-none}) colours" >&2
  exit 1
'
