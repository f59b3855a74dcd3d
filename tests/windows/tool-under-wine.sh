#!/bin/sh
# The tool built for Windows, run under Wine, on the file handling its
# Windows system layer does itself: a new output, an output replacing an
# existing file, standard input by name and standard output in binary, a
# failure that leaves the existing output as it was, and messages whose lines
# end in one byte. Its outputs are judged by djpeg and by the Linux build of
# the tool on the same files, from this (Linux) side.
#   tool-under-wine.sh LINUX_TOOL WINDOWS_TOOL WINE_RUN WINE_PREFIX
set -eu
linux_tool=$1
windows_tool=$2
wine_run=$3
prefix=$4
[ -x "$linux_tool" ] || { echo "no Linux tool at $linux_tool: build the default preset first" >&2; exit 1; }

work=$(mktemp -d /tmp/qkz-tool-wine-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
win() { "$wine_run" "$prefix" "$windows_tool" "$@"; }
fail() { echo "tool under Wine: $*" >&2; exit 1; }

LC_ALL=C awk 'BEGIN { w = 67; h = 45; printf "P6\n%d %d\n255\n", w, h;
  for (y = 0; y < h; y++) for (x = 0; x < w; x++)
    printf "%c%c%c", (x * 7 + y * 3) % 256, (x * y) % 256, (255 - x * 5 + y * 11) % 256 }' > source.ppm
convert source.ppm source.png

# Encoding from PNG (libpng built for Windows) gives the Linux build's bytes,
# and djpeg reads them.
win encode source.png -o windows.jpg --quality 85 >/dev/null
"$linux_tool" encode source.png -o linux.jpg --quality 85 >/dev/null
cmp -s windows.jpg linux.jpg || fail "encode from PNG differs from the Linux build's"
djpeg windows.jpg > /dev/null || fail "djpeg refuses the encoded file"

# An existing output is replaced whole.
printf 'an older, longer file that the new JPEG must replace entirely, not overwrite in part' > replaced.pnm
win decode windows.jpg -o replaced.pnm >/dev/null
"$linux_tool" decode linux.jpg -o linux.pnm >/dev/null
cmp -s replaced.pnm linux.pnm || fail "a replaced output is not the Linux build's decode"
ls replaced.pnm.qkzjpeg-* >/dev/null 2>&1 && fail "a new file was left beside the output"

# Standard input and output carry the bytes unchanged (no line-end rewriting).
win decode - -o - < windows.jpg > piped.pnm
cmp -s piped.pnm linux.pnm || fail "decode from standard input to standard output is not the Linux build's"
win decode windows.jpg -o decoded.png >/dev/null
"$linux_tool" decode linux.jpg -o linux.png >/dev/null
cmp -s decoded.png linux.png || fail "PNG written on Windows differs from the Linux build's"

# A failure leaves the existing output alone and says so in one line.
printf 'keep me' > kept.jpg
printf 'not a JPEG' > broken.jpg
if win decode broken.jpg -o kept.jpg > /dev/null 2> message; then fail "a broken input was decoded"; fi
[ "$(cat kept.jpg)" = "keep me" ] || fail "a failed decode changed the existing output"
[ "$(wc -l < message)" -eq 1 ] || fail "the failure is not one line: $(cat message)"
grep -q "$(printf '\r')" message && fail "the message ends its line with a carriage return"

echo "tool under Wine: encode, decode, replacement, standard streams and failure all as on Linux"
