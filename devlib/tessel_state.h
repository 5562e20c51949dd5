// Tessel's process-wide state in one record: the transport chosen by the
// version test, the command time-out, the bound ASPI functions, the device
// table kept for hosts that track arrivals, and the progress of a firmware
// update. Tests start from a clean record with ResetTesselState.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/ports/aspi.h"
#include "platform/ports/handle.h"

namespace kvr::tessel {

inline constexpr int kTableEntries = 16;
// Marks an empty path in the device table.
inline constexpr const char* kEmptyPath = "XXX";

struct DeviceTableEntry {
  std::string instance;  // the device-instance part of the interface path
  std::string unitPaths[2] = {kEmptyPath, kEmptyPath};
  bool Empty() const { return instance.empty(); }
};

struct TesselState {
  // Set by the version test and never cleared, as every command reads them.
  bool nt5 = false;
  bool nt6 = false;
  bool aspi = false;
  uint32_t timeoutSeconds = 2;

  platform::Handle aspiModule = platform::kNullHandle;
  platform::aspi::SendCommandFunction sendAspiCommand = nullptr;
  platform::aspi::GetSupportInfoFunction getAspiSupportInfo = nullptr;

  std::array<DeviceTableEntry, kTableEntries> table;
  int tableCount = 0;
  std::array<platform::Handle, kTableEntries> tableHandles{};
  std::array<platform::Handle, 2> notifications{};

  // Percent of a running firmware update (100 once it ended, whatever the result).
  std::atomic<int> flashProgress{0};
};

TesselState& Tessel();
void ResetTesselState();

}  // namespace kvr::tessel
