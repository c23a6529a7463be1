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
scripts/setup.sh
# The mingw build with the Qt parts is work in progress and opt-in: CORVANTIS_QT_MINGW=1 (setup.sh has
# built Qt for Windows then). Without it the mingw build has no Qt, also in a folder configured with it.
mingw_options=(-DCORVANTIS_QT_MINGW_PREFIX=)
if [ "${CORVANTIS_QT_MINGW:-}" = 1 ]; then
  mingw_options=(-DCORVANTIS_QT_MINGW_PREFIX="$(scripts/qt-mingw.sh --find)")
fi
for preset in $presets; do
  echo "=== $preset ==="
  options=()
  [ "$preset" != mingw ] || options=("${mingw_options[@]}")
  cmake --preset "$preset" "${options[@]}" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
# The real window under Xvfb, with a screenshot (after the default build it needs).
case " $presets " in
  *" default "*) scripts/window-smoke.sh build/default/window.png ;;
esac
