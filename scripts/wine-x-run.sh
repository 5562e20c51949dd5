#!/bin/sh
# Runs a 64-bit Windows program that shows windows under Wine on a virtual X
# server (Xvfb), with a Wine prefix of its own beside the headless one.
here=$(cd "$(dirname "$0")/.." && pwd)
export KVR_WINEPREFIX="${KVR_WINEPREFIX_X:-$here/build/wineprefix-x}"
exec xvfb-run -a -s "-screen 0 1024x768x24" "$here/scripts/wine-run.sh" "$@"
