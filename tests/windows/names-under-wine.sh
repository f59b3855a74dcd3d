#!/bin/sh
# The tool built for Windows, run under Wine, on file names of every kind: for
# each name of the table, a folder of that name holds a copy of the program
# and its plug-in, and the program, started from there, encodes, decodes,
# transforms, reports on and builds a movie of files of that name. Each output
# must hold the Linux build's bytes for the same work, reports on a pipe must
# be the Linux build's UTF-8 text, the folder must hold exactly the names
# expected (a garbled name or a file left behind fails), and on a console the
# names must show as the characters they are.
#   names-under-wine.sh LINUX_TOOL WINDOWS_TOOL WINDOWS_PLUGIN WINE_RUN WINE_PREFIX
set -eu
linux_tool=$1
windows_tool=$2
windows_plugin=$3
wine_run=$4
prefix=$5
[ -x "$linux_tool" ] || { echo "no Linux tool at $linux_tool: build the default preset first" >&2; exit 1; }
fail() { echo "names under Wine: $*" >&2; exit 1; }

# The prefix is made by its first use; the work lies on its drive C, where
# the names are the program's own and not those of the build's folder.
"$wine_run" "$prefix" "$windows_tool" --version > /dev/null
work=$(mktemp -d "$prefix/drive_c/qkz-names-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
export LC_ALL=C.UTF-8

LC_ALL=C awk 'BEGIN { w = 67; h = 45; printf "P6\n%d %d\n255\n", w, h;
  for (y = 0; y < h; y++) for (x = 0; x < w; x++)
    printf "%c%c%c", (x * 7 + y * 3) % 256, (x * y) % 256, (255 - x * 5 + y * 11) % 256 }' > source.ppm
"$linux_tool" encode source.ppm -o linux.jpg --quality 85 --sequential > /dev/null
"$linux_tool" encode source.ppm -o linux-q40.jpg --quality 40 --sequential > /dev/null
"$linux_tool" decode linux.jpg -o linux.ppm > /dev/null
"$linux_tool" transform linux.jpg linux-rot.jpg --rotate 180 > /dev/null
# The movie's frames in the order the pattern below lists them: sequential
# and of one size, as a track takes them.
"$linux_tool" movie -o linux.mov linux-q40.jpg linux-rot.jpg linux.jpg > /dev/null

# A folder name of 100 characters; three of them and a file name make a path
# of more than 300 characters, past the system's limit of 260.
hundred=$(printf 'd%.0s' $(seq 100))
long="$hundred/$hundred/$hundred"

# FOLDER|NAME: the program's folder (below the work folder) and the files'
# name in it.
cases="plain|plain
café|café
日本語|日本語
📷|📷 photo
two words|a file with spaces
$long|long"

echo "$cases" | while IFS='|' read -r folder name; do
  mkdir -p "$folder"
  cp "$windows_tool" "$windows_plugin" "$folder/"
  # The program by the folder's name, the files by theirs, both relative to
  # the work folder.
  win() { "$wine_run" "$prefix" "$folder/$(basename "$windows_tool")" "$@"; }
  at="$folder/$name"
  what="'$name' in '$(printf %.40s "$folder")'"
  cp source.ppm "$at.ppm"

  win encode "$at.ppm" -o "$at.jpg" --quality 85 --sequential > /dev/null || fail "$what: encode failed"
  cmp -s "$at.jpg" linux.jpg || fail "$what: the encode differs from the Linux build's"
  win encode "$at.ppm" -o "$at-q40.jpg" --quality 40 --sequential > /dev/null || fail "$what: encode failed"
  win decode "$at.jpg" -o "$at-decoded.ppm" > /dev/null || fail "$what: decode failed"
  cmp -s "$at-decoded.ppm" linux.ppm || fail "$what: the decode differs from the Linux build's"
  win transform "$at.jpg" "$at-rot.jpg" --rotate 180 > transform.out || fail "$what: transform failed"
  cmp -s "$at-rot.jpg" linux-rot.jpg || fail "$what: the transform differs from the Linux build's"
  [ "$(cat transform.out)" = "$at-rot.jpg: $(wc -c < linux-rot.jpg) bytes" ] ||
    fail "$what: transform reported $(cat transform.out)"
  win info "$at.jpg" > windows.info || fail "$what: info failed"
  "$linux_tool" info "$at.jpg" > linux.info
  cmp -s windows.info linux.info || fail "$what: the report differs from the Linux build's: $(head -1 windows.info)"
  # The program expands the wildcard itself, as Windows leaves that to it.
  win movie -o "$at.mov" "$at*.jpg" > /dev/null || fail "$what: movie of $at*.jpg failed"
  cmp -s "$at.mov" linux.mov || fail "$what: the movie differs from the Linux build's"

  expected=$(printf '%s\n' QKZJPEG.dll qkzjpeg.exe "$name.ppm" "$name.jpg" "$name-q40.jpg" "$name-decoded.ppm" \
    "$name-rot.jpg" "$name.mov" | LC_ALL=C sort)
  [ "$(cd "$folder" && ls -A | LC_ALL=C sort)" = "$expected" ] ||
    fail "$what: the folder holds $(cd "$folder" && ls -A | tr '\n' ' ')"
done

# A pattern that matches nothing is an error, as a missing file is.
if "$wine_run" "$prefix" plain/qkzjpeg.exe movie -o none.mov 'plain/nothing*.jpg' > /dev/null 2> message; then
  fail "a pattern that matched nothing made a movie"
fi
grep -q "plain/nothing\*.jpg: no file matches" message || fail "no match reported as: $(cat message)"
[ ! -e none.mov ] || fail "a movie of no frames was written"

# On a console (Wine makes one of a terminal) a name shows as its characters.
if command -v script > /dev/null; then
  script -qec "'$wine_run' '$prefix' '日本語/qkzjpeg.exe' info '日本語/日本語.jpg'" /dev/null > console.out ||
    fail "info on a console failed: $(cat console.out)"
  grep -q "日本語/日本語.jpg" console.out || fail "the console shows the name as: $(grep -a file console.out)"
fi

echo "names under Wine: every name encoded, decoded, transformed, reported and made a movie of as on Linux"
