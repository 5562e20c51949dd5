#!/bin/bash
# Runs a 64-bit Windows program that shows windows under Wine on a virtual X
# server (Xvfb), with a Wine prefix of its own beside the headless one. The
# prefix's Wine processes end with the X server, so the next run starts clean.
here=$(cd "$(dirname "$0")/.." && pwd)
export KVR_WINEPREFIX="${KVR_WINEPREFIX_X:-$here/build/wineprefix-x}"
export KVR_WINE_GRAPHICS=x11
exec xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  "$0" "$@"
  status=$?
  WINEPREFIX=$KVR_WINEPREFIX wineserver -k 2>/dev/null
  exit $status' "$here/scripts/wine-run.sh" "$@"
