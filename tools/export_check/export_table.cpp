#include "export_table.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

namespace kvr::exportcheck {
namespace {

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

class ImageReader {
 public:
  explicit ImageReader(const std::vector<uint8_t>& image) : image_(image) {}
  bool Has(uint64_t offset, uint64_t length) const { return offset <= image_.size() && length <= image_.size() - offset; }
  uint32_t U32(uint64_t offset) const {
    return image_[offset] | image_[offset + 1] << 8 | image_[offset + 2] << 16 | uint32_t(image_[offset + 3]) << 24;
  }
  uint16_t U16(uint64_t offset) const { return static_cast<uint16_t>(image_[offset] | image_[offset + 1] << 8); }
  const std::vector<uint8_t>& Bytes() const { return image_; }

 private:
  const std::vector<uint8_t>& image_;
};

struct Section {
  uint32_t virtualAddress, virtualSize, rawOffset, rawSize;
};

std::optional<uint64_t> RvaToOffset(const std::vector<Section>& sections, uint32_t rva) {
  for (const auto& s : sections) {
    const uint32_t span = std::max(s.virtualSize, s.rawSize);
    if (rva >= s.virtualAddress && rva - s.virtualAddress < span && rva - s.virtualAddress < s.rawSize)
      return uint64_t(s.rawOffset) + (rva - s.virtualAddress);
  }
  return std::nullopt;
}

}  // namespace

std::vector<Export> ParseDefText(const std::string& text, std::string* error) {
  std::vector<Export> exports;
  std::istringstream lines(text);
  std::string line;
  bool inExports = false;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    line = Trim(line.substr(0, line.find(';')));
    if (line.empty()) continue;
    if (line == "EXPORTS") {
      inExports = true;
      continue;
    }
    if (!inExports) continue;  // LIBRARY and other statements
    std::istringstream words(line);
    std::string nameField, ordinalField;
    words >> nameField >> ordinalField;
    if (ordinalField.size() < 2 || ordinalField[0] != '@' ||
        !std::all_of(ordinalField.begin() + 1, ordinalField.end(), [](unsigned char c) { return std::isdigit(c); })) {
      if (error) *error = "line " + std::to_string(number) + ": every export needs an explicit @ordinal: " + line;
      return {};
    }
    Export e;
    e.name = nameField.substr(0, nameField.find('='));
    e.ordinal = static_cast<uint32_t>(std::stoul(ordinalField.substr(1)));
    std::string flag;
    while (words >> flag)
      if (flag == "NONAME") e.name.clear();
    exports.push_back(e);
  }
  std::sort(exports.begin(), exports.end());
  return exports;
}

std::optional<std::vector<Export>> ReadPeExports(const std::vector<uint8_t>& image, std::string* error) {
  auto fail = [error](const char* why) -> std::optional<std::vector<Export>> {
    if (error) *error = why;
    return std::nullopt;
  };
  ImageReader r(image);
  if (!r.Has(0, 64) || image[0] != 'M' || image[1] != 'Z') return fail("not an MZ image");
  const uint32_t pe = r.U32(0x3C);
  if (!r.Has(pe, 24) || std::memcmp(&image[pe], "PE\0\0", 4) != 0) return fail("no PE signature");
  const uint16_t sectionCount = r.U16(pe + 6);
  const uint16_t optionalSize = r.U16(pe + 20);
  const uint64_t optional = pe + 24;
  if (!r.Has(optional, optionalSize) || optionalSize < 2) return fail("truncated optional header");
  const uint16_t magic = r.U16(optional);
  uint64_t directories;
  if (magic == 0x10B)
    directories = optional + 96;
  else if (magic == 0x20B)
    directories = optional + 112;
  else
    return fail("unknown optional header magic");
  std::vector<Section> sections;
  const uint64_t sectionTable = optional + optionalSize;
  if (!r.Has(sectionTable, uint64_t(sectionCount) * 40)) return fail("truncated section table");
  for (int i = 0; i < sectionCount; ++i) {
    const uint64_t s = sectionTable + 40ull * i;
    sections.push_back({r.U32(s + 12), r.U32(s + 8), r.U32(s + 20), r.U32(s + 16)});
  }
  if (directories + 8 > optional + optionalSize) return {std::vector<Export>{}};
  const uint32_t exportRva = r.U32(directories);
  if (exportRva == 0) return {std::vector<Export>{}};
  const auto directory = RvaToOffset(sections, exportRva);
  if (!directory || !r.Has(*directory, 40)) return fail("export directory outside the image");
  const uint32_t base = r.U32(*directory + 16);
  const uint32_t functionCount = r.U32(*directory + 20);
  const uint32_t nameCount = r.U32(*directory + 24);
  const auto functions = RvaToOffset(sections, r.U32(*directory + 28));
  const auto names = RvaToOffset(sections, r.U32(*directory + 32));
  const auto nameOrdinals = RvaToOffset(sections, r.U32(*directory + 36));
  if (functionCount && (!functions || !r.Has(*functions, uint64_t(functionCount) * 4)))
    return fail("function table outside the image");
  if (nameCount && (!names || !nameOrdinals || !r.Has(*names, uint64_t(nameCount) * 4) ||
                    !r.Has(*nameOrdinals, uint64_t(nameCount) * 2)))
    return fail("name tables outside the image");
  std::vector<bool> named(functionCount, false);
  std::vector<Export> exports;
  for (uint32_t i = 0; i < nameCount; ++i) {
    const uint16_t index = r.U16(*nameOrdinals + 2ull * i);
    const auto nameOffset = RvaToOffset(sections, r.U32(*names + 4ull * i));
    if (index >= functionCount || !nameOffset) return fail("bad name entry");
    std::string name;
    for (uint64_t p = *nameOffset; p < image.size() && image[p]; ++p) name += static_cast<char>(image[p]);
    named[index] = true;
    exports.push_back({name, base + index});
  }
  for (uint32_t i = 0; i < functionCount; ++i)
    if (!named[i] && r.U32(*functions + 4ull * i) != 0) exports.push_back({"", base + i});
  std::sort(exports.begin(), exports.end());
  return exports;
}

std::vector<std::string> CompareExports(const std::vector<Export>& expected, const std::vector<Export>& actual) {
  auto describe = [](const Export& e) {
    return (e.name.empty() ? std::string("(no name)") : e.name) + " @" + std::to_string(e.ordinal);
  };
  std::vector<std::string> differences;
  for (const auto& e : expected)
    if (std::find(actual.begin(), actual.end(), e) == actual.end()) differences.push_back("missing: " + describe(e));
  for (const auto& a : actual)
    if (std::find(expected.begin(), expected.end(), a) == expected.end())
      differences.push_back("unexpected: " + describe(a));
  return differences;
}

}  // namespace kvr::exportcheck
