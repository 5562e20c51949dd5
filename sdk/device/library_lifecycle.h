// Library start and end: version and carrier choice, the run-time loaded
// carrier libraries, and the command trace marker.
#pragma once

#include <string>

namespace kvr::device {

// False when the library must refuse to load (the trace file exists but
// cannot be written). `ownPath` is the full path of the Ridgeon module.
bool StartRidgeon(const std::string& ownPath);
void EndRidgeon();

}  // namespace kvr::device
