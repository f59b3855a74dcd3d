#!/bin/sh
# Runs a program of the windows build under Wine, headless and quiet, in a
# prefix of its own under the build folder: wine-run.sh PREFIX PROGRAM ARGS...
# The prefix is made on first use (once, even when tests start together).
set -e
prefix=$1
shift
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
# No installers for the .NET and HTML engines, and no display.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  flock "$prefix.lock" sh -c '[ -f "$WINEPREFIX/system.reg" ] || { wineboot -i && wineserver -w; }' >/dev/null 2>&1
fi
# Wine's session processes (its server and services) start with the first
# program that needs them and inherit that program's standard streams. When
# those are a pipe, whatever reads it (a test runner listing or running
# tests) would wait for them as long as they live, so a program's output to a
# pipe goes through files, handed on when it ends.
if [ -p /dev/stdout ] || [ -p /dev/stderr ]; then
  out=$(mktemp) err=$(mktemp)
  status=0
  wine "$@" >"$out" 2>"$err" || status=$?
  cat "$out"
  cat "$err" >&2
  rm -f "$out" "$err"
  exit "$status"
fi
exec wine "$@"
