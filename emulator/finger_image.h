// A grey finger image (8-bit, dark ridges on white) read from a PGM file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvr::emulator {

struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // row by row

  uint8_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Reads binary (P5) or text (P2) PGM with a maximum value up to 255; values
// are scaled to 0..255. Fails with a reason on anything else.
bool ReadPgm(const std::string& path, GreyImage* image, std::string* error);
bool ParsePgm(const std::vector<uint8_t>& bytes, GreyImage* image, std::string* error);

// Writes a binary PGM.
bool WritePgm(const std::string& path, const GreyImage& image, std::string* error);

}  // namespace kvr::emulator
