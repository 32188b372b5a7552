#!/usr/bin/env bash
# Whole runs of korvane on a private dummy Xorg, against what a user would otherwise run
# for the same two switches (xrandr to 800x600, then to 640x480). Each korvane run after
# the first starts at 640x480 and makes both switches, so the two columns do equal work.
#
#   bench/korvane_run.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build}
runs=${2:-20}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
source "$here/scripts/private-xorg.sh"
trap 'stop_private_xorg; rm -rf "$work"' EXIT
start_private_xorg
output=$(xrandr | awk '/ connected/ { print $1; exit }')

# Milliseconds for RUNS repetitions of a command.
measure() {
  local start end
  start=$(date +%s%N)
  for _ in $(seq "$runs"); do "$@" >/dev/null; done
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
run_korvane() { "$build/shell/korvane"; }
run_xrandr() { xrandr --output "$output" --mode 800x600_53 && xrandr --output "$output" --mode 640x480_43; }

run_korvane  # from 1024x768 to 640x480 once, so every timed run starts alike
k=$(measure run_korvane)
x=$(measure run_xrandr)
awk -v k="$k" -v x="$x" -v n="$runs" 'BEGIN {
  printf "%-28s %8s %8s\n", "per run of both switches", "ms", "ratio"
  printf "%-28s %8.2f %8.2f\n", "korvane", k / n, k / x
  printf "%-28s %8.2f %8.2f\n", "xrandr (two processes)", x / n, 1
}'
if [[ -x /usr/bin/time ]]; then
  /usr/bin/time -v "$build/shell/korvane" 2>&1 >/dev/null | grep "Maximum resident" | sed 's/^\t*/korvane: /'
fi
