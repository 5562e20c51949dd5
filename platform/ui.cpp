#include "platform/ui.h"

#include <atomic>
#include <cstdlib>
#include <string>

#if defined(_WIN32)
#include "platform/win32/win32_ui.h"
#else
#include "platform/sim/desktop/virtual_desktop.h"
#include "platform/sim/sim_clock.h"
#endif

namespace kvr::platform {
namespace {

std::atomic<Ui*> testUi{nullptr};

Ui& DefaultUi() {
#if defined(_WIN32)
  return win32::Win32Ui();
#else
  // A process of its own: its desktop runs on a clock at real speed.
  static sim::SimClock clock;
  static sim::VirtualDesktop desktop(clock);
  // Processes joined to one served virtual PC see each other's windows.
  if (const char* home = std::getenv("KVR_VIRTUAL_PC")) desktop.ShareWindowsIn(std::string(home) + "/desktop-windows");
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
