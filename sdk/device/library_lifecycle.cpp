#include "library_lifecycle.h"

#include <cstring>

#include "discovery/device_discovery.h"
#include "platform/platform.h"
#include "ridgeon_state.h"
#include "transport/command_trace.h"
#include "transport/device_commands.h"

namespace kvr::device {
namespace {

using platform::CurrentPlatform;
using platform::kInvalidHandle;
using platform::kNullHandle;

std::string VolumePath(char letter) { return std::string("\\\\.\\") + letter + ":"; }

// Vista lets a normal user reach the JMicron bridge through pass-through on
// its removable or CD-ROM volume even when the system drive is refused.
bool VistaBridgeReachable(DeviceLink& link) {
  auto& storage = CurrentPlatform().storage;
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    const auto type = storage.GetDriveType(std::string(1, letter) + ":\\");
    if (type != platform::DriveType::Removable && type != platform::DriveType::CdRom) continue;
    const auto handle =
        storage.OpenDevice(VolumePath(letter), platform::access::kGenericRead | platform::access::kGenericWrite,
                           platform::access::kShareRead | platform::access::kShareWrite);
    if (handle == kInvalidHandle || handle == kNullHandle) continue;
    link.handle = handle;
    link.scsiPath = 1;
    uint8_t inquiry[80] = {};
    const bool bridge = Inquiry(link, inquiry) && std::memcmp(inquiry + 36, "j33", 3) == 0;
    storage.CloseHandle(handle);
    link.handle = kNullHandle;
    if (bridge) return true;
  }
  return false;
}

void ChooseCarrier(DeviceLink& link) {
  link.scsiPath = 1;
  if (!(link.nt5 || link.nt6)) return;
  auto& platform = CurrentPlatform();
  const std::string systemDirectory = platform.system.SystemDirectory();
  const char systemLetter = systemDirectory.empty() ? 'C' : systemDirectory[0];
  const auto handle = platform.storage.OpenDevice(VolumePath(systemLetter),
                                                  platform::access::kGenericRead | platform::access::kGenericWrite,
                                                  platform::access::kShareRead | platform::access::kShareWrite);
  if (handle != kInvalidHandle && handle != kNullHandle) {
    platform.storage.CloseHandle(handle);
    return;
  }
  if (platform.system.LastError() != platform::error::kAccessDenied) return;
  link.scsiPath = 0;
  if (link.nt6 && VistaBridgeReachable(link)) link.scsiPath = 1;
  if (!link.scsiPath) link.handle = kNullHandle;
}

std::string DirectoryOf(const std::string& path) {
  const auto at = path.find_last_of("\\/");
  return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

}  // namespace

bool StartRidgeon(const std::string& ownPath) {
  RidgeonState& state = Ridgeon();
  auto& platform = CurrentPlatform();
  DeviceLink& link = state.link;
  state.unsupportedWindows = !RefreshOsFlags(link);
  ChooseCarrier(link);
  if (link.aspi) state.modules.aspiModule = platform.modules.LoadModule(platform::aspi::kModuleName);
  // KVRUSB comes from Ridgeon's own folder, never from the search path.
  if (link.nt5 || link.nt6 || link.winMe)
    state.modules.kvrusbModule = platform.modules.LoadModule(DirectoryOf(ownPath) + kvrusb::kModuleName);

  switch (StartCommandTrace(platform.system.DesktopFolder(), state.tracePath)) {
    case TraceStart::Off:
      break;
    case TraceStart::On:
      state.traceOn = true;
      platform.system.DebugOutput("Start Debug...");
      break;
    case TraceStart::CannotWrite:
      platform.system.DebugOutput("Couldn't Open WriteFile");
      state.startRefused = true;
      return false;
  }
  return true;
}

void EndRidgeon() {
  RidgeonState& state = Ridgeon();
  auto& modules = CurrentPlatform().modules;
  if (state.modules.aspiModule != kNullHandle) modules.UnloadModule(state.modules.aspiModule);
  if (state.modules.kvrusbModule != kNullHandle) modules.UnloadModule(state.modules.kvrusbModule);
  state.modules = CarrierModules{};
}

}  // namespace kvr::device
