#!/usr/bin/env bash
# Sets up the machine, then builds and runs the tests of every build that fits in CI's time: default,
# AddressSanitizer + UndefinedBehaviorSanitizer, the mingw build under Wine (with Qt for Windows, built
# first when it is not in its cache), ThreadSanitizer (threaded tests) and the libFuzzer targets for a
# bounded time (clang); then the application window under Xvfb.
#
# One rule on every machine: the default build always runs; each later build, in order of value, starts
# only when its expected time fits what is left of the budget. Its expected time is a share of the
# default build's time in this same run, so a slow or busy machine expects more of every build. A build
# that does not fit is left out, and later, smaller ones may still run. The first and the last lines say
# which builds ran and which were left out, and why.
#   CORVANTIS_PRESETS="default tsan"   these builds, in this order, whatever the time
#   CORVANTIS_CI_MINUTES=80            the budget (CI stops a run at 90 minutes)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# Compiler-cache hits across clones in other folders (CI builds a fresh clone every time), also for the
# units built with a precompiled header.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=pch_defines,time_macros
budget=$(( ${CORVANTIS_CI_MINUTES:-80} * 60 ))
start=$SECONDS

# What a build needs, in per cent of the default build's time (configure, build and tests) in the same
# run, with a margin over what was measured: asan 104-120 % (2 cores, nothing cached), 177 % where the
# default build's units were cached and asan's not (8 cores); mingw with its Wine tests 162 %; tsan
# 10-22 %; fuzz 4-12 %; building Qt for Windows about 325 % more (8 busy cores, against a default build
# from nothing). asan's share stays below its cached-machine worst: there the overrun is a few minutes,
# and on a small machine a larger share would leave asan out where it fits.
declare -A share_of_default=([asan]=150 [mingw]=200 [tsan]=25 [fuzz]=20)
qt_share=350

if [ -n "${CORVANTIS_PRESETS:-}" ]; then
  read -r -a planned <<<"$CORVANTIS_PRESETS"
  if_room=()
  why="chosen by CORVANTIS_PRESETS"
else
  planned=(default)
  if_room=(asan mingw tsan fuzz)
  why="$jobs cores"
fi
qt_cached=0
scripts/qt-mingw.sh --find >/dev/null 2>&1 && qt_cached=1
qt_state="Qt for Windows cached"
[ "$qt_cached" -eq 1 ] || qt_state="Qt for Windows to be built for mingw"
echo "=== builds: ${planned[*]}${if_room:+; then each that fits: ${if_room[*]}} ($why; $qt_state; budget $((budget / 60)) min) ==="

ran=() left_out=()
trap 'status=$?; [ $status -eq 0 ] || echo "=== failed after: ${ran[*]:-no build}; $((SECONDS - start)) s ==="' EXIT
scripts/setup.sh

default_seconds=""
run_preset() {
  local preset=$1 began=$SECONDS options=()
  echo "=== $preset ==="
  if [ "$preset" = mingw ]; then
    # Built once per machine, then found in its cache; its time is part of this build's.
    scripts/setup.sh --qt-mingw
    options=(-DCORVANTIS_QT_MINGW_PREFIX="$(scripts/qt-mingw.sh --find)")
  fi
  cmake --preset "$preset" "${options[@]}" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
  ran+=("$preset ($((SECONDS - began)) s)")
  [ "$preset" != default ] || default_seconds=$((SECONDS - began))
}
summary() {
  echo "=== ran: ${ran[*]:-none}${left_out:+; left out: ${left_out[*]}}; $((SECONDS - start)) s in all ==="
}

for preset in "${planned[@]}"; do run_preset "$preset"; done
for preset in "${if_room[@]}"; do
  spent=$((SECONDS - start))
  share=${share_of_default[$preset]}
  [ "$preset" != mingw ] || [ "$qt_cached" -eq 1 ] || share=$((share + qt_share))
  need=$((default_seconds * share / 100))
  if [ $((spent + need)) -le "$budget" ]; then
    run_preset "$preset"
  else
    left=$((budget > spent ? (budget - spent) / 60 : 0))
    left_out+=("$preset (needs about $((need / 60)) min, $left min left)")
  fi
done
# The real window under Xvfb, with a screenshot (after the default build it needs).
case " ${planned[*]} " in
  *" default "*) scripts/window-smoke.sh build/default/window.png ;;
esac
summary
