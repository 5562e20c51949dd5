// The Win32 adapter classes; only platform/win32/ sees them.
#pragma once

#include "platform/platform.h"

namespace kvr::platform::win32 {

class Win32Registry final : public RegistryPort {
 public:
  std::optional<std::vector<uint8_t>> ReadBinary(RegistryRoot root, const std::string& keyPath,
                                                 const std::string& valueName) override;
  bool WriteBinary(RegistryRoot root, const std::string& keyPath, const std::string& valueName,
                   const std::vector<uint8_t>& value) override;
  std::optional<uint32_t> ReadDword(RegistryRoot root, const std::string& keyPath,
                                    const std::string& valueName) override;
  bool WriteDword(RegistryRoot root, const std::string& keyPath, const std::string& valueName,
                  uint32_t value) override;
};

class Win32System final : public SystemPort {
 public:
  void DebugOutput(const std::string& text) override;
};

}  // namespace kvr::platform::win32
