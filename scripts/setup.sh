#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tool need. Runs apt-get only when one is missing.
#   CORVANTIS_QT_MINGW=1 scripts/setup.sh   also Qt for Windows, built once per machine (scripts/qt-mingw.sh;
#                                           work in progress, off by default)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
qt_for_windows() {
  [ "${CORVANTIS_QT_MINGW:-}" != 1 ] || "$here/qt-mingw.sh" >/dev/null
}
mapfile -t wanted < <(grep -v -e '^#' -e '^$' "$here/debian-packages.txt")
missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$pkg")
done
if [ ${#missing[@]} -eq 0 ]; then
  qt_for_windows
  exit 0
fi
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
qt_for_windows
