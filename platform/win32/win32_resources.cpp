// Resources compiled into a module (windres): the language tables.
#include "windows_headers.h"
#include "win32_platform_parts.h"

namespace kvr::platform::win32 {

std::optional<ResourceBytes> Win32Modules::FindModuleResource(const void* addressInModule, const std::string& type,
                                                             uint16_t id) {
  HMODULE module = nullptr;
  if (addressInModule && !(module = static_cast<HMODULE>(ModuleOfAddress(addressInModule)))) return std::nullopt;
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), type.c_str());
  if (!found) return std::nullopt;
  HGLOBAL loaded = LoadResource(module, found);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return std::nullopt;
  // Loaded resources need no release on the NT family; they live as long as the module.
  return ResourceBytes{static_cast<const uint8_t*>(data), static_cast<uint32_t>(SizeofResource(module, found))};
}

}  // namespace kvr::platform::win32
