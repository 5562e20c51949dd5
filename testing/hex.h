// Hex text <-> bytes for test fixtures.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvr::testing {

// Two hex digits make one byte, high digit first; spaces, colons and newlines are skipped
// anywhere, even between a byte's two digits. For example, "0a:F f" gives {0x0a, 0xff}, and any
// other character throws.
inline std::vector<uint8_t> FromHex(const std::string& text) {
  std::vector<uint8_t> bytes;
  int high = -1;
  for (char c : text) {
    int nibble;
    if (c >= '0' && c <= '9') nibble = c - '0';
    else if (c >= 'a' && c <= 'f') nibble = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') nibble = c - 'A' + 10;
    else if (c == ' ' || c == ':' || c == '\n') continue;
    else throw std::invalid_argument("not hex: " + text);
    if (high < 0) {
      high = nibble;
    } else {
      bytes.push_back(static_cast<uint8_t>(high << 4 | nibble));
      high = -1;
    }
  }
  // A digit still waiting for its partner means an odd count of digits.
  if (high >= 0) throw std::invalid_argument("odd hex length: " + text);
  return bytes;
}

template <typename Bytes>
std::string ToHex(const Bytes& bytes) {
  // Two lowercase digits per byte with no separators, which FromHex reads back unchanged.
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

}  // namespace kvr::testing
