// Where the 16-byte key that enciphers the rescue password on the device is
// kept: a binary setting under HKLM\SOFTWARE\KVR-RX720\<component>. Every
// build that must read the same devices reads the same value, so the name is
// shared by the library and the tools that install or inspect the setting.
#pragma once

namespace kvr::library_key {

inline constexpr char kSettingComponent[] = "SensorPollex";
inline constexpr char kSettingName[] = "LibraryKey";
inline constexpr unsigned kKeyBytes = 16;

}  // namespace kvr::library_key
