#!/usr/bin/env bash
# build-windows.sh DIR [TARGET...]
#
# Cross-builds the Windows executables with Debian's mingw-w64 into DIR/TARGET for each
# TARGET (i686, x86_64; both when none is named): korvane.exe and korvane-mode.exe at the
# top of each, and the test programs in tests/, which the Linux build runs under Wine
# (x86's under 32-bit Wine, where the machine runs 32-bit code). libjpeg-turbo's Debian source package is fetched once into DIR/debian-sources.
# JOBS sets the parallel jobs (default: the number of processors).
#
# The resources are made by korvane-layout-compiler and korvane-icon-compiler, which run
# on this machine: KORVANE_HOST_TOOLS names a folder holding both (the Linux build's
# generators/); without it generators/ alone is built natively, once, into DIR/host-tools.
set -euo pipefail
[[ $# -ge 1 ]] || { echo "usage: $0 DIR [i686|x86_64]..." >&2; exit 2; }
dir=$1
shift
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(i686 x86_64)
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
jobs=${JOBS:-$(nproc)}
if [[ -n ${KORVANE_HOST_TOOLS:-} ]]; then
  host_tools=$(cd "$KORVANE_HOST_TOOLS" && pwd)
else
  host_build="$dir/host-tools"
  # A folder configured from the whole project (as host tools once were) starts again.
  if [[ -f "$host_build/CMakeCache.txt" ]] &&
    ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$source_dir/generators" "$host_build/CMakeCache.txt"; then
    rm -rf "$host_build"
  fi
  if [[ ! -f "$host_build/CMakeCache.txt" ]]; then
    cmake -S "$source_dir/generators" -B "$host_build" -DCMAKE_BUILD_TYPE=Release
  fi
  cmake --build "$host_build" -j "$jobs" --target korvane-layout-compiler korvane-icon-compiler
  host_tools="$host_build"
fi
for target in "${targets[@]}"; do
  case $target in
    i686 | x86_64) ;;
    *) echo "$0: unknown target '$target'" >&2; exit 2 ;;
  esac
  # A folder configured without its tests (as i686's once was) gets them.
  if [[ -f "$dir/$target/CMakeCache.txt" ]] && ! grep -qx "KORVANE_BUILD_TESTS:BOOL=ON" "$dir/$target/CMakeCache.txt"; then
    cmake "$dir/$target" -DKORVANE_BUILD_TESTS=ON
  fi
  if [[ ! -f "$dir/$target/CMakeCache.txt" ]]; then
    cmake -S "$source_dir" -B "$dir/$target" \
      -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-$target.cmake" \
      -DCMAKE_BUILD_TYPE=Release \
      -DKORVANE_DEBIAN_SOURCES_DIR="$dir/debian-sources" \
      -DKORVANE_BUILD_TESTS=ON -DKORVANE_BUILD_BENCH=OFF \
      -DKORVANE_HOST_TOOLS_DIR="$host_tools"
  elif ! grep -qxF "KORVANE_HOST_TOOLS_DIR:PATH=$host_tools" "$dir/$target/CMakeCache.txt"; then
    cmake "$dir/$target" -DKORVANE_HOST_TOOLS_DIR="$host_tools"
  fi
  cmake --build "$dir/$target" -j "$jobs"
done
