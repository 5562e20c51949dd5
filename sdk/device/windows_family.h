// The Windows releases the device layer tells apart, from the version the
// system reports; they decide the carrier, the library modules, the autorun
// settings and the media-change timing.
#pragma once

#include <cstdint>

#include "platform/ports/system_port.h"

namespace kvr::device {

enum class WindowsFamily : uint8_t {
  Unsupported,   // 95, NT 4 and anything unknown: every open fails
  Other9x,       // a 4.x release other than 98 and Me, with ASPI like them
  Windows98,     // 4.10
  WindowsMe,     // 4.90
  Windows2000,   // 5.0
  OtherNt5,      // a 5.x release other than 2000 and XP
  WindowsXp,     // 5.1 or 5.2 before service pack 2
  WindowsXpSp2,  // 5.1 or 5.2 whose service-pack text reads "Service Pack 2"
  Vista,         // 6.x
};

constexpr WindowsFamily WindowsFamilyOf(uint32_t major, uint32_t minor, bool servicePack2) {
  switch (major) {
    case 6:
      return WindowsFamily::Vista;
    case 5:
      if (minor == 0) return WindowsFamily::Windows2000;
      if (minor == 1 || minor == 2) return servicePack2 ? WindowsFamily::WindowsXpSp2 : WindowsFamily::WindowsXp;
      return WindowsFamily::OtherNt5;
    case 4:
      if (minor == 0) return WindowsFamily::Unsupported;
      if (minor == 10) return WindowsFamily::Windows98;
      if (minor == 90) return WindowsFamily::WindowsMe;
      return WindowsFamily::Other9x;
    default:
      return WindowsFamily::Unsupported;
  }
}

inline WindowsFamily WindowsFamilyOf(const platform::WindowsVersion& version) {
  // "Service Pack 2": the digit stands at index 13.
  const bool servicePack2 = version.servicePack.size() > 13 && version.servicePack[13] == '2';
  return WindowsFamilyOf(version.major, version.minor, servicePack2);
}

// Windows 2000, XP and Vista: volumes take SCSI pass-through.
constexpr bool IsNtFamily(WindowsFamily family) {
  return family >= WindowsFamily::Windows2000 && family <= WindowsFamily::Vista;
}

// Windows 98 and Me: commands go through ASPI.
constexpr bool IsAspiFamily(WindowsFamily family) {
  return family >= WindowsFamily::Other9x && family <= WindowsFamily::WindowsMe;
}

constexpr bool IsXp(WindowsFamily family) {
  return family == WindowsFamily::WindowsXp || family == WindowsFamily::WindowsXpSp2;
}

}  // namespace kvr::device
