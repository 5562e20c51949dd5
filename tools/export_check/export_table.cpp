/*
 * Builds (name, ordinal) export lists from two sources and compares them. One source is a .def
 * text parsed line by line; the other is a PE image's export directory, read through pe::Image
 * with bounds checks. ParseDef serves both ParseDefText, which keeps the sorted exports, and
 * DefFunctions, which keeps the bound function names in file order. ReadPeExports also sorts its
 * result, so it lines up with ParseDefText's for CompareExports.
 */
#include "export_table.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

#include "pe_image.h"

namespace kvr::exportcheck {
namespace {

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The exports of a .def text, and the functions they bind to in `functions`.
std::vector<Export> ParseDef(const std::string& text, std::string* error, std::vector<std::string>* functions) {
  std::vector<Export> exports;
  std::istringstream lines(text);
  std::string line;
  bool inExports = false;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    // Everything from the first ';' is a comment, so "KVRSentKey @33 ; keys" becomes "KVRSentKey
    // @33".
    line = Trim(line.substr(0, line.find(';')));
    if (line.empty()) continue;
    if (line == "EXPORTS") {
      inExports = true;
      continue;
    }
    if (!inExports) continue;  // LIBRARY and other statements
    // Once EXPORTS has been seen, every later nonblank line is read as an export.
    std::istringstream words(line);
    std::string nameField, ordinalField;
    words >> nameField >> ordinalField;
    // The second word must be '@' followed by at least one digit. Any failure returns an empty
    // list at once, with the 1-based line number in error.
    if (ordinalField.size() < 2 || ordinalField[0] != '@' ||
        !std::all_of(ordinalField.begin() + 1, ordinalField.end(), [](unsigned char c) { return std::isdigit(c); })) {
      if (error) *error = "line " + std::to_string(number) + ": every export needs an explicit @ordinal: " + line;
      return {};
    }
    Export e;
    const auto equals = nameField.find('=');
    e.name = nameField.substr(0, equals);
    // For "?REZO01Initialize@@YGHXZ=REZO01Initialize @3" the export is "?REZO01Initialize@@YGHXZ"
    // and the function is "REZO01Initialize". Without '=' both are the same name.
    if (functions) functions->push_back(equals == std::string::npos ? e.name : nameField.substr(equals + 1));
    e.ordinal = static_cast<uint32_t>(std::stoul(ordinalField.substr(1)));
    std::string flag;
    while (words >> flag)
      if (flag == "NONAME") e.name.clear();
    exports.push_back(e);
  }
  return exports;
}

}  // namespace

std::vector<Export> ParseDefText(const std::string& text, std::string* error) {
  auto exports = ParseDef(text, error, nullptr);
  std::sort(exports.begin(), exports.end());
  return exports;
}

std::vector<std::string> DefFunctions(const std::string& text, std::string* error) {
  std::vector<std::string> functions;
  ParseDef(text, error, &functions);
  return functions;
}

std::optional<std::vector<Export>> ReadPeExports(const std::vector<uint8_t>& bytes, std::string* error) {
  auto fail = [error](const char* why) -> std::optional<std::vector<Export>> {
    if (error) *error = why;
    return std::nullopt;
  };
  const auto image = pe::Image::Parse(bytes, error);
  if (!image) return std::nullopt;
  const uint32_t exportRva = image->Directory(pe::kExportDirectory).rva;
  // A zero export RVA, which is also what Directory gives for a slot it does not have, means no
  // exports rather than an error.
  if (exportRva == 0) return {std::vector<Export>{}};
  const auto directory = image->RvaToOffset(exportRva);
  if (!directory || !image->Has(*directory, 40)) return fail("export directory outside the image");
  // The export directory holds the ordinal base at 16, the function count at 20 and the name count
  // at 24, then the RVAs of the address, name and name-ordinal tables. Table sizes are computed in
  // 64 bits so that a huge count cannot wrap past Has.
  const uint32_t base = image->U32(*directory + 16);
  const uint32_t functionCount = image->U32(*directory + 20);
  const uint32_t nameCount = image->U32(*directory + 24);
  const auto functions = image->RvaToOffset(image->U32(*directory + 28));
  const auto names = image->RvaToOffset(image->U32(*directory + 32));
  const auto nameOrdinals = image->RvaToOffset(image->U32(*directory + 36));
  if (functionCount && (!functions || !image->Has(*functions, uint64_t(functionCount) * 4)))
    return fail("function table outside the image");
  if (nameCount && (!names || !nameOrdinals || !image->Has(*names, uint64_t(nameCount) * 4) ||
                    !image->Has(*nameOrdinals, uint64_t(nameCount) * 2)))
    return fail("name tables outside the image");
  std::vector<bool> named(functionCount, false);
  std::vector<Export> exports;
  for (uint32_t i = 0; i < nameCount; ++i) {
    const uint16_t index = image->U16(*nameOrdinals + 2ull * i);
    const auto name = image->TextAt(image->U32(*names + 4ull * i));
    if (index >= functionCount || !name) return fail("bad name entry");
    named[index] = true;
    // The name-ordinal table gives an index into the function table, and the public ordinal is
    // base plus that index.
    exports.push_back({*name, base + index});
  }
  for (uint32_t i = 0; i < functionCount; ++i)
    if (!named[i] && image->U32(*functions + 4ull * i) != 0) exports.push_back({"", base + i});
  std::sort(exports.begin(), exports.end());
  return exports;
}

std::vector<std::string> CompareExports(const std::vector<Export>& expected, const std::vector<Export>& actual) {
  auto describe = [](const Export& e) {
    return (e.name.empty() ? std::string("(no name)") : e.name) + " @" + std::to_string(e.ordinal);
  };
  std::vector<std::string> differences;
  // Each list is searched linearly for the other's entries. Missing ones come in expected's order,
  // then unexpected ones in actual's order, so a renamed export at the same ordinal shows up as
  // one of each.
  for (const auto& e : expected)
    if (std::find(actual.begin(), actual.end(), e) == actual.end()) differences.push_back("missing: " + describe(e));
  for (const auto& a : actual)
    if (std::find(expected.begin(), expected.end(), a) == expected.end())
      differences.push_back("unexpected: " + describe(a));
  return differences;
}

}  // namespace kvr::exportcheck
