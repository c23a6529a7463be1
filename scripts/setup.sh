#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tool need. Runs apt-get only when one is missing.
#   scripts/setup.sh --qt-mingw   also Qt for Windows for the mingw build, built once per machine
#                                 (scripts/qt-mingw.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 0 ] || { [ $# -eq 1 ] && [ "$1" = --qt-mingw ]; } || { echo "usage: $0 [--qt-mingw]" >&2; exit 2; }
qt_for_windows() {
  [ "${1:-}" != --qt-mingw ] || "$here/qt-mingw.sh" >/dev/null
}
mapfile -t wanted < <(grep -v -e '^#' -e '^$' "$here/debian-packages.txt")
missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$pkg")
done
if [ ${#missing[@]} -eq 0 ]; then
  qt_for_windows "$@"
  exit 0
fi
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
qt_for_windows "$@"
