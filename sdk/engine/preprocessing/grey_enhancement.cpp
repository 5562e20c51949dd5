#include "sdk/engine/preprocessing/grey_enhancement.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "sdk/engine/preprocessing/box_mean.h"
#include "sdk/engine/preprocessing/exact_divider.h"
#include "sdk/engine/preprocessing/integer_geometry.h"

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

// Dividers for the stretch (p - low) * 255 / (high - low): every divisor is
// 1..255 and every numerator below 255 x 255, so a table of multipliers
// replaces the integer division of each pixel.
const std::array<ExactDivider, 256>& StretchDividers() {
  static const std::array<ExactDivider, 256> dividers = [] {
    std::array<ExactDivider, 256> table{};
    for (int d = 1; d < 256; ++d) table[d] = DividerFor(static_cast<uint64_t>(d), 255 * 255);
    return table;
  }();
  return dividers;
}

template <typename Sum>
void NormaliseContrastInto(const GreyImage& image, const GreyImage& background, int windowRadius,
                           GreyImage& normalised) {
  const int width = image.width;
  const int height = image.height;
  std::vector<int> columnSpans(width);
  for (int x = 0; x < width; ++x)
    columnSpans[x] = (x + windowRadius < width ? x + windowRadius : width - 1) -
                     (x - windowRadius > 0 ? x - windowRadius : 0) + 1;
  const std::array<ExactDivider, 256>& stretch = StretchDividers();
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
        for (int x = 0; x < width; ++x) {
          size_t index = static_cast<size_t>(y) * width + x;
          int m = background.pixels[index];
          // Sum and window size are below 2^53: the truncated double quotient
          // is the integer one.
          int d = static_cast<int>(static_cast<double>(deviationSums[x]) /
                                   static_cast<double>(static_cast<int64_t>(columnSpans[x]) * rows));
          int low = std::max(m - d, 0);
          int high = std::min(m + d, 255);
          int p = image.pixels[index];
          int value;
          if (low == high) {
            value = p;
          } else if (p <= low) {
            value = 0;
          } else if (p >= high) {
            value = 255;
          } else {
            value = static_cast<int>(stretch[high - low].Divide(static_cast<uint64_t>((p - low) * 255)));
          }
          normalised.pixels[index] = static_cast<uint8_t>(value);
        }
      });
}

}  // namespace

GreyImage NormaliseContrast(const GreyImage& image, const GreyImage& background, int windowRadius) {
  GreyImage normalised(image.width, image.height);
  if (WindowSumsFit32Bits(windowRadius, 255))
    NormaliseContrastInto<int32_t>(image, background, windowRadius, normalised);
  else
    NormaliseContrastInto<int64_t>(image, background, windowRadius, normalised);
  return normalised;
}

}  // namespace kvr::engine
