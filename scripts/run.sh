#!/bin/bash
# The main job: a virtual PC running Windows XP SP2 (administrator) with an
# emulated KVR-RX720 plugged into its hub; shows what Windows sees of the
# device, opens the sensor through Ridgeon's device layer (discovery, drive
# letters, sensor model and calibration), switches its media mode and shows
# the drive letters change, then resizes the split with the layout writer and
# shows the drives after the device is plugged in again; last, a finger from
# ../shared/data is swept over the emulated sensor and captured with
# KVRRX720Extract: the result, status, frames per second and rows stitched
# are printed and the stitched image and the preview saved as PNG files.
# Then the login library SensorPollex, loaded by name by a host program
# (kvr_login), shows the device's user data, stamps the session and locks
# and unlocks the Security disk.
# The device and the machine are kept in build/main-job and reused.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/setup.sh
kvr_install_packages || { echo "could not install the needed packages"; exit 1; }
cmake --preset linux >/dev/null || exit 1
cmake --build --preset linux -j2 --target kvr_device kvr_vpc kvr_ridgeon kvr_resize kvr_login >/dev/null || exit 1
finger=../shared/data/fingerprints/FVC2002_DB1_B/101_1.pgm

bin=build/linux/bin
work=build/main-job
device=$work/device
home=$work/pc
mkdir -p "$work"

if [ ! -f "$device/settings.txt" ]; then
  "$bin/kvr_device" create "$device" --size 1G || exit 1
else
  echo "reusing the emulated device in $device"
fi

"$bin/kvr_vpc" serve "$home" --windows xpsp2 --user admin --speed 1 \
  --import config/delivered_settings.reg &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null' EXIT
for _ in $(seq 100); do
  [ -S "$home/server.sock" ] && break
  sleep 0.05
done
export KVR_VIRTUAL_PC=$root/$home

"$bin/kvr_vpc" plug "$home" 1 "$device" || exit 1
echo
"$bin/kvr_vpc" show "$home" || exit 1
echo
echo "Ridgeon opens the sensor:"
"$bin/kvr_ridgeon" || exit 1
echo
if "$bin/kvr_vpc" show "$home" | grep -q "logged in"; then mode=55; else mode=AA; fi
"$bin/kvr_vpc" media "$home" $mode || exit 1
echo
"$bin/kvr_vpc" show "$home" || exit 1
echo
echo "The resizing tool's layout writer: Public 30 % of the disk, Security the rest"
mkdir -p "$work/images/content"
echo "KVR-RX720 first area" > "$work/images/content/README.TXT"
xorriso -as mkisofs -quiet -V DOvoru -o "$work/images/MyISO.iso" "$work/images/content" 2>/dev/null || exit 1
"$bin/kvr_resize" --percent 30 --images "$work/images" || exit 1
"$bin/kvr_vpc" unplug "$home" 1 || exit 1
"$bin/kvr_vpc" plug "$home" 1 "$device" || exit 1
echo "After plugging the device in again:"
"$bin/kvr_vpc" show "$home" || exit 1
echo

# The sweep: the finger is placed while the device is out (a device reads its
# finger when plugged in). It waits off the strip for 100 frames, long enough
# for Ridgeon to open and calibrate the sensor, then slides down over it at
# 3 rows a frame.
echo "A finger swept over the sensor: $finger"
"$bin/kvr_vpc" unplug "$home" 1 || exit 1
"$bin/kvr_device" finger "$device" "$finger" --centre-on-print --start-row -40 --still 100 --speed 3 || exit 1
"$bin/kvr_vpc" plug "$home" 1 "$device" || exit 1
"$bin/kvr_ridgeon" sweep --device "$device" --stitched "$work/stitched.png" --preview "$work/preview.png" || exit 1
echo

# Logout brings the CD-ROM back in the Security disk's place; a login with
# the token of a fresh sweep shows the Security disk again.
echo "Logout:"
"$bin/kvr_ridgeon" logout || exit 1
echo
echo "Login with a finger swept again:"
"$bin/kvr_vpc" unplug "$home" 1 || exit 1
"$bin/kvr_device" finger "$device" "$finger" --centre-on-print --start-row -40 --still 100 --speed 3 || exit 1
"$bin/kvr_vpc" plug "$home" 1 "$device" || exit 1
"$bin/kvr_ridgeon" login || exit 1
echo

# SensorPollex as a host program uses it: loaded by name, its exports bound
# by name. It reads the user-data record from the hidden area, stamps this
# session on the device, then locks and unlocks the Security disk itself.
echo "SensorPollex, loaded by a host program:"
"$bin/kvr_login" show || exit 1
"$bin/kvr_login" stamp || exit 1
"$bin/kvr_login" logout --timeout 10000 || exit 1
"$bin/kvr_login" login --timeout 10000 || exit 1
