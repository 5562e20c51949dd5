#!/bin/bash
# Runs kvr_device's commands as the README shows them and checks what they print and write.
set -euo pipefail
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAILED: $*" >&2; exit 1; }

"$tool" create dev --capacity 471040 | grep -q "factory-fresh" || fail create
"$tool" create dev --capacity 471040 2>/dev/null && fail "create over an existing device"
"$tool" show dev > show.txt
grep -q "^capacity_sectors=471040$" show.txt || fail "show: settings"
grep -q "^media_mode=55$" show.txt || fail "show: state"
grep -q "^unit 0: disk, 512-byte blocks, 81920 blocks (Public disk)$" show.txt || fail "show: unit 0"
grep -q "^unit 1: CD-ROM, 2048-byte blocks, [0-9]* blocks (first area)$" show.txt || fail "show: unit 1"

# Raw sectors to and from files: the size marker, then a round trip.
"$tool" read dev 102399 1 marker.bin
[ "$(od -An -tx1 -j504 -N8 marker.bin | tr -d ' \n')" = "4a4d333600014000" ] || fail "read: size marker"
head -c 1000 /dev/urandom > data.bin
"$tool" write dev 5000 data.bin | grep -q "wrote 2 sectors at 5000" || fail write
"$tool" read dev 5000 2 back.bin
cmp -n 1000 data.bin back.bin || fail "read back"

# Raw CDBs and control requests.
"$tool" cdb dev --in 4 cf 41 00 00 00 00 00 00 00 00 00 00 | grep -q "55 55 00 00" || fail "cdb: login state"
"$tool" cdb dev cf 30 aa 00 00 00 | grep -q "status GOOD" || fail "cdb: media mode"
"$tool" show dev | grep -q "^unit 1: disk, 512-byte blocks, 81920 blocks (Security disk)$" || fail "show: Security disk"
"$tool" usb dev 80 06 40 cf 00 00 02 00 | grep -q "aa aa" || fail "usb: login state"
out=$("$tool" cdb dev cf 99 00 00 00 00) && fail "cdb: unknown command succeeded"
echo "$out" | grep -q "sense key 05, ASC 20" || fail "cdb: sense"
out=$("$tool" usb dev 80 06 99 cf 00 00 00 00) && fail "usb: unknown request succeeded"
[ "$out" = "stall" ] || fail "usb: stall"

# A finger and a capture.
cat > finger.pgm <<PGM
P2
200 64
255
PGM
for ((i = 0; i < 200 * 64; i++)); do echo $(( (i * 37) % 256 )); done >> finger.pgm
"$tool" finger dev finger.pgm --speed 2 --start-row 0 | grep -q "finger placed" || fail finger
grep -q "^finger.present=1$" dev/state.txt || fail "finger kept"
"$tool" capture dev 4 frames.png | grep -q "4 frames, 64 lines" || fail capture
[ "$(head -c 8 frames.png | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "capture: PNG"
"$tool" capture dev 2 frames.pgm > /dev/null
[ "$(head -c 11 frames.pgm | tr '\n' ' ')" = "P5 192 32 2" ] || fail "capture: PGM"
"$tool" finger dev finger.pgm --dpi 569 --sweep-rows 30 --centre-on-print --raw-greys > /dev/null || fail "finger options"
for key in finger.dpi=569 finger.sweep_rows=30 finger.centre_on_print=1 finger.level_background=0; do
  grep -q "^$key$" dev/state.txt || fail "finger: $key"
done
"$tool" finger dev finger.pgm --dpi 20 2> /dev/null && fail "finger: resolution out of range"
"$tool" finger dev none | grep -q "sensor empty" || fail "finger none"
echo "kvr_device commands: ok"
