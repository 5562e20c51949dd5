# Sourced by the tools' command tests: a served virtual PC in a scratch folder,
# torn down on exit however the test ends.
#   served_pc_start VPC DEVICE_TOOL SIZE [serve options...]
# makes $work, an emulated device of SIZE, a served PC on $work/pc with the
# serve options (default: XP SP2, admin, speed 50), and plugs the device in.
# Without a DEVICE_TOOL (empty string) nothing is plugged.

fail() { echo "FAIL: $*"; exit 1; }

work=$(mktemp -d)
server=
trap 'if [ -n "$server" ]; then kill $server 2>/dev/null; wait $server 2>/dev/null; fi; rm -rf "$work"' EXIT

served_pc_start() {
  local vpc=$1 device_tool=$2 size=$3
  shift 3
  [ $# -gt 0 ] || set -- --windows xpsp2 --user admin --speed 50
  if [ -n "$device_tool" ]; then
    "$device_tool" create "$work/device" --size "$size" >/dev/null || fail "device not made"
  fi
  "$vpc" serve "$work/pc" "$@" >/dev/null &
  server=$!
  for _ in $(seq 100); do [ -S "$work/pc/server.sock" ] && break; sleep 0.05; done
  [ -S "$work/pc/server.sock" ] || fail "the virtual PC did not start serving"
  if [ -n "$device_tool" ]; then
    "$vpc" plug "$work/pc" 1 "$work/device" || fail "plug"
  fi
  export KVR_VIRTUAL_PC="$work/pc"
}
