// The virtual PC's registry: keys and values in memory, read from and saved
// to a file in the .reg text format (REGEDIT4), so the same file that
// installs delivered settings on Windows can be imported here.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <variant>

#include "platform/ports/registry_port.h"

namespace kvr::platform::sim {

class SimRegistry final : public RegistryPort {
 public:
  // With a backing file, every change is saved to it; the file is read now if it exists.
  explicit SimRegistry(std::string backingFile = {});

  // Merges the keys and values of a .reg text; false (and nothing merged) on a syntax error.
  bool ImportRegText(const std::string& text, std::string* error = nullptr);
  std::string ExportRegText() const;

  std::optional<std::vector<uint8_t>> ReadBinary(RegistryRoot root, const std::string& keyPath,
                                                 const std::string& valueName) override;
  bool WriteBinary(RegistryRoot root, const std::string& keyPath, const std::string& valueName,
                   const std::vector<uint8_t>& value) override;
  std::optional<uint32_t> ReadDword(RegistryRoot root, const std::string& keyPath,
                                    const std::string& valueName) override;
  bool WriteDword(RegistryRoot root, const std::string& keyPath, const std::string& valueName, uint32_t value) override;

 private:
  using Value = std::variant<uint32_t, std::vector<uint8_t>>;
  // Key paths are kept with their root name and compared without case, as Windows does.
  using Key = std::map<std::string, Value>;

  static std::string FullKey(RegistryRoot root, const std::string& keyPath);
  void SaveLocked() const;

  mutable std::mutex mutex_;
  std::string backingFile_;
  std::map<std::string, Key> keys_;
};

}  // namespace kvr::platform::sim
