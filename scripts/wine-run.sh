#!/usr/bin/env bash
# Runs a cross-built Windows program under Wine in the build's own prefix (CMake's test emulator).
set -euo pipefail
: "${WINEPREFIX:=${CORVANTIS_WINEPREFIX:-$HOME/.cache/corvantis/wineprefix}}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot --init >/dev/null 2>&1 || true
  wineserver -w || true
fi
exec wine "$@"
