#!/usr/bin/env bash
# Sets up the machine, builds the default build with its bundle folder and the launcher that carries it,
# and starts the tool through the launcher: it unpacks the bundle once per version under
# ${XDG_DATA_HOME:-~/.local/share}/Velmorak/Corvantis/versions and starts the host program from there.
# Arguments go to the application. (The bridge alone runs from the command line as
# build/default/tools/bridge_probe/bridge_probe; the host alone from build/default/bundle.)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target Wickstart
exec build/default/launcher/Corvantis "$@"
