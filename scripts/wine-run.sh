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
# Without a preloader (Debian ships none) Wine finds the fixed addresses a
# Windows process needs only where the system's random layout left them free:
# a few starts in ten thousand failed, silently, with status 1 ("failed to
# map the shared user data"). A fixed layout leaves them free every time.
fixed=
if setarch "$(uname -m)" -R true 2>/dev/null; then fixed="setarch $(uname -m) -R"; fi
export fixed
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  flock "$prefix.lock" sh -c '[ -f "$WINEPREFIX/system.reg" ] || { $fixed wineboot -i && wineserver -w; }' >/dev/null 2>&1
fi
# Wine's session processes (its server and services) start with the first
# program that needs them and inherit that program's standard streams. When
# those are a pipe, whatever reads it (a test runner listing or running
# tests) would wait for them as long as they live, so a program's output to a
# pipe goes through files, handed on when it ends.
if [ -p /dev/stdout ] || [ -p /dev/stderr ]; then
  out=$(mktemp) err=$(mktemp)
  status=0
  $fixed wine "$@" >"$out" 2>"$err" || status=$?
  cat "$out"
  cat "$err" >&2
  rm -f "$out" "$err"
  exit "$status"
fi
exec $fixed wine "$@"
