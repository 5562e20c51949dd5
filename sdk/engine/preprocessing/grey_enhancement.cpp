#include "sdk/engine/preprocessing/grey_enhancement.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "sdk/engine/preprocessing/box_mean.h"
#include "sdk/engine/preprocessing/integer_geometry.h"
#include "sdk/engine/preprocessing/wide_lanes.h"

namespace kvr::engine {

GreyImage FlattenNoise(const GreyImage& image) {
  const int width = image.width;
  const int height = image.height;
  GreyImage mean = Mean3x3(image);
  std::vector<int32_t> squares(image.pixels.size());
  for (size_t i = 0; i < squares.size(); ++i) squares[i] = image.pixels[i] * image.pixels[i];
  std::vector<int64_t> squareSums = BoxSums(squares.data(), width, height, 1);

  std::vector<int32_t> deviation(image.pixels.size(), 0);
  int64_t deviationSum = 0;
  for (int y = 1; y + 1 < height; ++y) {
    for (int x = 1; x + 1 < width; ++x) {
      size_t index = static_cast<size_t>(y) * width + x;
      int64_t meanOfSquares = squareSums[index] / 9;
      int64_t m = mean.pixels[index];
      int64_t variance = std::max<int64_t>(meanOfSquares - m * m, 0);
      deviation[index] = static_cast<int32_t>(IntegerSquareRoot(static_cast<uint32_t>(variance)));
      deviationSum += deviation[index];
    }
  }
  const int64_t average = width > 1 && height > 1 ? deviationSum / (static_cast<int64_t>(width - 1) * (height - 1)) : 0;

  GreyImage flattened(width, height);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    int64_t e = std::max<int64_t>(deviation[i], average);
    if (e == 0) e = 1;
    int64_t m = mean.pixels[i];
    int64_t value = m + (image.pixels[i] - m) * (e - average) / e;
    flattened.pixels[i] = static_cast<uint8_t>(std::clamp<int64_t>(value, 0, 255));
  }
  return flattened;
}

namespace {

// Always inlined, so that the copy compiled for wider registers widens it too.
template <typename Sum>
__attribute__((always_inline)) inline void NormaliseContrastInto(const GreyImage& image, const GreyImage& background,
                                                                 int windowRadius, GreyImage& normalised) {
  const int width = image.width;
  const int height = image.height;
  std::vector<int> columnSpans(width);
  for (int x = 0; x < width; ++x)
    columnSpans[x] =
        (x + windowRadius < width ? x + windowRadius : width - 1) - (x - windowRadius > 0 ? x - windowRadius : 0) + 1;
  // Mean deviations as sum times an inverse of the window size rounded up by
  // a few units in the last place: the product is never below the true
  // quotient and, for sums below 2^53 and windows below 2^40 pixels, never
  // reaches the next integer, so truncating it is the integer division.
  constexpr double kRoundUp = 1.0 + 0x1p-50;
  std::vector<double> columnInverses(width), inverses(width);
  for (int x = 0; x < width; ++x) columnInverses[x] = std::nextafter(1.0 / columnSpans[x], 2.0);
  // The window sums of the deviation row by row, never as a whole image.
  SlidingWindowSums<1, Sum>(
      width, height, windowRadius,
      [&](int row, Sum* out) {
        const size_t start = static_cast<size_t>(row) * width;
        for (int x = 0; x < width; ++x) out[x] = std::abs(image.pixels[start + x] - background.pixels[start + x]);
      },
      [&](int y, const Sum* deviationSums) {
        const int rows = (y + windowRadius < height ? y + windowRadius : height - 1) -
                         (y - windowRadius > 0 ? y - windowRadius : 0) + 1;
        const double rowInverse = std::nextafter(1.0 / rows, 2.0);
        for (int x = 0; x < width; ++x) inverses[x] = columnInverses[x] * rowInverse * kRoundUp;
        const size_t start = static_cast<size_t>(y) * width;
        const uint8_t* __restrict grey = &image.pixels[start];
        const uint8_t* __restrict means = &background.pixels[start];
        uint8_t* __restrict out = &normalised.pixels[start];
        // Without branches, so that it vectorises: below the range gives 0,
        // above it 255, an empty range the pixel itself (its stretch is 0, and
        // adding the pixel rather than choosing it keeps the compiler from
        // branching around the division). The stretch's float quotient is
        // exact: a numerator below 2^16 over a range below 2^8 is either whole
        // or at least 1 / 255 from the next integer.
        for (int x = 0; x < width; ++x) {
          const int m = means[x], p = grey[x];
          const int d = static_cast<int>(static_cast<double>(deviationSums[x]) * inverses[x]);
          const int low = std::max(m - d, 0), high = std::min(m + d, 255), range = high - low;
          const int numerator = std::min(std::max(p - low, 0), range) * 255;
          const int stretched =
              static_cast<int>(static_cast<float>(numerator) / static_cast<float>(range > 0 ? range : 1));
          out[x] = static_cast<uint8_t>(stretched + (range == 0 ? p : 0));
        }
      });
}

#if KVR_WIDE_LANES
__attribute__((target("avx2"))) void NormaliseContrastAvx2(const GreyImage& image, const GreyImage& background,
                                                           int windowRadius, GreyImage& normalised) {
  NormaliseContrastInto<int32_t>(image, background, windowRadius, normalised);
}

__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))) void NormaliseContrastAvx512(const GreyImage& image,
                                                                                           const GreyImage& background,
                                                                                           int windowRadius,
                                                                                           GreyImage& normalised) {
  NormaliseContrastInto<int32_t>(image, background, windowRadius, normalised);
}
#endif

}  // namespace

GreyImage NormaliseContrast(const GreyImage& image, const GreyImage& background, int windowRadius) {
  GreyImage normalised(image.width, image.height);
  if (WindowSumsFit32Bits(windowRadius, 255)) {
#if KVR_WIDE_LANES
    if (WidestLanesAvailable()) {
      NormaliseContrastAvx512(image, background, windowRadius, normalised);
      return normalised;
    }
    if (WideLanesAvailable()) {
      NormaliseContrastAvx2(image, background, windowRadius, normalised);
      return normalised;
    }
#endif
    NormaliseContrastInto<int32_t>(image, background, windowRadius, normalised);
  } else {
    NormaliseContrastInto<int64_t>(image, background, windowRadius, normalised);
  }
  return normalised;
}

}  // namespace kvr::engine
