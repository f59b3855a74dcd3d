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
# The first program to reach a prefix would start its server, which inherits
# that program's standard streams and outlives it while other programs use
# the prefix: a test runner reading those streams then waits on the server.
# So the server is started here with none of them (it returns at once when
# one is running already), and stays a minute after its last program.
wineserver -p60 </dev/null >/dev/null 2>&1 || true
exec wine "$@"
