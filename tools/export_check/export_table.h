// Export tables as lists of (name, ordinal): read from a module-definition
// file (the project's single source) or from a built PE file, and compared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvr::exportcheck {

struct Export {
  std::string name;  // empty for an export by ordinal only
  uint32_t ordinal = 0;
  bool operator==(const Export& other) const { return name == other.name && ordinal == other.ordinal; }
  bool operator<(const Export& other) const {
    return ordinal < other.ordinal || (ordinal == other.ordinal && name < other.name);
  }
};

// Parses the EXPORTS section of a .def text ("Name @7", "Public=Internal @7",
// "Name @7 NONAME"). Errors name the line.
std::vector<Export> ParseDefText(const std::string& text, std::string* error);

// The functions a .def text binds its exports to: "Function" of
// "Public=Function", else the export's own name.
std::vector<std::string> DefFunctions(const std::string& text, std::string* error);

// Reads the export directory of a PE32 or PE32+ image. Nothing on a malformed
// image (with the reason in error); an image without exports gives an empty list.
std::optional<std::vector<Export>> ReadPeExports(const std::vector<uint8_t>& image, std::string* error);

// Lines describing each difference; empty when the two lists are the same set.
std::vector<std::string> CompareExports(const std::vector<Export>& expected, const std::vector<Export>& actual);

}  // namespace kvr::exportcheck
