/*
 * Reads and writes flat key=value text files. Reading trims spaces, tabs and carriage returns from
 * each line and from both sides of the first '=', so a value may itself contain '='. A later line
 * with the same key overwrites an earlier one. Writing fills path + ".new", then removes the old
 * file and renames the new one into place.
 */
#include "emulator/key_value_file.h"

#include <cstdio>
#include <fstream>

namespace kvr::emulator {

namespace {
std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r");
  // A line of only whitespace trims to empty, so the reader skips it as blank.
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}
}  // namespace

bool ReadKeyValueFile(const std::string& path, KeyValues* values, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  // The map is cleared before parsing, so a bad line leaves only the entries read before it.
  values->clear();
  std::string line;
  int lineNumber = 0;
  while (std::getline(in, line)) {
    ++lineNumber;
    std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    size_t equals = trimmed.find('=');
    if (equals == std::string::npos) {
      *error = path + ":" + std::to_string(lineNumber) + ": expected key=value";
      return false;
    }
    (*values)[Trim(trimmed.substr(0, equals))] = Trim(trimmed.substr(equals + 1));
  }
  return true;
}

bool WriteKeyValueFile(const std::string& path, const KeyValues& values, std::string* error) {
  std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    if (!out) {
      *error = "cannot write " + temporary;
      return false;
    }
    // std::map iterates in key order, so the output is sorted by key.
    for (const auto& [key, value] : values) out << key << '=' << value << '\n';
    if (!out.flush()) {
      *error = "cannot write " + temporary;
      return false;
    }
  }
  // std::rename does not replace an existing file on Windows.
  std::remove(path.c_str());
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    *error = "cannot rename " + temporary + " to " + path;
    return false;
  }
  return true;
}

}  // namespace kvr::emulator
