#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test in every build: default, AddressSanitizer +
# UndefinedBehaviorSanitizer, ThreadSanitizer (threaded tests), the libFuzzer targets for a bounded
# time (clang) and the mingw build under Wine; then the application window under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# Compiler-cache hits across clones in other folders (CI builds a fresh clone every time).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
presets=${CORVANTIS_PRESETS:-"default asan tsan fuzz mingw"}
# The mingw build needs Qt for Windows: built here once per machine, then found by its configure step.
case " $presets " in
  *" mingw "*) scripts/setup.sh mingw ;;
  *) scripts/setup.sh ;;
esac
for preset in $presets; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
# The real window under Xvfb, with a screenshot (after the default build it needs).
case " $presets " in
  *" default "*) scripts/window-smoke.sh build/default/window.png ;;
esac
