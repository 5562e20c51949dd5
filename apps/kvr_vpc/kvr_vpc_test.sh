#!/bin/bash
# The README's kvr_vpc commands, as a user runs them: a served virtual PC,
# an emulated device plugged in, the media mode switched.
set -u
vpc=$1
device_tool=$2
source "$(dirname "$0")/../../testing/served_pc.sh"
served_pc_start "$vpc" "$device_tool" 256M --windows xpsp2 --user admin --speed 50 --language 0x0411
before=$("$vpc" show "$work/pc") || fail "show"
echo "$before" | grep -q 'E:  CD-ROM     CDFS .* label "DOvoru"' || fail "no CD-ROM on E: in: $before"
echo "$before" | grep -q 'D:  removable  FAT32 .* label "Public"' || fail "no Public disk on D: in: $before"
echo "$before" | grep -q "login state: 55 55" || fail "not logged out in: $before"
echo "$before" | grep -q "^Language 0x0411, ANSI code page 932$" || fail "not Japanese in: $before"

"$vpc" media "$work/pc" AA >/dev/null || fail "media AA"
after=$("$vpc" show "$work/pc") || fail "show after"
echo "$after" | grep -q 'E:  removable  FAT32 .* label "Security"' || fail "no Security disk on E: in: $after"
echo "$after" | grep -q "login state: AA AA" || fail "not logged in: $after"

"$vpc" unplug "$work/pc" 1 || fail "unplug"
"$vpc" show "$work/pc" | grep -q '^  D:' && fail "D: still there after unplug"
"$vpc" show "$work/nowhere" 2>/dev/null && fail "show without a server succeeded"
echo "kvr_vpc commands: all passed"
