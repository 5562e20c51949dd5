// Resources a module carries on hosts without PE resources: the build turns
// each resource file into a byte array that registers itself at start-up
// with the module that holds it, so lookups find it by module, type and id
// as Windows' resource functions do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/ports/module_port.h"

namespace kvr::platform::sim {

class EmbeddedResource {
 public:
  // `data` must be static: it stays where it is for the life of the module.
  EmbeddedResource(const char* type, uint16_t id, const uint8_t* data, uint32_t size);
};

// The resource in the module that holds `addressInModule` (nullptr: the
// program). Windows hosts look in the real module's resources instead.
std::optional<ResourceBytes> FindEmbeddedResource(const void* addressInModule, const std::string& type,
                                                  uint16_t id);

}  // namespace kvr::platform::sim
