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
#include <unistd.h>

namespace {
kvr::login::SharedSections machineSections;
}

// Without sections every export reports failure (the library then has no
// shared record to work on).
__attribute__((constructor)) static void SensorPollexLoad() {
  machineSections = kvr::login::MapMachineSections();
  kvr::login::Pollex().Attach(machineSections, uint32_t(gettid()));
}
__attribute__((destructor)) static void SensorPollexUnload() {
  kvr::login::Pollex().Detach();
  kvr::login::UnmapMachineSections(machineSections);
}
#endif
