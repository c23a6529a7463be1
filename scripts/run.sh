#!/usr/bin/env bash
# Sets up the machine, builds the default build and starts the tool.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
echo "Built. No program to start yet: the user interface and the host program are not written yet."
