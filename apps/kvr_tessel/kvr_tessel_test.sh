#!/bin/bash
# kvr_tessel as a user runs it on a served virtual PC: list, info, a raw
# round trip, a firmware update with its bar, and new VID/PID and serial.
set -u
tool=$1
vpc=$2
device_tool=$3
source "$(dirname "$0")/../../testing/served_pc.sh"
served_pc_start "$vpc" "$device_tool" 256M

list=$("$tool" list) || fail "list: $list"
echo "$list" | grep -q "1 device(s)" || fail "no device in: $list"
echo "$list" | grep -q "bridge kind 5, VID 152D PID 2339, firmware 1.6" || fail "kind/ids/firmware in: $list"
echo "$list" | grep -q "Public: D:  Security: (none)" || fail "letters in: $list"
info=$("$tool" info) || fail "info: $info"
echo "$info" | grep -q 'size marker: tag "JM36"' || fail "marker in: $info"
echo "$info" | grep -q "identity record: serial" || fail "identity in: $info"

head -c 65536 /dev/urandom > "$work/data"
"$tool" write 400000 "$work/data" | grep -q "Write2A: 1" || fail "write"
"$tool" read 400000 128 "$work/back" | grep -q "Read28: 1" || fail "read"
cmp -s "$work/data" "$work/back" || fail "raw sectors read back differ"

head -c 40000 /dev/urandom > "$work/firmware.bin"
flash=$("$tool" flash "$work/firmware.bin") || fail "flash: $flash"
echo "$flash" | grep -q "100%" || fail "no finished bar in: $flash"
echo "$flash" | grep -q "UpdateFlash: 1 (written and verified)" || fail "flash result in: $flash"
cmp -s <(head -c 40000 "$work/device/flash.bin") "$work/firmware.bin" || fail "flash contents differ"
head -c 70000 /dev/urandom > "$work/big.bin"
"$tool" flash "$work/big.bin" 2>/dev/null && fail "an image over 64 KB was taken"

"$tool" vidpid 1234 5678 | grep -q "SetVIDPID: 1" || fail "vidpid"
"$tool" serial ABC | grep -q "SetSerialNO: 1" || fail "serial"
"$tool" list | grep -q "VID 1234 PID 5678" || fail "new ids not read back"
echo "kvr_tessel commands: all passed"
