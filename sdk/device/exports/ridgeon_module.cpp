// The library's load and unload: library start may refuse the load.
#include "platform/platform.h"
#include "sdk/device/library_lifecycle.h"

namespace {
std::string OwnPath() {
  static const int anchor = 0;
  return kvr::platform::CurrentPlatform().system.ModulePath(&anchor);
}
}  // namespace

#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) return kvr::device::StartRidgeon(OwnPath()) ? TRUE : FALSE;
  if (reason == DLL_PROCESS_DETACH) kvr::device::EndRidgeon();
  return TRUE;
}
#else
#include <cstdlib>

static void RidgeonUnload() { kvr::device::EndRidgeon(); }

// A shared object cannot refuse its load here; a refused start leaves every
// open failing instead. The end is registered after the start made the
// platform, so that it runs while the platform still exists (exit handlers
// run in reverse order, both at exit and when the library is unloaded).
__attribute__((constructor)) static void RidgeonLoad() {
  kvr::device::StartRidgeon(OwnPath());
  std::atexit(RidgeonUnload);
}
#endif
