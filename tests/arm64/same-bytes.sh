#!/usr/bin/env bash
# The tool built for ARM64, run under the emulator with its kernels on and
# off, against the x86-64 build's tool on the same files: every encode,
# decode and transform must give the same bytes.
#   same-bytes.sh X86_64_TOOL ARM64_TOOL EMULATOR [EMULATOR ARGUMENTS...]
set -euo pipefail
x86_tool=$(realpath "$1")
arm=("${@:3}" "$(realpath "$2")")
[ -x "$x86_tool" ] || { echo "no x86-64 tool at $1: build the default preset first" >&2; exit 1; }

work=$(mktemp -d /tmp/qkz-arm64-bytes-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "ARM64 build: $*" >&2; exit 1; }

# Pictures with detail in every channel and noise (every coefficient band,
# the kernels' saturation, stuffed bytes in the entropy-coded data), of sizes
# that leave partial blocks and vector tails.
LC_ALL=C awk 'BEGIN { srand(7); w = 203; h = 141; printf "P6\n%d %d\n255\n", w, h;
  for (y = 0; y < h; y++) for (x = 0; x < w; x++)
    printf "%c%c%c", (x * 7 + y * 3 + int(rand() * 60)) % 256, (x * y + int(rand() * 9)) % 256,
                     (x > 100 ? 250 : 5) }' > noisy.ppm
LC_ALL=C awk 'BEGIN { w = 67; h = 45; printf "P5\n%d %d\n255\n", w, h;
  for (y = 0; y < h; y++) for (x = 0; x < w; x++) printf "%c", (x * 7 + y * 3) % 256 }' > gray.pgm

compared=0
# same NAME ARGUMENTS...: the x86-64 tool's output NAME, then the ARM64
# tool's with the kernels on and with them off, byte for byte. An output
# argument @OUT in ARGUMENTS stands for the output's name (transform's
# second file); without one, -o names it.
run() {  # OUTPUT TOOL... -- ARGUMENTS...
  local out=$1 tool=() args=() named=no
  shift
  while [ "$1" != -- ]; do tool+=("$1"); shift; done
  shift
  for a in "$@"; do
    if [ "$a" = @OUT ]; then args+=("$out"); named=yes; else args+=("$a"); fi
  done
  [ $named = yes ] || args+=(-o "$out")
  "${tool[@]}" "${args[@]}" >/dev/null
}
same() {
  local name=$1
  shift
  run "x86-$name" "$x86_tool" -- "$@" || fail "the x86-64 tool failed: $*"
  for simd in on off; do
    if [ $simd = on ]; then
      run "arm-$simd-$name" env -u QKZ_JPEG_SIMD "${arm[@]}" -- "$@" || fail "failed (kernels $simd): $*"
    else
      run "arm-$simd-$name" env QKZ_JPEG_SIMD=0 "${arm[@]}" -- "$@" || fail "failed (kernels $simd): $*"
    fi
    cmp -s "x86-$name" "arm-$simd-$name" || fail "$name differs from the x86-64 build's (kernels $simd): $*"
    compared=$((compared + 1))
  done
}

# Encodes: every DCT method, sequential and progressive, optimised tables,
# gray, from PNM and through each way the pixels reach the exporter.
same q85.jpg -q encode noisy.ppm --quality 85 --sequential
same q95.jpg -q encode noisy.ppm --quality 95
same q100-opt.jpg -q encode noisy.ppm --quality 100 --optimize --sequential
same q10.jpg -q encode noisy.ppm --quality 10
same fast.jpg -q encode noisy.ppm --dct fast --sequential
same float.jpg -q encode noisy.ppm --dct float
same gray.jpg -q encode gray.pgm --grayscale
same rows.jpg -q encode noisy.ppm --source rows
same data.jpg -q encode noisy.ppm --source data --sequential

# Decodes of those files: every mode, the scaled inverse DCTs, plain
# upsampling, row by row, and a damaged file.
for f in q85 q95 q10 fast float; do
  for scale in 1 2 4 8; do same "$f-$scale.ppm" -q decode "x86-$f.jpg" --mode rgb --scale $scale; done
  same "$f-picture.ppm" -q decode "x86-$f.jpg" --mode picture
  same "$f-default.ppm" -q decode "x86-$f.jpg"
  same "$f-plain.ppm" -q decode "x86-$f.jpg" --mode rgb --no-fancy-upsampling
done
same q95-rows.ppm -q decode x86-q95.jpg --by-row
same gray.pgm -q decode x86-gray.jpg --mode gray
same q85.png -q decode x86-q85.jpg --mode rgb
head -c 3000 x86-q85.jpg > cut.jpg
same cut.ppm -q decode cut.jpg --mode rgb --allow-damaged

# Lossless transforms.
same rot90.jpg -q transform x86-q85.jpg @OUT --rotate 90
same flip.jpg -q transform x86-q95.jpg @OUT --flip horizontal
same transpose-trim.jpg -q transform x86-q85.jpg @OUT --transpose --trim
same progressive.jpg -q transform x86-q85.jpg @OUT --progressive --optimize
same grayscale.jpg -q transform x86-q95.jpg @OUT --grayscale

echo "ARM64 build: $compared outputs identical to the x86-64 build's, kernels on and off"
