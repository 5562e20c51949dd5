// Module files of this project's build that a virtual PC loads for real: a
// library that loads its companion from its own folder (KVRUSB beside
// Ridgeon) finds the build's file for that DLL name there.
#pragma once

#include <optional>
#include <string>

#include "platform/sim/machine.h"

namespace kvr::platform::sim {

// The module for `path` ("<folder>\KVRUSB.DLL") when its folder holds the
// build's file of that name (KVRUSB.so, or KVRUSB.dll on Windows), loaded by
// the host system's loader; its exports bind by name. Nothing otherwise.
std::optional<BuiltInModule> LoadModuleFileBeside(const std::string& path);

}  // namespace kvr::platform::sim
