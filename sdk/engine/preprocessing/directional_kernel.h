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

// Directional means for images of one width: the taps of every direction as
// distances in the pixel buffer, so that a pixel whose bar lies inside the
// image costs one multiply-add per tap. Gives exactly DirectionalMean.
class DirectionalSmoother {
 public:
  DirectionalSmoother(int width, int height);

  uint8_t MeanAt(const GreyImage& image, int x, int y, int direction) const {
    if (direction >= kHalfCircleSteps || x < kKernelReach || y < kKernelReach || x + kKernelReach >= width_ ||
        y + kKernelReach >= height_)
      return DirectionalMean(image, x, y, direction);
    const uint8_t* centre = &image.pixels[static_cast<size_t>(y) * width_ + x];
    const CompiledKernel& kernel = kernels_[direction];
    // At most 112211 x 255: an int holds it.
    int sum = kernel.centreWeight * *centre;
    if (kernel.tapCount <= kFixedTaps) {
      // A fixed count unrolls without a loop exit that varies from pixel to
      // pixel; the unused taps weigh 0.
      for (int t = 0; t < kFixedTaps; ++t)
        sum += kernel.weights[t] * (centre[kernel.offsets[t]] + centre[-kernel.offsets[t]]);
    } else {
      for (int t = 0; t < kernel.tapCount; ++t)
        sum += kernel.weights[t] * (centre[kernel.offsets[t]] + centre[-kernel.offsets[t]]);
    }
    return static_cast<uint8_t>(sum / kKernelTotalWeight);
  }

 private:
  // Every bar measured so far has at most 15 taps.
  static constexpr int kFixedTaps = 16;
  struct CompiledKernel {
    int centreWeight = 0;
    int tapCount = 0;
    std::array<std::ptrdiff_t, kKernelMaxTaps> offsets{};  // pointer-sized: no widening per tap
    std::array<int, kKernelMaxTaps> weights{};
  };
  int width_;
  int height_;
  std::array<CompiledKernel, kHalfCircleSteps> kernels_;
};

// Every pixel replaced by its directional mean along the direction bits of
// `directions` (bit 7 ignored).
GreyImage SmoothAlongDirections(const GreyImage& image, const GreyImage& directions);

}  // namespace kvr::engine
