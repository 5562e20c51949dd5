/*
 * Keeps an in-memory registry that maps lowercased full key paths to named dword or byte-string
 * values, and converts it to and from REGEDIT4 text. The constructor loads the backing file
 * through ImportRegText. Each successful import or write changes keys_ under the mutex and then
 * calls SaveLocked, which rewrites the whole file from a copy. Reads and writes build the map key
 * with FullKey, so the case of the root and path never matters, while value names must match
 * exactly.
 */
#include "sim_registry.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace kvr::platform::sim {
namespace {

// Casting through unsigned char keeps std::tolower defined for bytes above 0x7F.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Splits on commas and accepts one or two hex digits per item, so " 00, ff,10" gives {0x00, 0xFF,
// 0x10}. Blank items are skipped, so a trailing comma is allowed and an empty "hex:" gives an
// empty vector. Any other item fails the whole list.
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>& out) {
  out.clear();
  std::string item;
  std::istringstream stream(text);
  while (std::getline(stream, item, ',')) {
    item = Trim(item);
    if (item.empty()) continue;
    if (item.size() > 2 || !std::all_of(item.begin(), item.end(), [](unsigned char c) { return std::isxdigit(c); }))
      return false;
    out.push_back(static_cast<uint8_t>(std::stoul(item, nullptr, 16)));
  }
  return true;
}

}  // namespace

// A missing or unreadable file leaves the registry empty. The import's result is discarded, so a
// file with a syntax error also loads as empty. A file that parses is saved straight back in the
// exported form.
SimRegistry::SimRegistry(std::string backingFile) : backingFile_(std::move(backingFile)) {
  if (backingFile_.empty()) return;
  std::ifstream in(backingFile_, std::ios::binary);
  if (!in) return;
  std::stringstream content;
  content << in.rdbuf();
  ImportRegText(content.str());
}

// Example: LocalMachine with "Software\\Test" gives "hkey_local_machine\\software\\test", the same
// string ImportRegText makes from "[HKEY_LOCAL_MACHINE\\Software\\Test]".
std::string SimRegistry::FullKey(RegistryRoot root, const std::string& keyPath) {
  return Lower(std::string(root == RegistryRoot::LocalMachine ? "HKEY_LOCAL_MACHINE\\" : "HKEY_CURRENT_USER\\") +
               keyPath);
}

