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

mode() { "$build/cli/korvane-mode" current; }
echo "Private X server on $DISPLAY; the driver offers:"
"$build/cli/korvane-mode" list | sed 's/^/  /'
echo "Mode before: $(mode)"
# Another client watches the screen while korvane runs, as a user's desktop would.
xev -root -event randr >"$work/screen-events" 2>/dev/null &
watcher=$!
sleep 0.3
set +e; "$build/shell/korvane"; status=$?; set -e
sleep 0.3
kill "$watcher" 2>/dev/null; wait "$watcher" 2>/dev/null || true
switches=$(awk '/^RRScreenChangeNotify/ { event = 1; next }
                event && /width/ { event = 0; gsub(/,/, ""); size = $2 "x" $4
                                   if (size != last) { sizes = sizes (sizes ? " -> " : "") size; last = size } }
                END { print sizes }' "$work/screen-events")
echo "Screen sizes another client saw while it ran: ${switches:-none}"
echo "korvane exited with status $status"
echo "Mode after:  $(mode)"
