#!/bin/sh
# The version resource of a Windows program or DLL, read back with windres:
# the project's version as file and product version, the file type, the
# product and the codec's release. Exit 77 (skipped) without a windres that
# reads the file.
# Usage: check-version-resource.sh WINDRES VERSION FILE TYPE
set -u
windres="$1" version="$2" file="$3" type="$4"
rc=$("$windres" -i "$file" -O rc 2>/dev/null) || { echo "no windres reads $file"; exit 77; }
numbers=$(echo "$version" | sed 's/\./, /g')
status=0
for want in "FILEVERSION $numbers, 0" "PRODUCTVERSION $numbers, 0" "FILETYPE $type" \
            "VALUE \"ProductName\", \"QKZ JPEG plug-in\"" "VALUE \"FileVersion\", \"$version\"" \
            "VALUE \"ProductVersion\", \"$version\"" "VALUE \"CodecVersion\", \"IJG libjpeg 9" \
            "Based in part on the work of the Independent JPEG Group"; do
  case "$rc" in
    *"$want"*) ;;
    *) echo "$file: the version resource lacks: $want"; status=1 ;;
  esac
done
[ $status -eq 0 ] && echo "$file: version $version"
exit $status
