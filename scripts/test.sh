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
# The mingw build needs Qt for Windows: built once per machine, then found in its cache.
mingw_options=()
case " $presets " in
  *" mingw "*)
    scripts/setup.sh --qt-mingw
    mingw_options=(-DCORVANTIS_QT_MINGW_PREFIX="$(scripts/qt-mingw.sh --find)")
    ;;
  *) scripts/setup.sh ;;
esac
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
