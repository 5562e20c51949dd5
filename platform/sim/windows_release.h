// The Windows versions a virtual PC can run, with what GetVersionEx answers.
#pragma once

#include <optional>
#include <string>

#include "platform/ports/system_port.h"

namespace kvr::platform::sim {

enum class WindowsRelease { Win95, Nt4, Win98, WinMe, Win2000, Win2000Sp4, XpSp1, XpSp2, Vista };
enum class UserKind { Administrator, Normal };

WindowsVersion VersionOf(WindowsRelease release);
bool IsNtFamily(WindowsRelease release);
// "95", "nt4", "98", "me", "2000", "2000sp4", "xpsp1", "xpsp2", "vista".
std::string ReleaseName(WindowsRelease release);
std::optional<WindowsRelease> ParseRelease(const std::string& name);
inline const char* UserKindName(UserKind user) { return user == UserKind::Administrator ? "admin" : "user"; }

}  // namespace kvr::platform::sim
