#!/usr/bin/env bash
# install-wine32.sh PACKAGE...
#
# 32-bit Wine for the x86 Windows tests: adds the i386 architecture to dpkg when it is
# missing, then installs the packages given (i386 ones named PACKAGE:i386) that are
# missing. As root it does both; otherwise it prints the commands to run and fails.
# It changes the machine's package set-up, so only `make test-x86` calls it.
set -euo pipefail
add_arch=0
dpkg --print-foreign-architectures | grep -qx i386 || add_arch=1
if [[ $add_arch -eq 1 && $(id -u) -ne 0 ]]; then
  echo "32-bit Wine needs the i386 architecture. Run:" >&2
  echo "  sudo dpkg --add-architecture i386 && sudo apt-get update" >&2
  echo "  sudo apt-get install -y --no-install-recommends $*" >&2
  exit 1
fi
if [[ $add_arch -eq 1 ]]; then
  echo "Adding the i386 architecture"
  dpkg --add-architecture i386
fi
# install-deps.sh updates the package lists before it installs anything, i386's included.
exec "$(dirname "$0")/install-deps.sh" "$@"
