/*
 * Reads a component's binary setting from the local-machine registry through the current
 * platform's registry port.
 */
#include "settings.h"

#include "platform.h"

namespace kvr::platform {

std::optional<std::vector<uint8_t>> ReadBinarySetting(const std::string& component, const std::string& name) {
  // The key path is the prefix followed directly by the component name; a missing value gives
  // nothing.
  return CurrentPlatform().registry.ReadBinary(RegistryRoot::LocalMachine, kSettingsKeyPrefix + component, name);
}

}  // namespace kvr::platform
