#!/bin/bash
# kvr_login as a user runs it on a served virtual PC: the user data of a new
# device, a sweep of a chosen finger image, the stamp, login and logout, LED
# and label.
set -u
tool=$1
vpc=$2
device_tool=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/testing/served_pc.sh"
served_pc_start "$vpc" "$device_tool" 256M --windows xpsp2 --user admin --speed 50 \
  --import "$root/config/delivered_settings.reg"

show=$("$tool" show) || fail "show: $show"
echo "$show" | grep -q "SwitchOnDevice: 1" || fail "open in: $show"
echo "$show" | grep -q "Security disk: logged out (GetDiskStatus 2)" || fail "state in: $show"
echo "$show" | grep -q "ReadUserData: 1  FingerIsEmpty: 1  PasswordIsEmpty: 1" || fail "user data in: $show"
echo "$show" | grep -q "public key: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00" || fail "key in: $show"
echo "$show" | grep -q "valid finger slots: none" || fail "slots in: $show"
echo "$show" | grep -q "password set: no" || fail "password in: $show"

# A sweep of the chosen image: the device reads its finger when plugged in.
"$vpc" unplug "$work/pc" 1 || fail "unplug"
"$device_tool" finger "$work/device" "$root/../shared/data/fingerprints/FVC2002_DB1_B/101_1.pgm" \
  --centre-on-print --start-row -40 --still 100 --speed 3 >/dev/null || fail "finger"
"$vpc" plug "$work/pc" 1 "$work/device" || fail "plug"
sweep=$("$tool" sweep --timeout 100000 --preview "$work/preview.png") || fail "sweep: $sweep"
echo "$sweep" | grep -Eq "KVRRX720Extract: 1  template [1-9][0-9]* bytes" || fail "capture in: $sweep"
[ -s "$work/preview.png" ] || fail "no preview written"

stamp=$("$tool" stamp) || fail "stamp: $stamp"
echo "$stamp" | grep -q "MultiDevicesCommand: 1" || fail "stamp result in: $stamp"
echo "$stamp" | grep -Eq "Public [D-Z]:  Security [D-Z]:" || fail "letters in: $stamp"

login=$("$tool" login --timeout 10000) || fail "login: $login"
echo "$login" | grep -q "LoginFingerDisk(10000): 1" || fail "login result in: $login"
echo "$login" | grep -Eq "Security disk: logged in, letter [D-Z]:" || fail "login state in: $login"
"$vpc" show "$work/pc" | grep -q "logged in" || fail "the machine does not see the login"
logout=$("$tool" logout --timeout 10000) || fail "logout: $logout"
echo "$logout" | grep -q "Security disk: logged out" || fail "logout state in: $logout"

"$tool" led flash | grep -q "FlashLEDDevice: 1" || fail "led flash"
"$tool" led off | grep -q "TurnOffLEDDevice: 1" || fail "led off"
"$tool" label on | grep -q "EnableLabelTag: 1" || fail "label on"
"$tool" label off | grep -q "DisableLabelTag: 1" || fail "label off"
"$tool" led blink 2>/dev/null && fail "an unknown LED state was taken"
echo "kvr_login commands: all passed"
