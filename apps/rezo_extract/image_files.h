// Reading finger images (binary or plain PGM) and writing pictures as PNG
// (8-bit grey or RGB).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/engine/preprocessing/grey_image.h"

namespace kvr::apps {

// Returns false and sets `error` for anything that is not a complete 8-bit
// PGM of a sane size.
bool ReadPgm(const std::string& path, engine::GreyImage& image, std::string& error);
bool ParsePgm(const std::vector<uint8_t>& bytes, engine::GreyImage& image, std::string& error);

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // r, g, b per pixel

  RgbImage(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 3, 0) {}
  void Set(int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 3];
    p[0] = r;
    p[1] = g;
    p[2] = b;
  }
};

// `channels` 1 (grey) or 3 (RGB).
bool WritePng(const std::string& path, int width, int height, int channels, const std::vector<uint8_t>& pixels,
              std::string* error);
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace kvr::apps
