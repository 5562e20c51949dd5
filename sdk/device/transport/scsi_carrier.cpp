/*
 * Implements the Send and Open that the SCSI carriers share, leaving the request block, discovery,
 * attachment and readiness to subclass hooks. Send turns the command's direction into the
 * carrier's flag, runs Execute, and appends a trace record when tracing is on. Open checks Ready,
 * runs Discover for a discovery open, checks the selected record and attaches to it. It then marks
 * the session open and uses INQUIRY to set the three-bit flag before FinishOpen.
 */
#include "scsi_carrier.h"

#include <algorithm>

#include "command_trace.h"
#include "device_commands.h"
#include "sdk/device/discovery/device_discovery.h"

namespace kvr::device {

bool ScsiCarrier::Send(DeviceLink& link, const CarriedCommand& carried, uint8_t* buffer) const {
  // A command with only a hub form, such as GetConfigDescriptor, fails without being sent.
  if (!carried.scsi) return false;
  const ScsiCommand& command = *carried.scsi;
  const uint8_t flag = DirectionFlag(command.direction);
  const bool success = Execute(link, command, flag, buffer);
  RidgeonState& state = Ridgeon();
  if (state.traceOn) {
    TraceCommand record;
    record.byteCount = command.byteCount;
    // The trace keeps only whether the flag equals 1. Pass-through reads (flag 1) record true,
    // while ASPI's 0x08 and 0x10 both record false.
    record.directionFlag = flag == 1;
    record.cdb.assign(command.cdb.begin(), command.cdb.begin() + std::min<size_t>(command.cdb.size(), 16));
    record.success = success;
    // A success with a buffer records byteCount bytes from it, and a success without a buffer
    // records byteCount zeros. A failure records no data.
    if (success && buffer) record.data.assign(buffer, buffer + command.byteCount);
    if (success && !buffer) record.data.assign(command.byteCount, 0);
    AppendTraceRecord(state.tracePath, record);
  }
  return success;
}

DeviceResult ScsiCarrier::Open(RidgeonState& state) const {
  if (const DeviceResult ready = Ready(state); ready != DeviceResult::Ok) return ready;
  if (state.openPurpose == kOpenDiscover) {
    state.devices.count = 0;
    if (const DeviceResult found = Discover(state); found != DeviceResult::Ok) return found;
    state.devices.SelectAfterDiscovery(state.devices.count);
  }
  if (const DeviceResult check = CheckSelectedRecord(state); check != DeviceResult::Ok) return check;
  const DeviceRecord& record = state.devices.records[state.devices.selected];
  if (const DeviceResult attached = Attach(state, record); attached != DeviceResult::Ok) return attached;
  state.sessionOpen = true;
  uint8_t inquiry[80] = {};
  if (!Inquiry(state.link, inquiry)) return DeviceResult::NoDevice;
  // Here the flag comes from the character '6' at INQUIRY byte 39; the hub-port carrier uses
  // identity-sector byte 48 instead.
  state.link.threeBitPixels = inquiry[39] == '6' ? 1 : 0;
  return FinishOpen(state, record);
}

}  // namespace kvr::device
