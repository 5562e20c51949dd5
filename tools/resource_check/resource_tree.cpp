/*
 * Walks the three-level resource directory of a PE image (type, name, language) and flattens it
 * into Resource records, each holding its labels and the file offset and size of its data. It then
 * compares the records of one type with the expected bytes for each numeric id. TreeReader
 * recurses depth first, filling one Resource on the way down and pushing a copy at each data
 * entry, so records come out in directory order. Every offset is bounds-checked against the image
 * before it is read, and one shared entry count caps the whole walk.
 */
#include "resource_tree.h"

#include <algorithm>

#include "pe_image.h"

namespace kvr::resourcecheck {
namespace {

// In an entry's target the high bit marks a subdirectory, and in its id the same bit marks a named
// entry. The two constants share a value but are kept apart by role.
constexpr uint32_t kSubdirectory = 0x80000000u;
constexpr uint32_t kNamed = 0x80000000u;
constexpr int kMaxEntries = 4096;  // far more than any module carries; stops a looping tree

class TreeReader {
 public:
  TreeReader(const pe::Image& image, uint64_t root) : image_(image), root_(root) {}

  // One Resource is reused for the whole walk. Each level overwrites its own field before going
  // deeper, so each pushed record carries the labels of its path.
  bool Read(std::vector<Resource>& out, std::string* error) {
    Resource resource;
    return Level(0, 0, resource, out, error);
  }

 private:
  // Levels: 0 type, 1 name, 2 language; below the last, a data entry.
  bool Level(int depth, uint32_t directory, Resource& resource, std::vector<Resource>& out, std::string* error) {
    // Directory, name and data-entry offsets inside the tree are relative to the tree's root, not
    // RVAs.
    const uint64_t at = root_ + directory;
    if (!image_.Has(at, 16)) return Fail(error, "resource directory outside the image");
    // Named and id entries follow the 16-byte header together, 8 bytes each. The sum of two 16-bit
    // counts cannot overflow uint32_t.
    const uint32_t entries = uint32_t(image_.U16(at + 12)) + image_.U16(at + 14);
    for (uint32_t index = 0; index < entries; ++index) {
      // visited_ counts entries across all levels, so a subdirectory pointing back at an ancestor
      // fails after 4096 entries instead of recursing forever.
      if (++visited_ > kMaxEntries) return Fail(error, "resource tree too large or looping");
      const uint64_t entry = at + 16 + 8 * uint64_t(index);
      if (!image_.Has(entry, 8)) return Fail(error, "resource entry outside the image");
      const uint32_t id = image_.U32(entry), target = image_.U32(entry + 4);
      std::string label;
      if (!Label(id, label, error)) return false;
      if (depth == 0) resource.type = label;
      if (depth == 1) resource.name = label;
      // The language is the low 16 bits of the raw id, whether or not the entry is named.
      if (depth == 2) resource.language = static_cast<uint16_t>(id);
      if (depth < 2) {
        if (!(target & kSubdirectory)) return Fail(error, "resource tree without its name or language level");
        if (!Level(depth + 1, target & ~kSubdirectory, resource, out, error)) return false;
        continue;
      }
      // The data entry sits at a root-relative offset, but the RVA inside it is an image RVA and
      // is mapped through the sections.
      if (target & kSubdirectory) return Fail(error, "resource tree deeper than three levels");
      if (!image_.Has(root_ + target, 16)) return Fail(error, "resource data entry outside the image");
      const uint32_t dataRva = image_.U32(root_ + target), size = image_.U32(root_ + target + 4);
      const auto offset = image_.RvaToOffset(dataRva);
      if (!offset || !image_.Has(*offset, size)) return Fail(error, "resource bytes outside the image");
      resource.offset = *offset;
      resource.size = size;
      out.push_back(resource);
    }
    return true;
  }

  // A named entry points to a counted UTF-16 string; names here are ASCII.
  bool Label(uint32_t id, std::string& label, std::string* error) {
    if (!(id & kNamed)) {
      label = "#" + std::to_string(id);
      return true;
    }
    const uint64_t at = root_ + (id & ~kNamed);
    if (!image_.Has(at, 2)) return Fail(error, "resource name outside the image");
    const uint16_t length = image_.U16(at);
    if (!image_.Has(at + 2, 2 * uint64_t(length))) return Fail(error, "resource name outside the image");
    label.clear();
    for (uint16_t k = 0; k < length; ++k) {
      const uint16_t unit = image_.U16(at + 2 + 2 * k);
      label.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    }
    return true;
  }

  // Leaves error untouched when it is null. It always returns false, so callers can return its
  // result directly.
  static bool Fail(std::string* error, const char* why) {
    if (error) *error = why;
    return false;
  }

  const pe::Image& image_;
  const uint64_t root_;
  int visited_ = 0;
};

}  // namespace

std::optional<std::vector<Resource>> ReadResources(const std::vector<uint8_t>& bytes, std::string* error) {
  const auto image = pe::Image::Parse(bytes, error);
  if (!image) return std::nullopt;
  std::vector<Resource> resources;
  const pe::DataDirectory directory = image->Directory(pe::kResourceDirectory);
  // A missing resource directory (RVA 0) is success with no resources, while a present one that
  // maps nowhere is an error.
  if (!directory.rva) return resources;
  const auto root = image->RvaToOffset(directory.rva);
  if (!root) {
    if (error) *error = "resource directory outside the image";
    return std::nullopt;
  }
  TreeReader reader(*image, *root);
  if (!reader.Read(resources, error)) return std::nullopt;
  return resources;
}

// Only resources whose type label equals type are checked. Their problems come in tree order,
// followed by a "missing" line for each expected id never seen, in ascending id order.
std::vector<std::string> CompareResources(const std::vector<uint8_t>& image, const std::vector<Resource>& resources,
                                          const std::string& type,
                                          const std::map<uint32_t, std::vector<uint8_t>>& expected) {
  std::vector<std::string> problems;
  std::map<uint32_t, int> seen;
  for (const Resource& resource : resources) {
    if (resource.type != type) continue;
    const std::string where = type + " " + resource.name;
    // A named resource of the type is reported but not counted in seen, so an expected id with no
    // numeric copy is also reported missing.
    if (resource.name.empty() || resource.name[0] != '#') {
      problems.push_back(where + ": named where a number is expected");
      continue;
    }
    const uint32_t id = static_cast<uint32_t>(std::stoul(resource.name.substr(1)));
    // Reported only when the count reaches 2, so three copies of one id give one line; each copy
    // is still compared below.
    if (++seen[id] == 2) problems.push_back(where + ": carried more than once");
    const auto wanted = expected.find(id);
    if (wanted == expected.end()) {
      problems.push_back(where + ": not expected");
      continue;
    }
    // offset and size were bounds-checked against the image ReadResources parsed, so image must be
    // those same bytes. The four-iterator std::equal is also false when the lengths differ, so a
    // 10-byte resource against a 12-byte file differs.
    const auto first = image.begin() + static_cast<std::ptrdiff_t>(resource.offset);
    if (!std::equal(first, first + resource.size, wanted->second.begin(), wanted->second.end()))
      problems.push_back(where + ": bytes differ from the built table");
  }
  for (const auto& [id, bytes] : expected)
    if (!seen.count(id)) problems.push_back(type + " #" + std::to_string(id) + ": missing");
  return problems;
}

}  // namespace kvr::resourcecheck
