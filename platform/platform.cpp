#include "platform.h"

#if KVR_WITH_VIRTUAL_PC
#include <atomic>
#include <cstdlib>

#include "sim/remote/remote_platform.h"
#include "sim/virtual_pc.h"
#endif
#if defined(_WIN32)
#include "win32/win32_platform.h"
#endif

namespace kvr::platform {

#if KVR_WITH_VIRTUAL_PC
namespace {

std::atomic<Platform*> testPlatform{nullptr};
sim::remote::RemoteVirtualPc* servedMachine = nullptr;
sim::VirtualPc* ownMachine = nullptr;

Platform& DefaultPlatform() {
  const char* home = std::getenv("KVR_VIRTUAL_PC");
#if defined(_WIN32)
  if (!home) return win32::Win32Platform();
#endif
  // A machine served by another process is shared with it; otherwise this
  // process runs its own.
  // Their ends wait for threads of theirs. A Windows DLL's statics end at
  // unload under the loader lock, where no thread can finish: there they are
  // never destroyed. The served machine never is (it keeps no files of ours).
  if (home) {
    static sim::remote::RemoteVirtualPc* served = sim::remote::RemoteVirtualPc::Connect(home, nullptr).release();
    if (served) {
      servedMachine = served;
      return served->AsPlatform();
    }
  }
#if defined(_WIN32)
  static sim::VirtualPc* virtualPc = new sim::VirtualPc(home ? home : "");
  ownMachine = virtualPc;
  return virtualPc->AsPlatform();
#else
  // Ends at exit, removing a temporary desktop folder.
  static sim::VirtualPc virtualPc(home ? home : "");
  ownMachine = &virtualPc;
  return virtualPc.AsPlatform();
#endif
}

}  // namespace

Platform& CurrentPlatform() {
  if (Platform* chosen = testPlatform.load()) return *chosen;
  static Platform& chosen = DefaultPlatform();
  return chosen;
}

void UsePlatformForTests(Platform* platform) { testPlatform.store(platform); }

MachineWindows& TestMachineWindows() {
  static MachineWindows machine;
  return machine;
}

void UseMachineWindowsForTests(MachineWindows machine) { TestMachineWindows() = std::move(machine); }

MachineWindows CurrentMachineWindows() {
  if (TestMachineWindows().create) return TestMachineWindows();
  CurrentPlatform();
  if (auto* served = servedMachine)
    return {[served] { return served->CreateWindow(); },
            [served](Handle window) { return served->TakeDeviceChanges(window); },
            [served](Handle window) { served->DestroyWindow(window); }};
  if (auto* own = ownMachine)
    return {[own] { return own->Hardware().CreateWindow(); },
            [own](Handle window) { return own->Hardware().TakeDeviceChanges(window); },
            [own](Handle window) { own->Hardware().DestroyWindow(window); }};
  return {};
}

#elif defined(_WIN32)

Platform& CurrentPlatform() { return win32::Win32Platform(); }

MachineWindows CurrentMachineWindows() { return {}; }

#else
#error "a build without the virtual PC needs real Windows"
#endif

}  // namespace kvr::platform
