#!/usr/bin/env bash
# At 144 DPI on a 1920 x 1080 screen: test_host_popups.exe (the real window, its open lists, a tooltip
# and a dialog, as the Windows platform draws them) from a copy of the bundle; its pictures are kept in
# PICTURES. A prefix of its own, ended at the end.
# Usage: wine_popups_test.sh BUNDLE_DIR TEST_EXE PREFIX WINE_RUN PICTURES (under xvfb-run)
set -euo pipefail
bundle=$(realpath "$1")
test_exe=$(realpath "$2")
prefix=$(realpath -m "$3")
wine_run=$4
pictures=$(realpath -m "$5")

work=$(mktemp -d /tmp/corvantis-wine-popups-XXXXXX)
source "$(dirname "$0")/wine_test_common.sh"
unset QT_QPA_PLATFORM

at_dpi 144
# Ports beside the prefix's own COM1, so that the port list has rows that are not the chosen one.
for port in COM7 COM12; do
  "$wine_run" reg add 'HKLM\Software\Wine\Ports' /v $port /d /dev/null /f >/dev/null 2>&1
done
wineserver -w
rm -rf "$pictures"
mkdir -p "$pictures"
status=0
run_beside_bundle "$test_exe" "$(winepath -w "$pictures")" || status=$?
[ "$status" -eq 0 ] || fail "the pop-up test ended with $status (pictures in $pictures)"
[ "$failures" -eq 0 ] || exit 1
echo "wine pop-ups: the lists, the tooltip and the dialog are dark and readable; pictures in $pictures"
