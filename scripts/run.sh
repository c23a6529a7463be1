#!/usr/bin/env bash
# Sets up the machine, builds the default build with its bundle folder and starts the host program from
# that folder (its working directory, as the launcher starts it). Arguments go to the application.
# (The bridge alone runs from the command line as build/default/tools/bridge_probe/bridge_probe.)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target corvantis_bundle
cd build/default/bundle
exec ./Corvantis "$@"
