// resource_check: compares the resources of built PE files with the files
// the build compiled into them.
// Usage: resource_check --manifest <file>
//   each line "<pe file>|<type>|<id>=<file>,<id>=<file>..."
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "resource_tree.h"

namespace {

// Reads the whole file and fails only when it cannot be opened.
bool ReadFile(const std::string& path, std::vector<uint8_t>& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// std::getline drops a trailing empty field and yields nothing for empty text. For example, "a|b|"
// gives two parts, so such a manifest line fails the three-field check.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, separator)) parts.push_back(part);
  return parts;
}

// True when the module carries exactly the listed resources of the type.
bool CheckOne(const std::string& line) {
  using namespace kvr::resourcecheck;
  const auto fields = Split(line, '|');
  if (fields.size() != 3) {
    std::cout << "FAIL manifest line \"" << line << "\": expected <pe file>|<type>|<id>=<file>,...\n";
    return false;
  }
  const std::string& pePath = fields[0];
  const std::string& type = fields[1];
  std::map<uint32_t, std::vector<uint8_t>> expected;
  // With an empty third field no ids are expected, so every resource of the type counts as not
  // expected. A repeated id keeps the file named last.
  for (const std::string& item : Split(fields[2], ',')) {
    const auto equals = item.find('=');
    std::vector<uint8_t> bytes;
    if (equals == std::string::npos || !ReadFile(item.substr(equals + 1), bytes)) {
      std::cout << "FAIL " << pePath << ": cannot read the resource file of \"" << item << "\"\n";
      return false;
    }
    // The id is the decimal text before '=', parsed by std::stoul; for example, "6=str.bin" maps
    // id 6 to the bytes of str.bin.
    expected[static_cast<uint32_t>(std::stoul(item.substr(0, equals)))] = bytes;
  }
  std::vector<uint8_t> image;
  if (!ReadFile(pePath, image)) {
    std::cout << "FAIL " << pePath << ": cannot read the built file\n";
    return false;
  }
  std::string error;
  const auto resources = ReadResources(image, &error);
  if (!resources) {
    std::cout << "FAIL " << pePath << ": " << error << "\n";
    return false;
  }
  // The type must be written the way the tree labels it: "#16" for numeric type 16, or the ASCII
  // name of a named type.
  const auto problems = CompareResources(image, *resources, type, expected);
  if (problems.empty()) {
    std::cout << "ok   " << pePath << ": " << expected.size() << " " << type << " resources as built\n";
    return true;
  }
  std::cout << "FAIL " << pePath << ":\n";
  for (const auto& problem : problems) std::cout << "       " << problem << "\n";
  return false;
}

}  // namespace

// Exits with 2 on a usage error or an unreadable manifest. It exits with 0 only when at least one
// line passed and none failed, so a manifest of blank lines exits with 1.
int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "--manifest") {
    std::cerr << "usage: resource_check --manifest <file>\n";
    return 2;
  }
  std::ifstream manifest(argv[2]);
  if (!manifest) {
    std::cerr << "resource_check: cannot read " << argv[2] << "\n";
    return 2;
  }
  int passed = 0, failed = 0;
  std::string line;
  while (std::getline(manifest, line)) {
    // Blank lines count as neither passed nor failed.
    if (line.empty()) continue;
    (CheckOne(line) ? passed : failed)++;
  }
  std::cout << passed << " passed, " << failed << " failed\n";
  return failed == 0 && passed > 0 ? 0 : 1;
}
