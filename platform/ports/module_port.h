// Libraries loaded at run time (KVRUSB, WNASPI32, WtsApi32): load by name or
// path, bind exports by name or ordinal, unload.
#pragma once

#include <cstdint>
#include <string>

#include "handle.h"

namespace kvr::platform {

// A bound export; the caller casts it to the export's real type.
using ProcAddress = void (*)();

class ModulePort {
 public:
  virtual ~ModulePort() = default;

  // kNullHandle and LastError (kModNotFound) when the module is not there.
  virtual Handle LoadModule(const std::string& nameOrPath) = 0;
  // nullptr and LastError (kProcNotFound) when the export is not there.
  virtual ProcAddress BindByName(Handle module, const std::string& name) = 0;
  virtual ProcAddress BindByOrdinal(Handle module, uint16_t ordinal) = 0;
  virtual bool UnloadModule(Handle module) = 0;
};

}  // namespace kvr::platform
