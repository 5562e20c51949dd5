/*
 * Converts GUIDs to and from text. GuidText gives the braced lower-case form, UuidText strips the
 * braces, and ParseUuidText reads the unbraced form back into the same fields.
 */
#include "guid.h"

#include <cstdio>

namespace kvr::platform {

std::string GuidText(const Guid& guid) {
  // The braced form is 38 characters plus the NUL, which fits in 40.
  char text[40];
  std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", guid.data1, guid.data2,
                guid.data3, guid.data4[0], guid.data4[1], guid.data4[2], guid.data4[3], guid.data4[4], guid.data4[5],
                guid.data4[6], guid.data4[7]);
  return text;
}

std::string UuidText(const Guid& guid) {
  const std::string braced = GuidText(guid);
  return braced.substr(1, braced.size() - 2);
}

std::optional<Guid> ParseUuidText(const std::string& text) {
  // Exactly 36 characters are needed: 32 hex digits and 4 hyphens.
  if (text.size() != 36) return std::nullopt;
  uint8_t nibbles[32];
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return std::nullopt;
      continue;
    }
    if (c >= '0' && c <= '9') nibbles[n++] = uint8_t(c - '0');
    else if (c >= 'a' && c <= 'f') nibbles[n++] = uint8_t(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') nibbles[n++] = uint8_t(c - 'A' + 10);
    else return std::nullopt;
  }
  // Reads `count` nibbles with the most significant first; for example, "b6bf" gives 0xB6BF.
  auto value = [&](size_t first, size_t count) {
    uint32_t v = 0;
    for (size_t i = 0; i < count; ++i) v = v << 4 | nibbles[first + i];
    return v;
  };
  Guid guid;
  guid.data1 = value(0, 8);
  guid.data2 = uint16_t(value(8, 4));
  guid.data3 = uint16_t(value(12, 4));
  // data4 takes the remaining 16 nibbles in pairs, starting at nibble 16.
  for (size_t i = 0; i < 8; ++i) guid.data4[i] = uint8_t(value(16 + 2 * i, 2));
  return guid;
}

}  // namespace kvr::platform
