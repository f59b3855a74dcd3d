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
exec wine "$@"
