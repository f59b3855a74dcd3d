#!/bin/sh
# The tool built for Windows, run under Wine, interrupted in the middle of its
# work: Ctrl+C (Wine turns a SIGINT of its process into the console's Ctrl+C
# event) while the tool writes its output, while the plug-in writes the
# output it transforms into, and while the tool copies standard input to a
# scratch file; Ctrl+Break sent on the console by a helper program. Each time
# the process must end as interrupted and leave nothing in the output folder
# and nothing of the tool's in the temporary folder. A plug-in copy left there
# by a run that crashed is removed by the next run.
#   interrupts-under-wine.sh WINDOWS_TOOL CONSOLE_EVENT WINE_RUN WINE_PREFIX
set -eu
windows_tool=$1
console_event=$2
wine_run=$3
prefix=$4
fail() { echo "interrupts under Wine: $*" >&2; exit 1; }
win() { "$wine_run" "$prefix" "$windows_tool" "$@"; }

win --version > /dev/null  # makes the prefix on first use
work=$(mktemp -d "$prefix/drive_c/qkz-interrupts-XXXXXX")
feeder=""
trap '[ -z "$feeder" ] || kill "$feeder" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
temp=$("$wine_run" "$prefix" winepath -u "$("$wine_run" "$prefix" cmd /c 'echo %TEMP%' | tr -d '\r')")
[ -d "$temp" ] || fail "no temporary folder at $temp"
# The tool's files in the temporary folder: its scratch files and plug-in
# copies.
ours() { (cd "$temp" && ls -A | grep -E '^qkz' | LC_ALL=C sort) || true; }
before=$(ours)

# Little to read and much to do: a flat image of 12000 x 12000 decodes to
# 432 MB; one of noise of 8000 x 8000 takes a while to transform.
{ printf 'P6\n12000 12000\n255\n'; head -c 432000000 /dev/zero; } | cjpeg -quality 90 > flat.jpg
{ printf 'P6\n8000 8000\n255\n'; head -c 192000000 /dev/urandom; } | cjpeg -quality 95 > noise.jpg
mkdir out

# Waits until a file of the pattern holds data while process $1 runs.
wait_for_data() {
  for _ in $(seq 3000); do
    for f in $2; do [ -s "$f" ] && return 0; done
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.01
  done
  return 1
}

# Whether the interrupted process ended as interrupted (0xC000013A, of which
# Wine passes on the low byte) and left nothing behind.
judge() {
  what=$1
  status=$2
  [ "$status" -eq 58 ] || fail "$what: the process ended with status $status, not as interrupted"
  [ -z "$(ls -A out)" ] || fail "$what: left in the output folder: $(ls -A out | tr '\n' ' ')"
  [ "$(ours)" = "$before" ] || fail "$what: left in the temporary folder: $(ours | tr '\n' ' ')"
}

interrupt() {
  what=$1
  pattern=$2
  shift 2
  # Not through win: the signal goes to Wine's own process.
  "$wine_run" "$prefix" "$windows_tool" "$@" > /dev/null 2>&1 &
  pid=$!
  wait_for_data "$pid" "$pattern" || fail "$what: the work ended before it could be interrupted"
  kill -INT "$pid"
  status=0
  wait "$pid" || status=$?
  judge "$what" "$status"
}

interrupt "Ctrl+C while the tool writes" 'out/flat.ppm.qkzjpeg-*' decode flat.jpg -o out/flat.ppm
interrupt "Ctrl+C while the plug-in writes" 'out/rot.jpg.qkzjpeg-*' \
  transform noise.jpg out/rot.jpg --rotate 90 --progressive --optimize

# Standard input arrives in part and then waits, while the tool copies it.
rm -f release
{ head -c 1000000 noise.jpg; while [ ! -e release ]; do sleep 0.05; done; } |
  "$wine_run" "$prefix" "$windows_tool" decode - -o out/piped.ppm > /dev/null 2>&1 &
pid=$!
wait_for_data "$pid" "$temp/qkzjpeg-stdin-*" || fail "standard input: no copy was made"
kill -INT "$pid"
# The pipeline ends once its feeder does, when Wine's process has gone.
while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
touch release
status=0
wait "$pid" || status=$?
judge "Ctrl+C while standard input is copied" "$status"

# Ctrl+Break comes from the console only; Wine delivers it to a program on a
# console of its own, which it makes only for a terminal.
status=0
tool_name=$("$wine_run" "$prefix" winepath -w "$windows_tool" | tr -d '\r')
if command -v script > /dev/null; then
  script -qec "'$wine_run' '$prefix' '$console_event' 'out\\flat.ppm.qkzjpeg-*' '$tool_name' \
    decode flat.jpg -o out/flat.ppm -q > event.out 2>&1" /dev/null > /dev/null 2>&1 || status=$?
else
  status=127
fi
if [ "$status" -eq 0 ] && grep -q "exit 0x" event.out; then
  grep -q "exit 0xc000013a" event.out || fail "Ctrl+Break: the process ended with $(grep -a 'exit 0x' event.out)"
  judge "Ctrl+Break" 58
else
  echo "interrupts under Wine: SKIPPED Ctrl+Break: this Wine cannot send the console event: $(head -1 event.out 2>/dev/null)"
  rm -f out/*
fi

# What a crashed run left (named for its process, which has ended) goes with
# the next run that makes such a file: a copy of the plug-in, a copy of
# standard input.
for left in "$temp/qkzplugin-4000000000-1.dll" "$temp/qkzjpeg-stdin-4000000000-0badf00d"; do
  printf 'left by a crashed run' > "$left"
done
printf 'P6\n8 8\n255\n' > small.ppm
head -c 192 /dev/zero >> small.ppm
cjpeg small.ppm > small.jpg
win decode - -o out/small.ppm < small.jpg > /dev/null
[ ! -e "$temp/qkzplugin-4000000000-1.dll" ] || fail "the plug-in copy of an ended process is still there"
[ ! -e "$temp/qkzjpeg-stdin-4000000000-0badf00d" ] || fail "the standard input copy of an ended process is still there"
[ "$(ours)" = "$before" ] || fail "left in the temporary folder after a run from standard input: $(ours | tr '\n' ' ')"

echo "interrupts under Wine: Ctrl+C while writing, while the plug-in writes and while copying standard input leaves nothing"
