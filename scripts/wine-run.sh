#!/usr/bin/env bash
# Runs a cross-built Windows program under Wine in the build's own prefix (CMake's test emulator).
# CORVANTIS_WINE_DLLS: Linux folders (separated by ":") where the program's DLLs are, for Wine's search path.
set -euo pipefail
: "${WINEPREFIX:=${CORVANTIS_WINEPREFIX:-$HOME/.cache/corvantis/wineprefix}}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ -n "${CORVANTIS_WINE_DLLS:-}" ]; then
  IFS=: read -r -a folders <<<"$CORVANTIS_WINE_DLLS"
  WINEPATH=$(printf 'Z:%s;' "${folders[@]}")
  WINEPATH=${WINEPATH%;}
  export WINEPATH=${WINEPATH//\//\\}
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot --init >/dev/null 2>&1 || true
  wineserver -w || true
fi
exec wine "$@"
