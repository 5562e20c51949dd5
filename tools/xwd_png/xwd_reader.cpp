#include "tools/xwd_png/xwd_reader.h"

#include <algorithm>
#include <cstddef>

namespace kvr::tools {
namespace {

uint32_t Big32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

int Shift(uint32_t mask) {
  int shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

}  // namespace

bool DecodeXwd(const std::vector<uint8_t>& bytes, png::Picture& picture, std::string& error) {
  // The header: 25 big-endian 32-bit fields, then the window name.
  if (bytes.size() < 100) {
    error = "too short for an X window dump";
    return false;
  }
  auto field = [&](int index) { return Big32(bytes.data() + 4 * index); };
  uint32_t headerSize = field(0), version = field(1), format = field(2);
  uint32_t width = field(4), height = field(5), byteOrder = field(7);
  uint32_t bitsPerPixel = field(11), bytesPerLine = field(12);
  uint32_t red = field(14), green = field(15), blue = field(16), colours = field(19);
  if (version != 7 || format != 2 || (bitsPerPixel != 32 && bitsPerPixel != 24) || width == 0 || height == 0 ||
      width > 16384 || height > 16384) {
    error = "not a TrueColor ZPixmap X window dump of version 7";
    return false;
  }
  uint64_t offset = static_cast<uint64_t>(headerSize) + static_cast<uint64_t>(colours) * 12;
  if (bytesPerLine < width * (bitsPerPixel / 8) || offset + static_cast<uint64_t>(bytesPerLine) * height > bytes.size()) {
    error = "X window dump ends early";
    return false;
  }
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  picture.channels = png::Channels::Rgb;
  picture.pixels.clear();
  picture.pixels.reserve(static_cast<size_t>(width) * height * 3);
  int bytesPerPixel = static_cast<int>(bitsPerPixel / 8);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = bytes.data() + offset + static_cast<uint64_t>(y) * bytesPerLine;
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = row + x * static_cast<uint32_t>(bytesPerPixel);
      uint32_t value = 0;
      for (int i = 0; i < bytesPerPixel; ++i) {
        int at = byteOrder == 0 ? bytesPerPixel - 1 - i : i;  // 0: least significant byte first
        value = value << 8 | p[at];
      }
      for (uint32_t mask : {red, green, blue})
        picture.pixels.push_back(static_cast<uint8_t>((value & mask) >> Shift(mask)));
    }
  }
  return true;
}

png::Picture Crop(const png::Picture& picture, int x, int y, int width, int height) {
  int left = std::clamp(x, 0, picture.width), top = std::clamp(y, 0, picture.height);
  int right = std::clamp(x + width, left, picture.width), bottom = std::clamp(y + height, top, picture.height);
  png::Picture out;
  out.width = right - left;
  out.height = bottom - top;
  out.channels = picture.channels;
  int channels = static_cast<int>(picture.channels);
  for (int row = top; row < bottom; ++row) {
    auto from = picture.pixels.begin() + (static_cast<std::ptrdiff_t>(row) * picture.width + left) * channels;
    out.pixels.insert(out.pixels.end(), from, from + static_cast<std::ptrdiff_t>(out.width) * channels);
  }
  return out;
}

}  // namespace kvr::tools
