// Smoothing along the ridge: a one-pixel-wide, eleven-pixel-long bar laid
// along each of the 120 ridge directions, its pixel weights being the share of
// each pixel the bar covers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sdk/engine/preprocessing/grey_image.h"
#include "sdk/engine/template/angle_units.h"

namespace kvr::engine {

constexpr int kKernelTotalWeight = 112211;  // 11 pixels x 10201 samples
constexpr int kKernelMaxTaps = 18;
constexpr int kKernelReach = 6;  // half the bar plus the widest pixel overlap

struct KernelTap {
  int rowOffset = 0;
  int columnOffset = 0;
  int weight = 0;
};

// Centre weight plus taps, each applied at (+row, +column) and (-row, -column).
struct DirectionalKernel {
  int centreWeight = 0;
  int tapCount = 0;
  std::array<KernelTap, kKernelMaxTaps> taps{};
};

const DirectionalKernel& KernelForDirection(int direction);

// Directional mean of one pixel; taps outside the image are left out. A pixel
// without a direction (>= 120) takes its 3 x 3 mean.
uint8_t DirectionalMean(const GreyImage& image, int x, int y, int direction);

}  // namespace kvr::engine
