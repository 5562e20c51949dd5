/*
 * Maps each WindowsRelease to its version numbers, build, platform id, service pack string and
 * short name, all held in one constant table. Every lookup scans that table in a linear pass: by
 * enum in VersionOf, IsNtFamily and ReleaseName, and by name in ParseRelease, so adding a release
 * means adding one table row.
 */
#include "windows_release.h"

namespace kvr::platform::sim {
namespace {

// Constant data only: a library's load hook may build a virtual PC before
// any of this file's initialisers would have run.
struct ReleaseFacts {
  WindowsRelease release;
  // The short name that ParseRelease matches and ReleaseName returns.
  const char* name;
  uint32_t major, minor, build, platformId;
  // The string returned as the version's service pack text; some rows hold only spaces or an empty
  // string.
  const char* servicePack;
};

constexpr ReleaseFacts kReleases[] = {
    {WindowsRelease::Win95, "95", 4, 0, 950, kPlatformWin32Windows, ""},
    {WindowsRelease::Nt4, "nt4", 4, 0, 1381, kPlatformWin32Nt, "Service Pack 6"},
    {WindowsRelease::Win98, "98", 4, 10, 2222, kPlatformWin32Windows, " A "},
    {WindowsRelease::WinMe, "me", 4, 90, 3000, kPlatformWin32Windows, " "},
    {WindowsRelease::Win2000, "2000", 5, 0, 2195, kPlatformWin32Nt, ""},
    {WindowsRelease::Win2000Sp4, "2000sp4", 5, 0, 2195, kPlatformWin32Nt, "Service Pack 4"},
    {WindowsRelease::XpSp1, "xpsp1", 5, 1, 2600, kPlatformWin32Nt, "Service Pack 1"},
    {WindowsRelease::XpSp2, "xpsp2", 5, 1, 2600, kPlatformWin32Nt, "Service Pack 2"},
    {WindowsRelease::Vista, "vista", 6, 0, 6000, kPlatformWin32Nt, ""},
};

const ReleaseFacts& FactsOf(WindowsRelease release) {
  for (const auto& facts : kReleases)
    if (facts.release == release) return facts;
  // A value that has no row falls back to row 7, XpSp2.
  return kReleases[7];
}

}  // namespace

WindowsVersion VersionOf(WindowsRelease release) {
  const ReleaseFacts& facts = FactsOf(release);
  // servicePack is a string literal, so the pointer in the result stays valid for the whole
  // program.
  return {facts.major, facts.minor, facts.build, facts.platformId, facts.servicePack};
}

bool IsNtFamily(WindowsRelease release) { return FactsOf(release).platformId == kPlatformWin32Nt; }

std::string ReleaseName(WindowsRelease release) { return FactsOf(release).name; }

std::optional<WindowsRelease> ParseRelease(const std::string& name) {
  for (const auto& facts : kReleases)
    if (name == facts.name) return facts.release;
  return std::nullopt;
}

}  // namespace kvr::platform::sim
