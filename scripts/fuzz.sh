#!/usr/bin/env bash
# Runs each fuzzer of a KORVANE_FUZZ build for a bounded time, under AddressSanitizer and
# UBSan, on a copy of its seed corpus in the build folder (the committed seeds are never
# written). A crash, a leak, undefined behaviour or an input running a minute fails the
# run; the input that did it is kept in BUILD_DIR/fuzz-findings/TARGET/. FUZZ_JOBS
# fuzzers (default: one per core) run side by side.
#
#   scripts/fuzz.sh BUILD_DIR SECONDS [TARGET...]    (default: every target)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
seconds=$2
shift 2
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(layout_form layout_text jpeg_picture mode_text edid)
jobs=${FUZZ_JOBS:-$(nproc)}

export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp"
export UBSAN_OPTIONS="print_stacktrace=1"
symbolizer=/usr/lib/llvm-14/bin/llvm-symbolizer
[[ -x $symbolizer ]] && export ASAN_SYMBOLIZER_PATH=$symbolizer

# One fuzzer: its exit status is the run's.
run() {
  local target=$1
  local corpus=$build/fuzz-corpus/$target
  mkdir -p "$corpus" "$build/fuzz-findings/$target"
  cp -R "$root/fuzz/$target/." "$corpus/"
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/fuzz-findings/$target/" "$corpus" \
    >"$build/fuzz-$target.log" 2>&1
}

report() {
  local target=$1 status=$2
  local log=$build/fuzz-$target.log
  if [[ $status -eq 0 ]]; then
    echo "fuzz_$target: $(grep -E '^Done' "$log") (log: $log)"
  else
    echo "fuzz_$target FAILED; its input is in $build/fuzz-findings/$target/" >&2
    tail -n 60 "$log" >&2
    failed+=("$target")
  fi
}

echo "fuzzing ${targets[*]}: ${seconds} s each, $jobs at a time"
failed=()
for ((i = 0; i < ${#targets[@]}; i += jobs)); do
  batch=("${targets[@]:i:jobs}")
  pids=()
  for target in "${batch[@]}"; do
    run "$target" &
    pids+=($!)
  done
  for j in "${!batch[@]}"; do
    status=0
    wait "${pids[j]}" || status=$?
    report "${batch[j]}" "$status"
  done
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzzers that failed: ${failed[*]}" >&2
  exit 1
fi
