#!/usr/bin/env bash
# Installs the Debian packages the build needs, when missing, and fetches the
# codec source. Safe to run again: it does nothing that is done.
#   scripts/setup.sh demo   what the tool and the plug-in need (make demo, make install)
#   scripts/setup.sh        that and what the tests, the Windows build and the
#                           measurements need (make test)
#   scripts/setup.sh arm64  all that, and what the ARM64 builds need besides (the
#                           tests' cross compiler, emulator and toolchain)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
demo_packages=(
  cmake g++ make pkg-config openssl patch
  libgd-dev libpng-dev
)
test_packages=(
  clang-14 libclang-rt-14-dev llvm-14
  libgtest-dev libgmock-dev libbenchmark-dev
  libjpeg-turbo-progs ffmpeg libimage-exiftool-perl imagemagick
  time util-linux python3 hyperfine strace man-db
  mingw-w64 wine wine64 googletest
)
packages=("${demo_packages[@]}")
[ "${1:-}" = demo ] || packages+=("${test_packages[@]}")
arm64=no
if [ "${1:-}" = arm64 ]; then
  arm64=yes
  packages+=(g++-aarch64-linux-gnu qemu-user-static)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# npm may come with a Node.js that is not Debian's own (and that conflicts with
# Debian's npm package), so the command is what counts here.
command -v npm >/dev/null 2>&1 || missing+=(npm)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# The Linux ARM64 build links Debian's arm64 libgd, libpng, zlib and
# GoogleTest, which apt downloads (never installs) once arm64 is among dpkg's
# architectures.
updated=no
if [ $arm64 = yes ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  echo "setup: adding arm64 to dpkg's architectures, for the ARM64 build's libraries"
  $sudo dpkg --add-architecture arm64
  $sudo apt-get update -qq
  updated=yes
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  [ $updated = yes ] || $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ -z "${QKZ_IJG_SOURCE_DIR:-}" ]; then
  "$here/scripts/fetch-ijg.sh" >/dev/null
fi

if [ $arm64 = yes ]; then
  "$here/scripts/fetch-zig.sh" >/dev/null
  "$here/scripts/fetch-arm64-libs.sh" >/dev/null
fi
