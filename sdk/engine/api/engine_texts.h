// The engine's self-description, as parameters 10 and 13 report it.
#pragma once

namespace kvr::engine {

inline constexpr char kEngineNameAndVersion[] = "REZO01 Core 2.1";        // 15 characters
inline constexpr char kEngineNotice[] = "Copyright KVR engine authors.";  // 29 characters
constexpr int kEngineMajorVersion = 2;
constexpr int kEngineMinorVersion = 1;

static_assert(sizeof kEngineNameAndVersion == 16, "callers reserve 16 bytes for the name");
static_assert(sizeof kEngineNotice == 30, "callers reserve 30 bytes for the notice");

}  // namespace kvr::engine
