#!/usr/bin/env bash
# The codec's speed, whole process on one core, in one run: IJG 9d's own
# djpeg, cjpeg and jpegtran on the plain library (the exact reference), the
# same programs on the plug-in's build of the library with our kernels, and
# Debian's libjpeg-turbo programs; then the plug-in itself through qkzjpeg.
# Each of our outputs is first checked byte for byte against IJG 9d's.
#
#   bench/codec-speed.sh [BUILD_DIR] [WIDTHxHEIGHT]
#
# Prints a Markdown table of mean times and of ratios to libjpeg-turbo.
# Nothing is asserted about time; a byte difference stops the run.
set -euo pipefail

build=${1:-build/default}
size=${2:-6000x4000}
core=${QKZ_BENCH_CORE:-1}
plain="$build/ijg-programs"
ours="$build/kernel-programs"
tool="$build/tools/qkzjpeg"
for p in "$plain/djpeg" "$ours/djpeg" "$tool" "$build/bench/qkz_make_photo" /usr/bin/djpeg; do
  [ -x "$p" ] || { echo "codec-speed: $p is missing (build first; libjpeg-turbo-progs for /usr/bin)" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "codec-speed: hyperfine is missing" >&2; exit 1; }

work=$(mktemp -d /tmp/qkz-codec-speed-XXXXXX)
trap 'rm -rf "$work"' EXIT

# The photo-like picture the tools' comparison uses too.
"$build/bench/qkz_make_photo" "${size%x*}" "${size#*x}" >"$work/photo.ppm"
"$plain/cjpeg" -quality 85 -outfile "$work/baseline.jpg" "$work/photo.ppm"
"$plain/cjpeg" -quality 85 -progressive -outfile "$work/progressive.jpg" "$work/photo.ppm"

same() {  # what: a b
  cmp -s "$2" "$3" || { echo "codec-speed: $1: our output differs from IJG 9d's" >&2; exit 1; }
}

# name | IJG program and arguments (output to OUT) | qkzjpeg arguments (output to OUT)
cases=(
  "decode baseline|djpeg -pnm -outfile OUT $work/baseline.jpg|decode $work/baseline.jpg -o OUT --mode rgb"
  "decode progressive|djpeg -pnm -outfile OUT $work/progressive.jpg|decode $work/progressive.jpg -o OUT --mode rgb"
  "encode baseline|cjpeg -quality 85 -outfile OUT $work/photo.ppm|encode $work/photo.ppm -o OUT --quality 85 --sequential --density 1,1,none --source data"
  "encode progressive|cjpeg -quality 85 -progressive -outfile OUT $work/photo.ppm|encode $work/photo.ppm -o OUT --quality 85 --density 1,1,none --source data"
  "rotate 90|jpegtran -rotate 90 -outfile OUT $work/baseline.jpg|transform $work/baseline.jpg OUT --rotate 90"
)

echo "| work | IJG 9d | ours (IJG 9d programs, our kernels) | qkzjpeg (plug-in) | libjpeg-turbo | ours / turbo | qkzjpeg / turbo | IJG 9d / turbo |"
echo "|---|---|---|---|---|---|---|---|"
for c in "${cases[@]}"; do
  IFS='|' read -r name program toolargs <<<"$c"
  ext=ppm
  [[ $name == decode* ]] || ext=jpg
  run_plain="$plain/${program//OUT/$work/plain.$ext}"
  run_ours="$ours/${program//OUT/$work/ours.$ext}"
  run_turbo="/usr/bin/${program//OUT/$work/turbo.$ext}"
  run_tool="$tool ${toolargs//OUT/$work/tool.$ext}"
  $run_plain
  $run_ours
  $run_tool >/dev/null
  same "$name (kernels)" "$work/plain.$ext" "$work/ours.$ext"
  same "$name (plug-in)" "$work/plain.$ext" "$work/tool.$ext"
  hyperfine -N --style none --warmup 1 --runs "${QKZ_BENCH_RUNS:-5}" --export-json "$work/times.json" \
    "taskset -c $core $run_plain" "taskset -c $core $run_ours" "taskset -c $core $run_tool" \
    "taskset -c $core $run_turbo" >/dev/null 2>&1
  python3 - "$name" "$work/times.json" <<'EOF'
import json, sys
name, path = sys.argv[1], sys.argv[2]
plain, ours, tool, turbo = (r["mean"] for r in json.load(open(path))["results"])
print(f"| {name} | {plain:.3f} s | {ours:.3f} s | {tool:.3f} s | {turbo:.3f} s | "
      f"{ours / turbo:.2f} | {tool / turbo:.2f} | {plain / turbo:.2f} |")
EOF
done
