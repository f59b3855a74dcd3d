#!/usr/bin/env bash
# Installs the Debian packages the build needs, when missing, and fetches the
# codec source. Safe to run again: it does nothing that is done.
#   scripts/setup.sh demo   what the tool and the plug-in need (make demo, make install)
#   scripts/setup.sh        that and what the tests, the Windows build and the
#                           measurements need (make test)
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

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# npm may come with a Node.js that is not Debian's own (and that conflicts with
# Debian's npm package), so the command is what counts here.
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ -z "${QKZ_IJG_SOURCE_DIR:-}" ]; then
  "$here/scripts/fetch-ijg.sh" >/dev/null
fi
