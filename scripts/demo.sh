#!/usr/bin/env bash
# Runs korvane on a private X server (Xorg with the dummy video driver) and shows what
# it did to the display mode. Nothing touches your own display.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
source "$here/private-xorg.sh"
trap 'stop_private_xorg; rm -rf "$work"' EXIT
start_private_xorg

mode() { "$build/tools/korvane-mode" current; }
echo "Private X server on $DISPLAY; the driver offers:"
"$build/tools/korvane-mode" list | sed 's/^/  /'
echo "Mode before: $(mode)"
set +e; "$build/shell/korvane"; status=$?; set -e
echo "korvane exited with status $status"
echo "Mode after:  $(mode)"
