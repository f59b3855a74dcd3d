#!/bin/sh
# Decodes the same JPEG files with the decode program built for Linux and the
# one built for Windows (under Wine), in several modes, scales and kinds of
# host picture, and fails unless the decoded bytes are identical.
#   compare-decodes.sh LINUX_PROGRAM WINDOWS_PROGRAM WINE_RUN WINE_PREFIX
set -eu
linux_program=$1
windows_program=$2
wine_run=$3
prefix=$4
[ -x "$linux_program" ] || { echo "no Linux program at $linux_program: build the default preset first" >&2; exit 1; }

work=$(mktemp -d /tmp/qkz-compare-XXXXXX)
trap 'rm -rf "$work"' EXIT

# A picture with detail in every channel, as PPM, and files of the kinds the
# decoder treats differently.
LC_ALL=C awk 'BEGIN { w = 67; h = 45; printf "P6\n%d %d\n255\n", w, h;
  for (y = 0; y < h; y++) for (x = 0; x < w; x++)
    printf "%c%c%c", (x * 7 + y * 3) % 256, (x * y) % 256, (255 - x * 5 + y * 11) % 256 }' > "$work/source.ppm"
cjpeg -quality 85 "$work/source.ppm" > "$work/baseline.jpg"
cjpeg -quality 90 -progressive "$work/source.ppm" > "$work/progressive.jpg"
cjpeg -quality 75 -sample 1x1 "$work/source.ppm" > "$work/full-chroma.jpg"
cjpeg -grayscale "$work/source.ppm" > "$work/gray.jpg"

compared=0
compare() {  # NAME FILE MODE HOST-VERSION KIND SCALE
  "$linux_program" "$2" "$work/$1.linux" "$3" "$4" "$5" "$6"
  "$wine_run" "$prefix" "$windows_program" "$2" "$work/$1.windows" "$3" "$4" "$5" "$6"
  if ! cmp -s "$work/$1.linux" "$work/$1.windows"; then
    echo "decodes differ: $1" >&2
    exit 1
  fi
  compared=$((compared + 1))
}

# Mode 0 goes through a host Picture: a Direct2D buffer on a modern desktop
# host, a Win32 bitmap (a DIB section under Wine) on an older one, a libgd
# image on a console host. Modes 1 (RGB) and 3 (gray) give PictureData.
for f in baseline progressive full-chroma; do
  compare "$f-picture-d2d" "$work/$f.jpg" 0 2021.03 desktop 0
  compare "$f-picture-win32" "$work/$f.jpg" 0 2015.0 desktop 0
  compare "$f-picture-libgd" "$work/$f.jpg" 0 2021.03 console 0
  compare "$f-rgb" "$work/$f.jpg" 1 2021.03 desktop 0
  compare "$f-rgb-half" "$work/$f.jpg" 1 2021.03 desktop 2
  compare "$f-rgb-eighth" "$work/$f.jpg" 1 2021.03 desktop 8
done
compare gray-gray "$work/gray.jpg" 3 2021.03 desktop 0
compare gray-picture "$work/gray.jpg" 0 2021.03 desktop 0
echo "$compared decodes identical on Linux and under Wine"
