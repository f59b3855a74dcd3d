#!/bin/sh
# The release archive (make dist): the plug-in's Windows DLLs, stripped, each
# with its debug information beside it (QKZJPEG.dll.debug, named by the DLL's
# debug link), the documentation for program authors, the licence, the change
# log and the SHA-256 checksums of every file, in build/dist as
# qkzjpeg-VERSION.tar.gz with its own checksum beside it.
#
# The same sources give the same bytes: the DLLs are linked without a time
# stamp and without the build folder in their debug information (top
# CMakeLists.txt), every file of the archive gets the time of the last commit
# (SOURCE_DATE_EPOCH), entries are sorted, owners are 0, and gzip stores no
# name or time. Only files git tracks go in.
#
# Expects the windows build (build/windows) and, when it exists, the ARM64 one
# (build/windows-arm64) to have built their DLLs; the Makefile's dist does.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

version=$(sed -n 's/^project(QKZJPEG VERSION \([0-9][0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "dist: no project version in CMakeLists.txt" >&2; exit 1; }
name="qkzjpeg-$version"
out="${DIST_DIR:-$root/build/dist}"
SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}"
export SOURCE_DATE_EPOCH

stage="$out/stage/$name"
rm -rf "$out/stage"
mkdir -p "$stage"

# A value of a build's CMake cache (the tools its toolchain found).
cache_value() { sed -n "s|^$2:[A-Z]*=||p" "$1/CMakeCache.txt" | head -n 1; }

# The DLL of one build, stripped, with its debug information beside it: a
# DLL that carries DWARF (mingw-w64's linker) is split by objcopy; one whose
# linker wrote a PDB beside it (the ARM64 toolchain's) ships that PDB.
add_dll() {
  build="$1" folder="$2"
  dll="$build/tools/QKZJPEG.dll"  # the build puts the plug-in beside the tool
  [ -f "$dll" ] || { echo "dist: $dll is missing (build its preset first)" >&2; exit 1; }
  mkdir -p "$stage/$folder"
  cp "$dll" "$stage/$folder/QKZJPEG.dll"
  if [ -f "${dll%.dll}.pdb" ]; then
    cp "${dll%.dll}.pdb" "$stage/$folder/QKZJPEG.pdb"
    return
  fi
  objcopy=$(cache_value "$build" CMAKE_OBJCOPY)
  [ -x "$objcopy" ] || objcopy=$(command -v "$objcopy" || true)
  [ -n "$objcopy" ] || { echo "dist: no objcopy for $build" >&2; exit 1; }
  (
    cd "$stage/$folder"
    "$objcopy" --only-keep-debug QKZJPEG.dll QKZJPEG.dll.debug
    "$objcopy" --strip-debug --strip-unneeded --add-gnu-debuglink=QKZJPEG.dll.debug QKZJPEG.dll
  )
}

add_dll build/windows windows-x86_64
if [ -d build/windows-arm64 ]; then
  add_dll build/windows-arm64 windows-arm64
fi

# The documentation, licence and change log as git has them.
git ls-files docs LICENSE CHANGELOG.md | while IFS= read -r file; do
  mkdir -p "$stage/$(dirname "$file")"
  cp "$file" "$stage/$file"
done

(cd "$stage" && find . -type f ! -name SHA256SUMS | LC_ALL=C sort | sed 's|^\./||' | xargs sha256sum > SHA256SUMS)

archive="$out/$name.tar.gz"
LC_ALL=C tar --sort=name --format=gnu --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
  --mode='u+rwX,go+rX,go-w' -C "$out/stage" -cf - "$name" | gzip -9 -n > "$archive"
(cd "$out" && sha256sum "$name.tar.gz" > "$name.tar.gz.sha256")
rm -rf "$out/stage"
echo "dist: $archive"
cat "$archive.sha256"
