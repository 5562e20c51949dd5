/*
 * Starts and ends the library around the shared state from Ridgeon(). StartRidgeon reads the
 * Windows family into the shared link, picks the carrier for it, loads the carrier libraries that
 * family needs, and then starts the command trace. ChooseCarrier tries to open the system volume,
 * and only an access-denied failure leads on to the Vista bridge probe or to the hub port carrier.
 * EndRidgeon unloads whichever module handles are set and then resets the whole module record.
 */
#include "library_lifecycle.h"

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

// Vista lets a normal user reach the bridge through pass-through on its
// removable or CD-ROM volume even when the system drive is refused. Only a
// volume that answers as the bridge counts.
bool VistaBridgeReachable() {
  auto& storage = CurrentPlatform().storage;
  // Letters A and B are never probed; only C through Z.
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    const auto type = storage.GetDriveType(std::string(1, letter) + ":\\");
    if (type != platform::DriveType::Removable && type != platform::DriveType::CdRom) continue;
    const auto handle = OpenVolume(letter);
    // An invalid handle and a null handle both mean the volume could not be opened, so the letter
    // is skipped.
    if (handle == kInvalidHandle || handle == kNullHandle) continue;
    DeviceLink probe;
    probe.carrier = CarrierKind::PassThrough;
    probe.handle = handle;
    uint8_t inquiry[80] = {};
    const bool bridge = Inquiry(probe, inquiry) && IsBridge(inquiry);
    // The handle is closed before any return, whatever the inquiry answered.
    storage.CloseHandle(handle);
    if (bridge) return true;
  }
  return false;
}

// ASPI families always get Aspi, and other non-NT families get PassThrough. NT families get
// PassThrough unless opening the system volume is refused with access denied.
CarrierKind ChooseCarrier(WindowsFamily windows) {
  if (IsAspiFamily(windows)) return CarrierKind::Aspi;
  if (!IsNtFamily(windows)) return CarrierKind::PassThrough;
  auto& platform = CurrentPlatform();
  const std::string systemDirectory = platform.system.SystemDirectory();
  // When the system directory cannot be read, the system drive is taken to be C.
  const char systemLetter = systemDirectory.empty() ? 'C' : systemDirectory[0];
  const auto handle = OpenVolume(systemLetter);
  if (handle != kInvalidHandle && handle != kNullHandle) {
    platform.storage.CloseHandle(handle);
    return CarrierKind::PassThrough;
  }
  // Any failure other than access denied still keeps PassThrough.
  if (platform.system.LastError() != platform::error::kAccessDenied) return CarrierKind::PassThrough;
  if (windows == WindowsFamily::Vista && VistaBridgeReachable()) return CarrierKind::PassThrough;
  // HubPort is reached only when access is denied and, on Vista, no removable or CD-ROM volume
  // answers as the bridge.
  return CarrierKind::HubPort;
}

std::string DirectoryOf(const std::string& path) {
  const auto at = path.find_last_of("\\/");
  // The trailing separator is kept so a module name can be appended directly: "C:\x\r.dll" gives
  // "C:\x\". A path with no separator gives an empty string.
  return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

}  // namespace

bool StartRidgeon(const std::string& ownPath) {
  RidgeonState& state = Ridgeon();
  auto& platform = CurrentPlatform();
  DeviceLink& link = state.link;
  // An unsupported family is recorded, but start goes on and a carrier is still chosen.
  state.unsupportedWindows = !RefreshWindowsFamily(link);
  link.carrier = ChooseCarrier(link.windows);
  // The ASPI module is loaded only for ASPI families; its handle is what EndRidgeon later checks.
  if (IsAspiFamily(link.windows)) state.modules.aspiModule = platform.modules.LoadModule(platform::aspi::kModuleName);
  // KVRUSB comes from Ridgeon's own folder, never from the search path.
  if (IsNtFamily(link.windows) || link.windows == WindowsFamily::WindowsMe)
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
      // The modules loaded above stay recorded in the state, so EndRidgeon can still unload them.
      state.startRefused = true;
      return false;
  }
  return true;
}

void EndRidgeon() {
  RidgeonState& state = Ridgeon();
  auto& modules = CurrentPlatform().modules;
  // A null handle marks a module that was never loaded, so it is not unloaded.
  if (state.modules.aspiModule != kNullHandle) modules.UnloadModule(state.modules.aspiModule);
  if (state.modules.kvrusbModule != kNullHandle) modules.UnloadModule(state.modules.kvrusbModule);
  // Resets every field of the module record to its default, not only the two handles unloaded
  // above.
  state.modules = CarrierModules{};
}

}  // namespace kvr::device
