// What the system asks of the Windows registry: DWORD and binary values
// under a key of one of two roots.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvr::platform {

enum class RegistryRoot { LocalMachine, CurrentUser };

class RegistryPort {
 public:
  virtual ~RegistryPort() = default;

  virtual std::optional<std::vector<uint8_t>> ReadBinary(RegistryRoot root, const std::string& keyPath,
                                                         const std::string& valueName) = 0;
  virtual bool WriteBinary(RegistryRoot root, const std::string& keyPath, const std::string& valueName,
                           const std::vector<uint8_t>& value) = 0;
  virtual std::optional<uint32_t> ReadDword(RegistryRoot root, const std::string& keyPath,
                                            const std::string& valueName) = 0;
  virtual bool WriteDword(RegistryRoot root, const std::string& keyPath, const std::string& valueName,
                          uint32_t value) = 0;
};

}  // namespace kvr::platform
