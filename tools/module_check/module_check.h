// What a delivered PE module must be: which libraries and functions it
// imports, its version resource, no symbol table, and none of the test-only
// code (the virtual PC, the emulated device, the test hooks).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kvr::modulecheck {

struct ImportedLibrary {
  std::string name;                    // as written in the image ("KERNEL32.dll")
  std::vector<std::string> functions;  // names, or "#<ordinal>" for imports by ordinal
};

// The import directory of a PE32/PE32+ image; nothing on a malformed one.
std::optional<std::vector<ImportedLibrary>> ReadImports(const std::vector<uint8_t>& image, std::string* error);

struct VersionInfo {
  uint16_t fileVersion[4] = {};
  uint16_t productVersion[4] = {};
  std::map<std::string, std::string> strings;  // StringFileInfo: key -> value (ASCII range only)
};

// The first version resource (RT_VERSION) of the image; nothing when there is
// none or it is malformed (reason in error).
std::optional<VersionInfo> ReadVersionInfo(const std::vector<uint8_t>& image, std::string* error);

// The file name in the image's debug link (the separate debug file), if any.
std::optional<std::string> DebugLink(const std::vector<uint8_t>& image);

struct Expectations {
  std::string version;                // "1.2.3.4": file and product version
  std::set<std::string> libraries;    // importable libraries, lower case
  std::set<std::string> newerOnly;    // "kernel32.dll!GetTickCount64": must be bound at run time
  std::vector<std::string> markers;   // texts of test-only code, found neither in the image nor in its symbols
};

// The libraries every Windows from 98 to Vista has, and functions of theirs that
// came later and so may not be imported directly.
Expectations DeliveredExpectations(const std::string& version, const std::vector<std::string>& deliverables);

// One line per problem; empty when the module is as expected. debugSymbols are
// the symbol names of the module's separate debug file.
std::vector<std::string> CheckModule(const std::vector<uint8_t>& image, const std::vector<std::string>& debugSymbols,
                                     const Expectations& expected);

}  // namespace kvr::modulecheck
