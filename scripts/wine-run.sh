#!/bin/sh
# Runs a 64-bit Windows program under Wine, headless, with a prefix kept
# inside the build tree so that nothing outside the checkout is touched.
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX="${KVR_WINEPREFIX:-$here/build/wineprefix}"
mkdir -p "$WINEPREFIX"
export HOME="${HOME:-$WINEPREFIX}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wine64=/usr/lib/wine/wine64
[ -x "$wine64" ] || wine64=$(command -v wine64 || command -v wine)
exec "$wine64" "$@"
