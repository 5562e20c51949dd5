#!/bin/bash
# Shows the win64 gallery under Wine on a virtual X server and takes a
# screenshot of each of its windows with xwd.
#   gallery-under-wine.sh KVR_GALLERY_EXE XWD_PNG OUT_DIR
# Fails when a window did not appear.
set -u
exe=$1 convert=$2 out=$3
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out"
rm -f "$out"/*.png "$out"/*.xwd

display=":$((100 + $$ % 400))"
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null' EXIT
for _ in $(seq 100); do xwininfo -root -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done

export DISPLAY=$display
export KVR_WINEPREFIX="${KVR_WINEPREFIX_X:-$here/build/wineprefix-x}"
export KVR_WINE_GRAPHICS=x11
shots=0
while read -r word name x y w h; do
  [ "$word" = showing ] || continue
  sleep 0.5  # Wine hands the window's pixels to X a moment after painting
  xwd -root -silent -display "$display" >"$out/$name.xwd" &&
    "$convert" "$out/$name.xwd" "$out/$name.png" "$x" "$y" "$w" "$h" && rm -f "$out/$name.xwd" &&
    echo "$out/$name.png" && shots=$((shots + 1))
done < <("$here/scripts/wine-run.sh" "$exe" --hold 2)
# Let the prefix's Wine processes end with this display.
WINEPREFIX=$KVR_WINEPREFIX wineserver -k 2>/dev/null
if [ "$shots" -ne 3 ]; then
  echo "gallery under Wine: $shots of 3 windows appeared"
  exit 1
fi
