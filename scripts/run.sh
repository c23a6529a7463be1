#!/usr/bin/env bash
# Sets up the machine, builds the default build and starts the application window. Arguments go to the
# application. (The bridge alone runs from the command line as build/default/tools/bridge_probe/bridge_probe.)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
exec build/default/app/corvantis "$@"
