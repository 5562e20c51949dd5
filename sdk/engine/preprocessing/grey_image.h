// The working images of one extraction: 8-bit pixels, row-major, row 0 at the
// top. Every stage reads and writes these; allocation failures surface as
// std::bad_alloc and are turned into the engine's out-of-memory code at the
// entry point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvr::engine {

struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;

  GreyImage() = default;
  GreyImage(int w, int h, uint8_t fill = 0) : width(w), height(h), pixels(static_cast<size_t>(w) * h, fill) {}

  uint8_t& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
  uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

// Binary images use 0 for ridge and 255 for valley or background.
constexpr uint8_t kRidge = 0;
constexpr uint8_t kValley = 255;

// Per-pixel direction image: bits 0-6 a ridge direction 0..119 (120..127 none),
// bit 7 marks background.
constexpr uint8_t kBackgroundBit = 0x80;
constexpr uint8_t kDirectionBits = 0x7F;
constexpr uint8_t kNoDirection = 127;

}  // namespace kvr::engine
