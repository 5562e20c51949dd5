// Libraries loaded at run time (KVRUSB, WNASPI32, WtsApi32): load by name or
// path, bind exports by name or ordinal, unload; and the resources a module
// carries (the language tables).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "handle.h"

namespace kvr::platform {

// A bound export; the caller casts it to the export's real type.
using ProcAddress = void (*)();

// A resource's bytes inside its module; they stay valid while the module is loaded.
struct ResourceBytes {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
};

class ModulePort {
 public:
  virtual ~ModulePort() = default;

  // kNullHandle and LastError (kModNotFound) when the module is not there.
  virtual Handle LoadModule(const std::string& nameOrPath) = 0;
  // nullptr and LastError (kProcNotFound) when the export is not there.
  virtual ProcAddress BindByName(Handle module, const std::string& name) = 0;
  virtual ProcAddress BindByOrdinal(Handle module, uint16_t ordinal) = 0;
  virtual bool UnloadModule(Handle module) = 0;

  // The resource of the named `type` and numeric `id` in the module that
  // holds `addressInModule` (nullptr: the program's own module). Nothing,
  // and LastError kResourceTypeNotFound or kResourceNameNotFound, when the
  // module does not carry it.
  virtual std::optional<ResourceBytes> FindModuleResource(const void* addressInModule, const std::string& type,
                                                          uint16_t id) = 0;
};

}  // namespace kvr::platform
