#!/usr/bin/env bash
# Builds Qt for Windows (x86_64-w64-mingw32) once per machine from the distribution's own qt6-base
# source package, the same Qt 6 the Linux build uses, and prints the folder it is installed in.
#
# The install folder is a cache outside the clone, named by a digest of everything that shapes the
# build (Qt version, configure options, the toolchain file); a stamp written last marks it complete.
# A folder without a matching stamp is half-built or stale and is rebuilt, never used.
#
#   scripts/qt-mingw.sh            build if needed; the last line of standard output is the prefix
#   scripts/qt-mingw.sh --find     print the prefix of a complete build, or fail (exit 1); never builds
#   CORVANTIS_QT_CACHE=DIR         cache root (default /var/cache/corvantis)
#   CORVANTIS_QT_WORK=DIR          work folder for the source and the build (default /var/tmp/corvantis-qt)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
start=$(date +%s)
say() { printf '[qt-mingw %4ds] %s\n' "$(( $(date +%s) - start ))" "$*" >&2; }
fail() { say "error: $*"; exit 1; }
[ $# -eq 0 ] || { [ $# -eq 1 ] && [ "$1" = --find ]; } || fail "usage: $0 [--find]"

qt_package=qt6-base
qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null) ||
  fail "qt6-base-dev is not installed (scripts/setup.sh installs it); its host tools drive the cross build"
toolchain="$top/cmake/mingw-w64.cmake"
jobs=$(nproc)

# Only the modules the project links (Core, Gui, Widgets, Test) and the two platform plug-ins it runs
# with (windows for the window, offscreen for tests). The tablet library is not in the source package;
# the windows plug-in of this Qt does not compile without OpenGL, so OpenGL stays on (desktop GL only).
options=(
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=ON
  -DQT_BUILD_EXAMPLES=OFF
  -DQT_BUILD_TESTS=OFF
  -DQT_BUILD_BENCHMARKS=OFF
  -DFEATURE_network=OFF
  -DFEATURE_sql=OFF
  -DFEATURE_dbus=OFF
  -DFEATURE_printsupport=OFF
  -DFEATURE_concurrent=OFF
  -DFEATURE_xml=OFF
  -DFEATURE_vulkan=OFF
  -DFEATURE_tabletevent=OFF
  -DFEATURE_opengl=ON
  -DFEATURE_dynamicgl=OFF
  -DFEATURE_testlib=ON
)
digest=$( { echo "$qt_package $qt_version"; printf '%s\n' "${options[@]}"; cat "$toolchain"; } |
          sha256sum | cut -c1-12)
cache_root=${CORVANTIS_QT_CACHE:-/var/cache/corvantis}
prefix="$cache_root/qt-${qt_version%%+*}-mingw-$digest"
stamp="$prefix/.corvantis-stamp"
stamp_text="$qt_package $qt_version $digest"

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$stamp_text" ] &&
   [ -f "$prefix/lib/cmake/Qt6/Qt6Config.cmake" ] && [ -f "$prefix/plugins/platforms/qwindows.dll" ]; then
  [ "${1:-}" = --find ] || say "reusing $prefix"
  echo "$prefix"
  exit 0
fi
[ "${1:-}" != --find ] || exit 1

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
for tool in dpkg-source cmake ninja x86_64-w64-mingw32-g++-posix; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done

work=${CORVANTIS_QT_WORK:-/var/tmp/corvantis-qt}/$digest
say "building Qt $qt_version for Windows into $prefix (work folder $work)"
$sudo mkdir -p "$cache_root" || fail "cannot create the cache folder $cache_root"
$sudo chown "$(id -u):$(id -g)" "$cache_root" 2>/dev/null || true
mkdir -p "$work" || fail "cannot create the work folder $work"
# A half-built install is never used: it is removed before anything is installed into it.
rm -rf "$prefix"

# The source: a deb-src list derived from the machine's own deb entries (same URIs, suites and
# components), used through apt's options only, so the machine's configuration stays as it is.
apt_dir="$work/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/sources.list.d"
: >"$apt_dir/sources.list"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  sed -e 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
done
if [ -f /etc/apt/sources.list ]; then
  sed -n -e 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$apt_dir/sources.list"
fi
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=")
src_root="$work/source"
src=$(find "$src_root" -maxdepth 1 -type d -name "${qt_package}-*" 2>/dev/null | head -n 1 || true)
if [ -z "$src" ] || [ ! -f "$src/CMakeLists.txt" ]; then
  rm -rf "$src_root" && mkdir -p "$src_root"
  say "fetching the $qt_package source ($qt_version)"
  apt-get "${apt_opts[@]}" -qq update >"$work/apt-update.log" 2>&1 ||
    fail "apt-get update for the source lists failed (see $work/apt-update.log)"
  (cd "$src_root" && apt-get "${apt_opts[@]}" -qq source "$qt_package=$qt_version") >"$work/apt-source.log" 2>&1 ||
    fail "apt-get source $qt_package=$qt_version failed (see $work/apt-source.log)"
  src=$(find "$src_root" -maxdepth 1 -type d -name "${qt_package}-*" | head -n 1)
  [ -n "$src" ] && [ -f "$src/CMakeLists.txt" ] || fail "the unpacked source has no CMakeLists.txt"
fi

build="$work/build"
rm -rf "$build"
say "configuring"
cmake -S "$src" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  "${options[@]}" >"$work/configure.log" 2>&1 ||
  fail "configure failed (see $work/configure.log)"
say "building with $jobs jobs"
# Progress: ninja's [n/total] lines, one every 100 steps.
if ! cmake --build "$build" -j "$jobs" 2>&1 | tee "$work/build.log" |
     awk '/^\[[0-9]+\/[0-9]+\]/ { split(substr($1, 2), a, "/"); if (a[1] % 100 == 0) { print "  step " a[1] " of " a[2] > "/dev/stderr" } }'; then
  fail "build failed (see $work/build.log)"
fi
grep -q 'FAILED:' "$work/build.log" && fail "build failed (see $work/build.log)"
say "installing"
cmake --install "$build" >"$work/install.log" 2>&1 || fail "install failed (see $work/install.log; disk full?)"
[ -f "$prefix/plugins/platforms/qwindows.dll" ] || fail "the install has no platforms/qwindows.dll"
# The stamp goes last: only a complete install carries it.
echo "$stamp_text" >"$stamp.tmp" && mv "$stamp.tmp" "$stamp" || fail "cannot write the stamp (disk full?)"
rm -rf "$build"
say "done: $prefix"
echo "$prefix"
