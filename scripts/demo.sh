#!/usr/bin/env bash
# Runs korvane on a private X server (Xorg with the dummy video driver) and shows what
# it did to the display mode. Nothing touches your own display.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
xpid=""
cleanup() {
  [[ -n "$xpid" ]] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# -displayfd makes the server pick a free display and write its number to fd 3.
Xorg -noreset -nolisten tcp -config "$here/demo-xorg.conf" -logfile "$work/Xorg.log" \
  -displayfd 3 3>"$work/display" >/dev/null 2>&1 &
xpid=$!
for _ in $(seq 150); do [[ -s "$work/display" ]] && break; sleep 0.1; done
[[ -s "$work/display" ]] || { echo "demo: the private X server did not start (see $work/Xorg.log)" >&2; exit 1; }
export DISPLAY=":$(tr -d '\n' <"$work/display")"

mode() { "$build/tools/korvane-mode" current; }
echo "Private X server on $DISPLAY; the driver offers:"
"$build/tools/korvane-mode" list | sed 's/^/  /'
echo "Mode before: $(mode)"
if [[ -x "$build/shell/korvane" ]]; then
  set +e; "$build/shell/korvane"; status=$?; set -e
  echo "korvane exited with status $status"
else
  echo "(korvane itself is not built yet; switching with korvane-mode instead)"
  "$build/tools/korvane-mode" set "800x600 32 b" >/dev/null
  "$build/tools/korvane-mode" set "640x480 32 b" >/dev/null
fi
echo "Mode after:  $(mode)"
