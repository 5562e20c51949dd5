// A small text file of "key=value" lines, the format of a device's settings
// and state files: readable and editable by hand, stable across builds.
#pragma once

#include <map>
#include <string>

namespace kvr::emulator {

using KeyValues = std::map<std::string, std::string>;

// Reads the file; blank lines and lines starting with '#' are skipped.
// Returns false (and says why) when the file cannot be read or a line has no '='.
bool ReadKeyValueFile(const std::string& path, KeyValues* values, std::string* error);

// Writes the values sorted by key, through a temporary file renamed over the
// old one so that a crash never leaves a half-written file.
bool WriteKeyValueFile(const std::string& path, const KeyValues& values, std::string* error);

}  // namespace kvr::emulator
