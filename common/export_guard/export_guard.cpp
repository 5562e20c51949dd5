#include "common/export_guard/export_guard.h"

#include <string>

#include "platform/platform.h"

namespace kvr {

void ReportEscapedException(const char* exportName, bool outOfMemory) noexcept {
  try {
    platform::CurrentPlatform().system.DebugOutput(std::string(exportName) +
                                                   (outOfMemory ? ": out of memory" : ": unexpected failure"));
  } catch (...) {
    // The result code still tells the caller.
  }
}

}  // namespace kvr
