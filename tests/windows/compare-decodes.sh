#!/bin/sh
# Decodes the same JPEG files with the tool built for Linux and with the tool
# built for Windows (under Wine), in the decode modes and through the kinds of
# host picture a decode gets, and fails unless the decoded bytes are identical;
# then the same for the tools' PNG files, written and read.
#   compare-decodes.sh LINUX_TOOL WINDOWS_TOOL WINE_RUN WINE_PREFIX
set -eu
linux_tool=$1
windows_tool=$2
wine_run=$3
prefix=$4
[ -x "$linux_tool" ] || { echo "no Linux tool at $linux_tool: build the default preset first" >&2; exit 1; }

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
compare() {  # NAME FILE OUTPUT-EXTENSION TOOL-OPTIONS...
  name=$1 file=$2 ext=$3
  shift 3
  "$linux_tool" decode "$file" -o "$work/$name.linux.$ext" -q "$@" >/dev/null
  "$wine_run" "$prefix" "$windows_tool" decode "$file" -o "$work/$name.windows.$ext" -q "$@" >/dev/null
  if ! cmp -s "$work/$name.linux.$ext" "$work/$name.windows.$ext"; then
    echo "decodes differ: $name ($*)" >&2
    exit 1
  fi
  compared=$((compared + 1))
}

for f in baseline progressive full-chroma; do
  # Pictures as each kind of host makes them for a decode: a Direct2D buffer,
  # a Win32 bitmap (a DIB section under Wine) on an older desktop host, a
  # libgd image on a console host.
  compare "$f-picture-d2d" "$work/$f.jpg" ppm
  compare "$f-picture-win32" "$work/$f.jpg" ppm --host-version 2015.0 --picture-backend win32
  compare "$f-picture-libgd" "$work/$f.jpg" ppm --host-kind console
  compare "$f-rgb" "$work/$f.jpg" ppm --mode rgb
  compare "$f-rgb-by-row" "$work/$f.jpg" ppm --mode rgb --by-row
  compare "$f-rgb-scaled" "$work/$f.jpg" ppm --mode rgb --scale 3
  compare "$f-raw-plain" "$work/$f.jpg" pam --mode raw --no-fancy-upsampling --no-block-smoothing
done
compare gray-gray "$work/gray.jpg" pgm --mode gray
compare gray-picture "$work/gray.jpg" ppm

# PNG files: libgd reads and writes them for the Linux tool, zlib and the
# tool's own code for the Windows tool. A decode written as PNG must hold the
# same pixels (ImageMagick reads both back), and PNG files of every colour
# type ImageMagick writes must encode into the same JPEG bytes.
"$linux_tool" decode "$work/baseline.jpg" -o "$work/png.linux.ppm" -q >/dev/null
"$wine_run" "$prefix" "$windows_tool" decode "$work/baseline.jpg" -o "$work/png.windows.png" -q >/dev/null
convert "$work/png.windows.png" ppm:"$work/png.windows.ppm"
cmp -s "$work/png.linux.ppm" "$work/png.windows.ppm" || { echo "the Windows tool's PNG holds other pixels" >&2; exit 1; }
compared=$((compared + 1))
for name in truecolor alpha gray gray-alpha palette deep; do
  case $name in
    truecolor) convert "$work/source.ppm" "PNG24:$work/$name.png" ;;
    alpha) convert "$work/source.ppm" -alpha set -channel A -evaluate set 50% +channel "PNG32:$work/$name.png" ;;
    gray) convert "$work/source.ppm" -colorspace Gray -type Grayscale -depth 8 "PNG:$work/$name.png" ;;
    gray-alpha)
      convert "$work/source.ppm" -colorspace Gray -alpha set -channel A -evaluate set 50% +channel \
        -type GrayscaleAlpha -depth 8 "PNG:$work/$name.png" ;;
    palette) convert "$work/source.ppm" "PNG8:$work/$name.png" ;;
    deep) convert "$work/source.ppm" "PNG48:$work/$name.png" ;;
  esac
  "$linux_tool" encode "$work/$name.png" -o "$work/$name.linux.jpg" -q >/dev/null
  "$wine_run" "$prefix" "$windows_tool" encode "$work/$name.png" -o "$work/$name.windows.jpg" -q >/dev/null
  cmp -s "$work/$name.linux.jpg" "$work/$name.windows.jpg" || { echo "PNG of kind $name read differently" >&2; exit 1; }
  compared=$((compared + 1))
done
echo "$compared decodes identical on Linux and under Wine"
