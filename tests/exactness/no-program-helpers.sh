#!/bin/sh
# The plug-in carries the codec library and nothing of IJG's programs: none of
# the transformation helpers or the programs' switch readers may be linked in.
# nm must see the library itself, or the check would prove nothing.
set -e
plugin="$1"
symbols=$(nm "$plugin")
if ! printf '%s\n' "$symbols" | grep -q ' jpeg_CreateDecompress$'; then
  echo "nm shows no codec symbols in $plugin: cannot check it" >&2
  exit 1
fi
helpers='jtransform_|jcopy_markers_|keymatch|read_quant_tables|read_scan_script|set_quality_ratings|set_quant_slots|set_sample_factors|read_stdin|write_stdout|start_progress_monitor'
found=$(printf '%s\n' "$symbols" | grep -E " ($helpers)" || true)
if [ -n "$found" ]; then
  echo "program helpers linked into $plugin:" >&2
  printf '%s\n' "$found" >&2
  exit 1
fi
