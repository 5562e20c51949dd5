#!/bin/bash
# The main job: sets up a fresh emulated KVR-RX720 on the virtual PC and
# takes it through discovery, enrolment, verification and login.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/setup.sh
kvr_install_packages || { echo "could not install the needed packages"; exit 1; }
cmake --preset linux >/dev/null && cmake --build --preset linux -j"$(nproc)" >/dev/null || exit 1
echo "Built: Ridgeon (cipher helpers), KVRUSB, Tessel and SensorPollex frames; build/linux/bin."
echo "The emulated KVR-RX720 is not built yet, so there is no device to run the main job on."
exit 3
