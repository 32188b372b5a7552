#!/usr/bin/env bash
# debian-source.sh PACKAGE VERSION DIR
#
# Unpacks Debian's source package PACKAGE at VERSION (with Debian's patches applied) into
# DIR/PACKAGE-VERSION and prints that path. The machine's apt set-up is left alone: the
# deb-src entry, the package lists and apt's cache all live under DIR/apt. Run again, it
# reuses what is there.
set -euo pipefail
[[ $# -eq 3 ]] || { echo "usage: $0 PACKAGE VERSION DIR" >&2; exit 2; }
package=$1 version=$2 dir=$3
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
upstream=${version#*:}
upstream=${upstream%-*}
tree="$dir/$package-${version#*:}"
if [[ -f "$tree/.unpacked" ]]; then
  echo "$tree"
  exit 0
fi

apt_dir="$dir/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$dir/download"
sources="$apt_dir/deb-src.sources"
if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
  sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$sources"
else
  # One-line format: keep the deb lines as deb-src lines.
  sources="$apt_dir/deb-src.list"
  sed -nE 's/^deb[[:space:]]+/deb-src /p' /etc/apt/sources.list >"$sources"
fi
apt_options=(-o "Dir::Etc::sourcelist=$sources" -o Dir::Etc::SourceParts=/dev/null
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
             -o APT::Sandbox::User=root)
apt-get "${apt_options[@]}" -qq update >&2
(cd "$dir/download" && apt-get "${apt_options[@]}" -qq source --download-only "$package=$version" >&2)
dsc=$(ls "$dir/download/${package}_${upstream}"-*.dsc | head -n 1)
rm -rf "$tree"
dpkg-source --no-check -x "$dsc" "$tree" >&2
touch "$tree/.unpacked"
echo "$tree"
