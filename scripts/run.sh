#!/usr/bin/env bash
# Sets up the machine, builds the default build and starts what exists of the tool. Until the user
# interface is written, that is the bridge driven from the command line (tools/bridge_probe): with no
# arguments it prints its usage; e.g. scripts/run.sh --port /dev/ttyUSB0 --session
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
if [ $# -eq 0 ]; then
  echo "The user interface is not written yet; the bridge runs from the command line:"
  build/default/tools/bridge_probe/bridge_probe || true
  exit 0
fi
exec build/default/tools/bridge_probe/bridge_probe "$@"
