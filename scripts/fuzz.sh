#!/usr/bin/env bash
# Runs every libFuzzer harness of the fuzz configuration for SECONDS seconds
# each (default 60) twice: over the codec's accelerated kernels, then with them
# switched off (QKZ_JPEG_SIMD=0), since the two take different paths through
# the same data. Each runs on its committed seeds in fuzz/seeds/ and on a working
# corpus in build/fuzz/corpus/ that grows from run to run, under a memory limit
# of 2 GB. Inputs that crash are kept in build/fuzz/findings/. Exits 1 when any
# harness found something.
#   scripts/fuzz.sh [SECONDS [HARNESS...]]
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=(import header exif icc transform export movie)
build="$here/build/fuzz"
mkdir -p "$build/findings"

found=0
for h in "${harnesses[@]}"; do
  corpus="$build/corpus/$h"
  mkdir -p "$corpus"
  for kernels in on off; do
    log="$build/findings/$h-kernels-$kernels.log"
    echo "fuzz: $h for ${seconds}s, kernels $kernels"
    simd=()
    [ "$kernels" = on ] || simd=(env QKZ_JPEG_SIMD=0)
    if ! "${simd[@]}" "$build/fuzz/fuzz_$h" -rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=30 -max_total_time="$seconds" \
        -print_final_stats=1 -artifact_prefix="$build/findings/$h-kernels-$kernels-" "$corpus" "$here/fuzz/seeds/$h" >"$log" 2>&1; then
      echo "fuzz: $h found a fault (kernels $kernels); the input is in $build/findings, the report in $log"
      tail -n 40 "$log"
      found=1
    else
      grep -E "^stat::number_of_executed_units|^Done" "$log" | sed "s/^/fuzz: $h ($kernels): /"
    fi
  done
done
exit $found
