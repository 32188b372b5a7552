#!/usr/bin/env bash
# build-windows.sh DIR [TARGET...]
#
# Cross-builds the Windows executables with Debian's mingw-w64 into DIR/TARGET for each
# TARGET (i686, x86_64; both when none is named): korvane-mode.exe at the top of each,
# and for x86_64, the one that runs here under Wine, the test programs in tests/.
# libjpeg-turbo's Debian source package is fetched once into DIR/debian-sources.
# JOBS sets the parallel jobs (default: the number of processors).
set -euo pipefail
[[ $# -ge 1 ]] || { echo "usage: $0 DIR [i686|x86_64]..." >&2; exit 2; }
dir=$1
shift
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(i686 x86_64)
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
for target in "${targets[@]}"; do
  case $target in
    i686) tests=OFF ;;  # 32-bit programs cannot run on these machines, not even under Wine
    x86_64) tests=ON ;;
    *) echo "$0: unknown target '$target'" >&2; exit 2 ;;
  esac
  if [[ ! -f "$dir/$target/CMakeCache.txt" ]]; then
    cmake -S "$source_dir" -B "$dir/$target" \
      -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-$target.cmake" \
      -DCMAKE_BUILD_TYPE=Release \
      -DKORVANE_DEBIAN_SOURCES_DIR="$dir/debian-sources" \
      -DKORVANE_BUILD_TESTS=$tests -DKORVANE_BUILD_BENCH=OFF
  fi
  cmake --build "$dir/$target" -j "${JOBS:-$(nproc)}"
done
