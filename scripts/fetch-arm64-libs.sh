#!/usr/bin/env bash
# The Debian libraries the linux-arm64 build links that the cross compiler
# does not bring: libgd (whose image structure and allocation the replacement
# host uses), libpng and zlib (the tool's PNG files), and GoogleTest, as
# their arm64 development packages, and the C library's character-set
# modules (libc6's gconv folder), which the tests' iconv judge loads and the
# cross compiler's C library lacks. They are downloaded with apt (which checks
# them against the archive's signed lists) and unpacked, not installed, into a
# cache folder (default .cache/arm64-linux beside this script's folder, ignored
# by git); the folder is printed. Only their static archives are linked, so the
# programs need nothing of them at run time. apt needs arm64 among dpkg's
# architectures for this (scripts/setup.sh adds it).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
dest=${1:-"$here/.cache/arm64-linux"}
packages=(libgd-dev:arm64 libpng-dev:arm64 zlib1g-dev:arm64 libgtest-dev:arm64 libc6:arm64)

if [ -f "$dest/.complete" ] && [ "$(cat "$dest/.complete")" = "${packages[*]}" ]; then
  echo "$dest"
  exit 0
fi

dpkg --print-foreign-architectures | grep -qx arm64 || {
  echo "fetch-arm64-libs: arm64 is not among dpkg's architectures (run scripts/setup.sh)" >&2
  exit 1
}
debs=$(mktemp -d)
trap 'rm -rf "$debs"' EXIT
chmod 755 "$debs"
# Once more after refreshing apt's lists, which may name versions the
# archive no longer has.
(cd "$debs" && apt-get download -qq "${packages[@]}" 2>/dev/null) ||
  { apt-get update -qq && (cd "$debs" && apt-get download -qq "${packages[@]}" 2>/dev/null); } || {
  echo "fetch-arm64-libs: apt-get download ${packages[*]} failed" >&2
  exit 1
}
rm -rf "$dest"
mkdir -p "$dest"
for deb in "$debs"/*.deb; do dpkg-deb -x "$deb" "$dest"; done
# libgd's package description names every image library it was built with,
# none of which is here; the host's part of the archive needs libpng and zlib
# alone, so those are what it names here.
pc="$dest/usr/lib/aarch64-linux-gnu/pkgconfig/gdlib.pc"
sed -i -e '/^Requires.private:/d' -e 's/^Libs.private:.*/Libs.private: -lpng16 -lz -lm/' "$pc"
echo "${packages[*]}" > "$dest/.complete"
echo "$dest"