bool SimRegistry::ImportRegText(const std::string& text, std::string* error) {
  // The whole text is parsed into this local map first and merged only after the last line, so any
  // failure leaves keys_ untouched.
  std::map<std::string, Key> parsed;
  std::string currentKey;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  auto fail = [&](const std::string& why) {
    if (error) *error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  std::string pending;
  while (std::getline(lines, line)) {
    ++number;
    line = Trim(line);
    // A value may continue on the next line after a trailing backslash.
    if (!line.empty() && line.back() == '\\' && (!pending.empty() || line.find('=') != std::string::npos)) {
      // Only lines holding '=', or lines continuing one, are joined, and the backslash is dropped:
      // "\"Blob\"=hex:00,ff,\\" followed by "  10" becomes "\"Blob\"=hex:00,ff,10".
      pending += line.substr(0, line.size() - 1);
      continue;
    }
    if (!pending.empty()) {
      line = pending + line;
      pending.clear();
    }
    // Header lines and ';' comments are skipped wherever they appear, not only at the top.
    if (line.empty() || line[0] == ';' || line == "REGEDIT4" || line.rfind("Windows Registry Editor", 0) == 0) continue;
    if (line.front() == '[') {
      if (line.back() != ']') return fail("unterminated key");
      currentKey = Lower(line.substr(1, line.size() - 2));
      // Creating the entry here means a key with no values still exists after the merge.
      parsed[currentKey];
      continue;
    }
    if (currentKey.empty()) return fail("value outside a key");
    if (line.front() != '"') return fail("value name must be quoted");
    // The name runs to the next quote and must be followed directly by '='; the data is everything
    // after that '='.
    const auto nameEnd = line.find('"', 1);
    if (nameEnd == std::string::npos || nameEnd + 1 >= line.size() || line[nameEnd + 1] != '=')
      return fail("malformed value");
    const std::string name = line.substr(1, nameEnd - 1);
    const std::string data = line.substr(nameEnd + 2);
    if (data.rfind("dword:", 0) == 0) {
      const std::string digits = data.substr(6);
      // Exactly eight digits are required, so "dword:1" fails.
      if (digits.size() != 8 ||
          !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isxdigit(c); }))
        return fail("dword needs eight hex digits");
      parsed[currentKey][name] = static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
    } else if (data.rfind("hex:", 0) == 0) {
      std::vector<uint8_t> bytes;
      if (!ParseHexBytes(data.substr(4), bytes)) return fail("bad hex bytes");
      parsed[currentKey][name] = bytes;
    } else {
      return fail("only dword: and hex: values are supported");
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Merging overwrites values of the same name and keeps the other values already in the key.
  for (auto& [key, values] : parsed)
    for (auto& [name, value] : values) keys_[key][name] = value;
  SaveLocked();
  return true;
}

// keys_ and each Key are ordered maps, so the output is sorted by lowercased key path and then by
// value name. Byte strings are written on one comma-separated line, which ImportRegText reads back
// unchanged.
std::string SimRegistry::ExportRegText() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::ostringstream out;
  out << "REGEDIT4\n";
  for (const auto& [key, values] : keys_) {
    out << "\n[" << key << "]\n";
    for (const auto& [name, value] : values) {
      out << '"' << name << "\"=";
      if (const auto* dword = std::get_if<uint32_t>(&value)) {
        char digits[9];
        std::snprintf(digits, sizeof digits, "%08x", *dword);
        out << "dword:" << digits << '\n';
      } else {
        out << "hex:";
        const auto& bytes = std::get<std::vector<uint8_t>>(value);
        for (size_t i = 0; i < bytes.size(); ++i) {
          char digits[3];
          std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
          out << (i ? "," : "") << digits;
        }
        out << '\n';
      }
    }
  }
  return out.str();
}

// The caller must already hold mutex_. ExportRegText would lock the same non-recursive std::mutex
// again, so a temporary registry with no backing file is filled and exported instead. A failed
// write is not reported.
void SimRegistry::SaveLocked() const {
  if (backingFile_.empty()) return;
  // ExportRegText takes the lock itself; build the text from a copy.
  SimRegistry copy;
  copy.keys_ = keys_;
  std::ofstream(backingFile_, std::ios::binary | std::ios::trunc) << copy.ExportRegText();
}

// A value stored as a dword reads as absent here, just like a missing key or name; ReadDword does
// the same for byte strings.
std::optional<std::vector<uint8_t>> SimRegistry::ReadBinary(RegistryRoot root, const std::string& keyPath,
                                                            const std::string& valueName) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto key = keys_.find(FullKey(root, keyPath));
  if (key == keys_.end()) return std::nullopt;
  const auto value = key->second.find(valueName);
  if (value == key->second.end()) return std::nullopt;
  if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&value->second)) return *bytes;
  return std::nullopt;
}

// Creates the key if needed and replaces a value of either type; it always returns true.
bool SimRegistry::WriteBinary(RegistryRoot root, const std::string& keyPath, const std::string& valueName,
                              const std::vector<uint8_t>& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  keys_[FullKey(root, keyPath)][valueName] = value;
  SaveLocked();
  return true;
}

std::optional<uint32_t> SimRegistry::ReadDword(RegistryRoot root, const std::string& keyPath,
                                               const std::string& valueName) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto key = keys_.find(FullKey(root, keyPath));
  if (key == keys_.end()) return std::nullopt;
  const auto value = key->second.find(valueName);
  if (value == key->second.end()) return std::nullopt;
  if (const auto* dword = std::get_if<uint32_t>(&value->second)) return *dword;
  return std::nullopt;
}

bool SimRegistry::WriteDword(RegistryRoot root, const std::string& keyPath, const std::string& valueName,
                             uint32_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  keys_[FullKey(root, keyPath)][valueName] = value;
  SaveLocked();
  return true;
}

}  // namespace kvr::platform::sim
