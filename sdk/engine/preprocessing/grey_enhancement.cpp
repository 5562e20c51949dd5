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

// What every row needs besides its window sums: the image, its background,
// the window and the inverses of the clipped window widths.
struct ContrastWindow {
  const GreyImage& image;
  const GreyImage& background;
  int radius;
  std::vector<double> columnInverses, inverses;

  ContrastWindow(const GreyImage& grey, const GreyImage& means, int windowRadius)
      : image(grey), background(means), radius(windowRadius), columnInverses(grey.width), inverses(grey.width) {
    const int width = grey.width;
    for (int x = 0; x < width; ++x) {
      const int span = (x + radius < width ? x + radius : width - 1) - (x - radius > 0 ? x - radius : 0) + 1;
      columnInverses[x] = std::nextafter(1.0 / span, 2.0);
    }
  }

  // The absolute deviations of one row.
  template <typename Sum>
  __attribute__((always_inline)) void Deviations(int row, Sum* __restrict out) const {
    const size_t start = static_cast<size_t>(row) * image.width;
    const uint8_t* __restrict grey = &image.pixels[start];
    const uint8_t* __restrict means = &background.pixels[start];
    for (int x = 0; x < image.width; ++x) out[x] = static_cast<Sum>(std::abs(grey[x] - means[x]));
  }

  // Row y of the normalised image from the window sums of the deviation.
  // Mean deviations are the sum times an inverse of the window size rounded
  // up by a few units in the last place: the product is never below the
  // true quotient and, for sums below 2^53 and windows below 2^40 pixels,
  // never reaches the next integer, so truncating it is the integer
  // division. Always inlined, so that the copies compiled for wider lanes
  // widen it too.
  template <typename Sum>
  __attribute__((always_inline)) void Stretch(int y, const Sum* deviationSums, GreyImage& normalised) {
    constexpr double kRoundUp = 1.0 + 0x1p-50;
    const int width = image.width, height = image.height;
    const int rows = (y + radius < height ? y + radius : height - 1) - (y - radius > 0 ? y - radius : 0) + 1;
    const double rowInverse = std::nextafter(1.0 / rows, 2.0);
    for (int x = 0; x < width; ++x) inverses[x] = columnInverses[x] * rowInverse * kRoundUp;
    const size_t start = static_cast<size_t>(y) * width;
    const uint8_t* __restrict grey = &image.pixels[start];
    const uint8_t* __restrict means = &background.pixels[start];
    uint8_t* __restrict out = &normalised.pixels[start];
    const double* __restrict inverse = inverses.data();
    // Without branches, so that it vectorises: below the range gives 0,
    // above it 255, an empty range the pixel itself (its stretch is 0, and
    // adding the pixel rather than choosing it keeps the compiler from
    // branching around the division). The stretch's float quotient is
    // exact: a numerator below 2^16 over a range below 2^8 is either whole
    // or at least 1 / 255 from the next integer.
    for (int x = 0; x < width; ++x) {
      const int m = means[x], p = grey[x];
      const int d = static_cast<int>(static_cast<double>(deviationSums[x]) * inverse[x]);
      const int low = std::max(m - d, 0), high = std::min(m + d, 255), range = high - low;
      const int numerator = std::min(std::max(p - low, 0), range) * 255;
      const int stretched = static_cast<int>(static_cast<float>(numerator) / static_cast<float>(range > 0 ? range : 1));
      out[x] = static_cast<uint8_t>(stretched + (range == 0 ? p : 0));
    }
  }
};

// Windows whose deviation sums need 64 bits: rare enough for the generic
// sliding sums.
void NormaliseContrastBy64BitSums(ContrastWindow& window, GreyImage& normalised) {
  SlidingWindowSums<1, int64_t>(
      normalised.width, normalised.height, window.radius, [&](int row, int64_t* out) { window.Deviations(row, out); },
      [&](int y, const int64_t* sums) { window.Stretch(y, sums, normalised); });
}

// Windows whose deviation sums fit 32 bits, row by row: column sums, then
// the window sums along the row.
__attribute__((always_inline)) inline void NormaliseContrastBy32BitSums(ContrastWindow& window, GreyImage& normalised) {
  const int width = normalised.width, height = normalised.height, radius = window.radius;
  std::vector<uint32_t> columns(width, 0), deviations(width), sums(width);
  RowWindowSums rowSums(width, radius);
  auto addRow = [&](int row, bool subtract) {
    window.Deviations(row, deviations.data());
    uint32_t* __restrict counts = columns.data();
    const uint32_t* __restrict values = deviations.data();
    if (subtract)
      for (int x = 0; x < width; ++x) counts[x] -= values[x];
    else
      for (int x = 0; x < width; ++x) counts[x] += values[x];
  };
  for (int row = 0; row <= radius && row < height; ++row) addRow(row, false);
  for (int y = 0; y < height; ++y) {
    if (y > 0) {
      if (y + radius < height) addRow(y + radius, false);
      if (y - radius - 1 >= 0) addRow(y - radius - 1, true);
    }
    rowSums.Compute(columns.data(), sums.data());
    // Below 2^31 (the caller checked that they fit 32 bits): signed, which
    // converts to double in vector lanes.
    window.Stretch(y, reinterpret_cast<const int32_t*>(sums.data()), normalised);
  }
}

#if KVR_WIDE_LANES
__attribute__((target("avx2"))) void NormaliseContrastAvx2(ContrastWindow& window, GreyImage& normalised) {
  NormaliseContrastBy32BitSums(window, normalised);
}

__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))) void NormaliseContrastAvx512(ContrastWindow& window,
                                                                                           GreyImage& normalised) {
  NormaliseContrastBy32BitSums(window, normalised);
}
#endif

}  // namespace

GreyImage NormaliseContrast(const GreyImage& image, const GreyImage& background, int windowRadius) {
  GreyImage normalised(image.width, image.height);
  if (normalised.pixels.empty()) return normalised;
  ContrastWindow window(image, background, windowRadius);
  if (!WindowSumsFit32Bits(windowRadius, 255)) {
    NormaliseContrastBy64BitSums(window, normalised);
    return normalised;
  }
#if KVR_WIDE_LANES
  if (WidestLanesAvailable()) {
    NormaliseContrastAvx512(window, normalised);
    return normalised;
  }
  if (WideLanesAvailable()) {
    NormaliseContrastAvx2(window, normalised);
    return normalised;
  }
#endif
  NormaliseContrastBy32BitSums(window, normalised);
  return normalised;
}

}  // namespace kvr::engine
