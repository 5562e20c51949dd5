// Configuration values of the whole system (keys, initialisation vectors).
// They live in the registry under HKLM\SOFTWARE\KVR-RX720\<component>, are
// installed with their delivered values (config/delivered_settings.reg) and
// are never built into the code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvr::platform {

inline const char* const kSettingsKeyPrefix = "SOFTWARE\\KVR-RX720\\";

// The binary setting, or nothing when it is missing.
std::optional<std::vector<uint8_t>> ReadBinarySetting(const std::string& component, const std::string& name);

}  // namespace kvr::platform
