#!/usr/bin/env bash
# Sets up the machine, then builds and runs the tests of every build the machine can finish in CI's time:
# default, AddressSanitizer + UndefinedBehaviorSanitizer, ThreadSanitizer (threaded tests), the libFuzzer
# targets for a bounded time (clang) and the mingw build under Wine; then the application window under Xvfb.
#
# With 6 or more cores every build runs. With fewer, the default and the sanitizer builds run; the mingw
# build only when Qt for Windows is already in its cache (scripts/setup.sh --qt-mingw builds it once);
# the ThreadSanitizer and fuzz builds only when the time spent so far leaves room for them in the budget.
# The first and the last lines say which builds ran and which were left out, and why.
#   CORVANTIS_PRESETS="default tsan"   these builds, in this order, whatever the machine
#   CORVANTIS_CI_MINUTES=80            the budget the small-machine run keeps to
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# Compiler-cache hits across clones in other folders (CI builds a fresh clone every time), also for the
# units built with a precompiled header.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=pch_defines,time_macros
budget=$(( ${CORVANTIS_CI_MINUTES:-80} * 60 ))
start=$SECONDS

# A build that waits for room needs about this share of the default build's time (measured in this
# run): cold, tsan took 65 s and fuzz 57 s where the default build took 748 s; twice that, for margin.
declare -A share_of_default=([tsan]=20 [fuzz]=20)

planned=() left_out=() if_room=()
if [ -n "${CORVANTIS_PRESETS:-}" ]; then
  read -r -a planned <<<"$CORVANTIS_PRESETS"
  why="chosen by CORVANTIS_PRESETS"
elif [ "$jobs" -ge 6 ]; then
  planned=(default asan tsan fuzz mingw)
  why="$jobs cores: every build"
else
  planned=(default asan)
  why="$jobs cores: the default and the sanitizer builds first"
  if scripts/qt-mingw.sh --find >/dev/null 2>&1; then
    planned+=(mingw)
  else
    left_out+=("mingw (no Qt for Windows in its cache: scripts/setup.sh --qt-mingw builds it once)")
  fi
  if_room=(tsan fuzz)
fi
echo "=== builds: ${planned[*]}${if_room:+; if time allows: ${if_room[*]}}${left_out:+; left out: ${left_out[*]}} ($why; budget $((budget / 60)) min) ==="

ran=()
trap 'status=$?; [ $status -eq 0 ] || echo "=== failed after: ${ran[*]:-no build}; $((SECONDS - start)) s ==="' EXIT

# The mingw build needs Qt for Windows: built once per machine, then found in its cache.
mingw_options=()
case " ${planned[*]} " in
  *" mingw "*)
    scripts/setup.sh --qt-mingw
    mingw_options=(-DCORVANTIS_QT_MINGW_PREFIX="$(scripts/qt-mingw.sh --find)")
    ;;
  *) scripts/setup.sh ;;
esac

default_seconds=""
run_preset() {
  local preset=$1 began=$SECONDS options=()
  echo "=== $preset ==="
  [ "$preset" != mingw ] || options=("${mingw_options[@]}")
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
  # Without a default build to scale from, assume the worst: nothing more fits.
  need=$(( ${default_seconds:-$budget} * ${share_of_default[$preset]} / 100 ))
  if [ $((spent + need)) -le "$budget" ]; then
    run_preset "$preset"
  else
    left_out+=("$preset (needs about $((need / 60)) min, $(((budget - spent) / 60)) min left)")
  fi
done
# The real window under Xvfb, with a screenshot (after the default build it needs).
case " ${planned[*]} " in
  *" default "*) scripts/window-smoke.sh build/default/window.png ;;
esac
summary
