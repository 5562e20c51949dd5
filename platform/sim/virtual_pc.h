// The virtual PC: a simulated Windows host with a chosen version and user,
// a system drive C:, a root hub into which emulated devices are plugged, a
// clock that tests may run fast or step, and a home folder that keeps its
// registry, desktop and settings. It is the second adapter of every port.
#pragma once

#include <memory>
#include <string>

#include "machine.h"
#include "removal_warning.h"
#include "platform/platform.h"
#include "sim_clock.h"
#include "sim_ports.h"
#include "sim_registry.h"

namespace kvr::platform::sim {

class VirtualPc {
 public:
  // An empty home keeps everything in memory (the desktop is a fresh
  // temporary folder). A home folder is created if needed and holds
  // "registry.reg", "machine.txt" and "desktop/".
  explicit VirtualPc(std::string home = {});
  ~VirtualPc();

  const std::string& Home() const { return home_; }
  SimRegistry& Registry() { return registry_; }
  SimSystem& System() { return system_; }
  SimShell& Shell() { return shell_; }
  Machine& Hardware() { return machine_; }
  SimClock& Clock() { return clock_; }
  Platform& AsPlatform() { return platform_; }
  // The unsafe-removal warnings this machine shows (on no screen until told one).
  RemovalWarnings& Warnings() { return warnings_; }
  // The screen that shows this machine: its warnings and folder windows
  // appear there (null: none).
  void ShowOn(WindowPort* windows) {
    warnings_.ShowOn(windows);
    shell_.Folders().ShowOn(windows);
  }

  // Version and user are saved in the home folder.
  void SetRelease(WindowsRelease release);
  void SetUser(UserKind user);
  // The default language and with it the ANSI code page, or `codePage` when
  // it is not 0 (saved in the home folder too).
  void SetLanguage(uint16_t language, uint32_t codePage = 0);

  bool Plug(int port, std::shared_ptr<emulator::DeviceEndpoint> device) { return machine_.Plug(port, device); }
  void Unplug(int port) { machine_.Unplug(port); }
  // Lets machine time pass until pending re-enumerations are done.
  bool Settle() { return machine_.Settle(); }

 private:
  void SaveSettings();

  std::string home_;
  std::string desktop_;
  bool temporaryDesktop_ = false;
  SimClock clock_;
  Machine machine_;
  SimRegistry registry_;
  SimSystem system_;
  SimStorage storage_;
  SimDevices devices_;
  SimModules modules_;
  SimSync sync_;
  SimShell shell_;
  Platform platform_;
  RemovalWarnings warnings_;
};

}  // namespace kvr::platform::sim
