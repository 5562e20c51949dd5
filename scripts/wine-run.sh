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
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
# Headless runs use Wine's null display driver, so that windows, dialogs and
# their timers work without an X server; wine-x-run.sh asks for X.
graphics="${KVR_WINE_GRAPHICS:-null}"
ready="$WINEPREFIX/.kvr-ready-$graphics"
# Tests start in parallel: the first one creates the prefix while the others
# wait, so none of them runs in a half-made prefix.
if [ ! -f "$ready" ]; then
  (
    flock 9
    if [ ! -f "$ready" ]; then
      "$wine64" wineboot --init >/dev/null 2>&1
      "$wineserver" -w
      if [ "$graphics" = null ]; then
        "$wine64" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
        "$wineserver" -w
      fi
      touch "$ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec "$wine64" "$@"
