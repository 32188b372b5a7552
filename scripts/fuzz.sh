#!/usr/bin/env bash
# Runs each fuzzer of a KORVANE_FUZZ build for a bounded time, under AddressSanitizer and
# UBSan, on a copy of its seed corpus in the build folder (the committed seeds are never
# written). A crash, a leak, undefined behaviour or an input running a minute fails the
# run; the input that did it is kept in BUILD_DIR/fuzz-findings/TARGET/.
#
#   scripts/fuzz.sh BUILD_DIR SECONDS [TARGET...]    (default: every target)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
seconds=$2
shift 2
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(layout_form layout_text jpeg_picture mode_text)

export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp"
export UBSAN_OPTIONS="print_stacktrace=1"
symbolizer=/usr/lib/llvm-14/bin/llvm-symbolizer
[[ -x $symbolizer ]] && export ASAN_SYMBOLIZER_PATH=$symbolizer

failed=()
for target in "${targets[@]}"; do
  corpus=$build/fuzz-corpus/$target
  findings=$build/fuzz-findings/$target
  log=$build/fuzz-$target.log
  mkdir -p "$corpus" "$findings"
  cp -R "$root/fuzz/$target/." "$corpus/"
  echo "fuzz_$target: ${seconds} s on $(find "$corpus" -type f | wc -l) inputs (log: $log)"
  if "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" >"$log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^Done' "$log" | sed 's/^/  /'
  else
    failed+=("$target")
    echo "fuzz_$target FAILED; its input is in $findings/" >&2
    tail -n 60 "$log" >&2
  fi
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzzers that failed: ${failed[*]}" >&2
  exit 1
fi
