#!/bin/bash
# kvr_resize as a tester runs it on a served virtual PC: a new split written
# with its bar, and the drives the virtual PC shows after a replug.
set -u
tool=$1
vpc=$2
device_tool=$3
source "$(dirname "$0")/../../testing/served_pc.sh"
served_pc_start "$vpc" "$device_tool" 1G
mkdir -p "$work/images/content"
echo "first area" > "$work/images/content/readme.txt"
xorriso -as mkisofs -quiet -V DOvoru -o "$work/images/MyISO.iso" "$work/images/content" || fail "no ISO"

"$tool" --percent 50 2>/dev/null && fail "ran without its image"
out=$("$tool" --public 200 --images "$work/images") || fail "resize: $out"
echo "$out" | grep -q "100%" || fail "no finished bar in: $out"
echo "$out" | grep -q "after: Public 200 MB" || fail "new split not read back in: $out"
"$tool" --public 39 --images "$work/images" >/dev/null && fail "a 39 MB Public disk was taken"

"$vpc" unplug "$work/pc" 1 || fail "unplug"
"$vpc" plug "$work/pc" 1 "$work/device" || fail "replug"
shown=$("$vpc" show "$work/pc") || fail "show"
echo "$shown" | grep -q 'D:  removable  FAT32 .* label "Public"' || fail "no Public disk in: $shown"
echo "$shown" | grep -q 'E:  CD-ROM     CDFS .* label "DOvoru"' || fail "no CD-ROM in: $shown"
echo "kvr_resize commands: all passed"
