// The resources of a PE file, read from its resource directory: type, name
// and language of each, and where its bytes lie in the file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kvr::resourcecheck {

struct Resource {
  std::string type;  // a named type ("LANGUAGE"), or "#<id>" for a numbered one
  std::string name;  // likewise
  uint16_t language = 0;
  uint64_t offset = 0;  // of the bytes in the file
  uint32_t size = 0;
};

// Every resource of a PE32 or PE32+ image; nothing on a malformed image or
// resource tree (the reason in error). An image without resources gives none.
std::optional<std::vector<Resource>> ReadResources(const std::vector<uint8_t>& image, std::string* error);

// What a module must carry of one resource type: exactly these ids, each
// with these bytes. One line per difference; empty when it carries them.
std::vector<std::string> CompareResources(const std::vector<uint8_t>& image, const std::vector<Resource>& resources,
                                          const std::string& type,
                                          const std::map<uint32_t, std::vector<uint8_t>>& expected);

}  // namespace kvr::resourcecheck
