// Test images: parallel sinusoidal ridges, dark on light, like a 500 dpi
// finger with a ridge period of about nine pixels.
#pragma once

#include <cmath>

#include "sdk/engine/preprocessing/grey_image.h"

namespace kvr::engine::testing {

// Ridges run along `direction` (0..119, 1.5-degree steps, clockwise on screen).
inline GreyImage StraightRidges(int width, int height, int direction, double period = 9.0) {
  constexpr double kPi = 3.14159265358979323846;
  const double angle = direction * 1.5 * kPi / 180.0;
  GreyImage image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      double across = -x * std::sin(angle) + y * std::cos(angle);
      image.at(x, y) = static_cast<uint8_t>(std::lround(128 + 100 * std::cos(2 * kPi * across / period)));
    }
  return image;
}

}  // namespace kvr::engine::testing
