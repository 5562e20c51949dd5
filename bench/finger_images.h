// Finger images for the engine's benchmarks: the public sets' PGM files and
// the device's 280 x 320 frame cut from one of them.
#pragma once

#include <cstdio>
#include <string>

#include "sdk/engine/preprocessing/grey_image.h"

namespace kvr::bench {

// An empty image when the file is missing or not an 8-bit binary PGM.
inline engine::GreyImage LoadPgm(const std::string& path) {
  engine::GreyImage image;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return image;
  int width = 0, height = 0, maximum = 0;
  if (std::fscanf(file, "P5 %d %d %d", &width, &height, &maximum) == 3 && width > 0 && height > 0 && width <= 4096 &&
      height <= 4096) {
    std::fgetc(file);
    image = engine::GreyImage(width, height);
    if (std::fread(image.pixels.data(), 1, image.pixels.size(), file) != image.pixels.size())
      image = engine::GreyImage();
  }
  std::fclose(file);
  return image;
}

// The centre of `source` cut to the device's frame size.
inline engine::GreyImage DeviceFrameFrom(const engine::GreyImage& source) {
  engine::GreyImage frame(280, 320);
  const int left = (source.width - 280) / 2, top = (source.height - 320) / 2;
  for (int y = 0; y < 320; ++y)
    for (int x = 0; x < 280; ++x) frame.at(x, y) = source.at(left + x, top + y);
  return frame;
}

}  // namespace kvr::bench
