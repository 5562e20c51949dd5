#include "platform/ui.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

#if defined(_WIN32)
#include "platform/win32/win32_ui.h"
#else
#include "platform/sim/desktop/virtual_desktop.h"
#include "platform/platform.h"
#endif

namespace kvr::platform {
namespace {

std::atomic<Ui*> testUi{nullptr};

Ui& DefaultUi() {
#if defined(_WIN32)
  return win32::Win32Ui();
#else
  // Timers run on the machine's clock (the process's own virtual PC or a
  // served one): its 32-bit tick count, carried on past its wrap.
  static sim::VirtualDesktop desktop([] {
    static std::mutex mutex;
    static uint32_t last = 0;
    static uint64_t high = 0;
    std::lock_guard<std::mutex> lock(mutex);
    uint32_t now = CurrentPlatform().system.TickCount();
    if (now < last) high += uint64_t{1} << 32;
    last = now;
    return high | now;
  });
  // Processes joined to one served virtual PC see each other's windows.
  if (const char* home = std::getenv("KVR_VIRTUAL_PC")) desktop.ShareWindowsIn(std::string(home) + "/desktop-windows");
  // Asked each time: tests put machines of their own in place and take them away.
  desktop.JoinDeviceBroadcasts({[] {
                                  const MachineWindows machine = CurrentMachineWindows();
                                  return machine.create ? machine.create() : kNullHandle;
                                },
                                [](Handle window) {
                                  const MachineWindows machine = CurrentMachineWindows();
                                  return machine.take ? machine.take(window) : std::vector<DeviceChangeEvent>{};
                                },
                                [](Handle window) {
                                  const MachineWindows machine = CurrentMachineWindows();
                                  if (machine.destroy) machine.destroy(window);
                                }});
  return desktop.AsUi();
#endif
}

}  // namespace

Ui& CurrentUi() {
  if (Ui* chosen = testUi.load()) return *chosen;
  static Ui& chosen = DefaultUi();
  return chosen;
}

void UseUiForTests(Ui* ui) { testUi.store(ui); }

}  // namespace kvr::platform
