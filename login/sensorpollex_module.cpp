// The library's load and unload: each process joins the shared sections and
// sets up its own state.
#include "login/pollex_library.h"
#include "login/shared_sections.h"

#if defined(_WIN32)
#include <windows.h>

// Windows keeps one copy of these sections for every process that loads the
// library.
__attribute__((section(".Finger"), shared)) kvr::login::DeviceFlags sharedFlags = {0, 0};
__attribute__((section("SHAREDAT"), shared)) kvr::login::SharedData sharedData = {};

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) kvr::login::Pollex().Attach({&sharedFlags, &sharedData}, GetCurrentThreadId());
  if (reason == DLL_PROCESS_DETACH) kvr::login::Pollex().Detach();
  return TRUE;
}
#else
#include <cstdlib>
#include <unistd.h>

namespace {
// Made on first use: the load hook runs before this file's initialisers would.
kvr::login::SharedSections& MachineSections() {
  static kvr::login::SharedSections sections;
  return sections;
}
}  // namespace

static void SensorPollexUnload() {
  kvr::login::Pollex().Detach();
  kvr::login::UnmapMachineSections(MachineSections());
}

// Without sections every export reports failure (the library then has no
// shared record to work on). The end is registered after the start made the
// platform, so that it runs while the platform still exists (exit handlers
// run in reverse order, both at exit and when the library is unloaded).
__attribute__((constructor)) static void SensorPollexLoad() {
  MachineSections() = kvr::login::MapMachineSections();
  kvr::login::Pollex().Attach(MachineSections(), uint32_t(gettid()));
  std::atexit(SensorPollexUnload);
}
#endif
