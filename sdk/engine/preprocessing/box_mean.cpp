#include "sdk/engine/preprocessing/box_mean.h"

#include "sdk/engine/preprocessing/exact_divider.h"
#include "sdk/engine/preprocessing/wide_lanes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kvr::engine {
namespace {

// Pixels of the window clipped to [0, size) along one axis, for each position.
std::vector<int> ClippedSpans(int size, int radius) {
  std::vector<int> spans(size);
  for (int i = 0; i < size; ++i) {
    int last = i + radius < size ? i + radius : size - 1;
    int first = i - radius > 0 ? i - radius : 0;
    spans[i] = last - first + 1;
  }
  return spans;
}

// Sum is wide enough for a whole image of 255s.
template <typename Sum>
void BoxMeanInto(const GreyImage& image, int radius, GreyImage& mean) {
  const int width = image.width, height = image.height;
  const std::vector<int> columnSpans = ClippedSpans(width, radius), rowSpans = ClippedSpans(height, radius);
  std::vector<Sum> columns(width, 0), prefix(width + 1, 0);
  auto addRow = [&](int row) {
    const uint8_t* source = &image.pixels[static_cast<size_t>(row) * width];
    for (int x = 0; x < width; ++x) columns[x] += source[x];
  };
  auto subtractRow = [&](int row) {
    const uint8_t* source = &image.pixels[static_cast<size_t>(row) * width];
    for (int x = 0; x < width; ++x) columns[x] -= source[x];
  };
  for (int row = 0; row <= radius && row < height; ++row) addRow(row);
  for (int y = 0; y < height; ++y) {
    if (y > 0) {
      if (y + radius < height) addRow(y + radius);
      if (y - radius - 1 >= 0) subtractRow(y - radius - 1);
    }
    for (int x = 0; x < width; ++x) prefix[x + 1] = prefix[x] + columns[x];
    uint8_t* out = &mean.pixels[static_cast<size_t>(y) * width];
    const int rows = rowSpans[y];
    auto clippedMean = [&](int x) {
      const int right = x + radius < width ? x + radius : width - 1;
      const int left = x - radius > 0 ? x - radius : 0;
      // Sum and count are far below 2^53, so the correctly rounded quotient
      // never reaches the next integer: truncating it is the integer division.
      const double sum = static_cast<double>(prefix[right + 1] - prefix[left]);
      return static_cast<uint8_t>(static_cast<int>(sum / static_cast<double>(columnSpans[x] * rows)));
    };
    // Columns whose window is not clipped share one divisor: multiply instead.
    const uint64_t middleCount = static_cast<uint64_t>(2 * radius + 1) * rows;
    const ExactDivider divider = DividerFor(middleCount, middleCount * 255);
    const int middleBegin = divider.usable ? std::min(radius, width) : width;
    const int middleEnd = std::max(middleBegin, width - radius);
    for (int x = 0; x < middleBegin; ++x) out[x] = clippedMean(x);
    for (int x = middleBegin; x < middleEnd; ++x) {
      const uint64_t sum = prefix[x + radius + 1] - prefix[x - radius];
      out[x] = static_cast<uint8_t>(divider.Divide(sum));
    }
    for (int x = middleEnd; x < width; ++x) out[x] = clippedMean(x);
  }
}

// Sums of 2R + 1 neighbouring column sums (clipped at the ends) with R known
// to the compiler: the adds unroll and vectorise, and no prefix pass runs.
template <int R>
__attribute__((always_inline)) inline void RowSumsOf(const uint16_t* columns, int width, uint32_t* sums) {
  auto clipped = [&](int x) {
    uint32_t sum = 0;
    for (int i = std::max(x - R, 0); i <= std::min(x + R, width - 1); ++i) sum += columns[i];
    return sum;
  };
  const int middleBegin = std::min(R, width), middleEnd = std::max(middleBegin, width - R);
  for (int x = 0; x < middleBegin; ++x) sums[x] = clipped(x);
  // A window of up to 15 x 15 pixels sums below 2^16: 16-bit lanes.
  static_assert((2 * R + 1) * (2 * R + 1) * 255 <= UINT16_MAX, "16-bit window sums");
  for (int x = middleBegin; x < middleEnd; ++x) {
    uint16_t sum = 0;
    for (int i = -R; i <= R; ++i) sum = static_cast<uint16_t>(sum + columns[x + i]);
    sums[x] = sum;
  }
  for (int x = middleEnd; x < width; ++x) sums[x] = clipped(x);
}

// The radii the pipeline uses for its small means; false for others.
__attribute__((always_inline)) inline bool RowSumsOfSmallRadius(const uint16_t* columns, int width, int radius,
                                                                uint32_t* sums) {
  switch (radius) {
    case 1:
      RowSumsOf<1>(columns, width, sums);
      return true;
    case 2:
      RowSumsOf<2>(columns, width, sums);
      return true;
    case 3:
      RowSumsOf<3>(columns, width, sums);
      return true;
    case 4:
      RowSumsOf<4>(columns, width, sums);
      return true;
    case 5:
      RowSumsOf<5>(columns, width, sums);
      return true;
    case 7:
      RowSumsOf<7>(columns, width, sums);
      return true;
    default:
      return false;
  }
}

// Windows of up to this many pixels take the quotient from a float product.
constexpr int64_t kLargestFloatWindow = 15625;  // 125 x 125

// A float at least 1 / d and at most 1.5 float steps above it.
float InverseFromAbove(int d) { return std::nextafter(1.0f / static_cast<float>(d), 2.0f); }

// BoxMean for windows of at most kLargestFloatWindow pixels. A sum s <= 255 d
// is exact in a float, and s times InverseFromAbove(d) overshoots s / d by
// less than 256 x 1.5 x 2^-23, so the product, even rounded, stays within
// [floor(s / d), floor(s / d) + 1) while 1 / d exceeds that overshoot plus
// half a float step at 256 (2^-16): true up to d of about 16000. Truncating
// it is the integer division, and the loop vectorises (4 lanes on SSE2).
__attribute__((always_inline)) inline void SmallWindowMeanBody(const GreyImage& image, int radius, GreyImage& mean) {
  const int width = image.width, height = image.height;
  const std::vector<int> columnSpans = ClippedSpans(width, radius), rowSpans = ClippedSpans(height, radius);
  std::vector<uint16_t> columns(width, 0);  // at most 125 x 255
  std::vector<uint32_t> prefix(width + 1, 0);
  std::vector<uint32_t> sums(width);
  std::vector<float> inverses(width);
  auto addRow = [&](int row) {
    const uint8_t* source = &image.pixels[static_cast<size_t>(row) * width];
    for (int x = 0; x < width; ++x) columns[x] = static_cast<uint16_t>(columns[x] + source[x]);
  };
  auto subtractRow = [&](int row) {
    const uint8_t* source = &image.pixels[static_cast<size_t>(row) * width];
    for (int x = 0; x < width; ++x) columns[x] = static_cast<uint16_t>(columns[x] - source[x]);
  };
  const int middleBegin = std::min(radius, width);
  const int middleEnd = std::max(middleBegin, width - radius);
  int inverseRows = -1;
  for (int row = 0; row <= radius && row < height; ++row) addRow(row);
  for (int y = 0; y < height; ++y) {
    if (y > 0) {
      if (y + radius < height) addRow(y + radius);
      if (y - radius - 1 >= 0) subtractRow(y - radius - 1);
    }
    if (!RowSumsOfSmallRadius(columns.data(), width, radius, sums.data())) {
      uint32_t running = 0;
      for (int x = 0; x < width; ++x) {
        running += columns[x];
        prefix[x + 1] = running;
      }
      for (int x = 0; x < middleBegin; ++x)
        sums[x] = prefix[std::min(x + radius, width - 1) + 1] - prefix[std::max(x - radius, 0)];
      for (int x = middleBegin; x < middleEnd; ++x) sums[x] = prefix[x + radius + 1] - prefix[x - radius];
      for (int x = middleEnd; x < width; ++x)
        sums[x] = prefix[std::min(x + radius, width - 1) + 1] - prefix[std::max(x - radius, 0)];
    }
    // Row spans change only near the top and bottom: the inverses are kept.
    if (rowSpans[y] != inverseRows) {
      inverseRows = rowSpans[y];
      const float middle = InverseFromAbove(columnSpans[middleBegin < middleEnd ? middleBegin : 0] * inverseRows);
      for (int x = 0; x < width; ++x)
        inverses[x] = x >= middleBegin && x < middleEnd ? middle : InverseFromAbove(columnSpans[x] * inverseRows);
    }
    uint8_t* out = &mean.pixels[static_cast<size_t>(y) * width];
    for (int x = 0; x < width; ++x)
      out[x] =
          static_cast<uint8_t>(static_cast<int32_t>(static_cast<float>(static_cast<int32_t>(sums[x])) * inverses[x]));
  }
}

#if KVR_WIDE_LANES
__attribute__((target("avx2"))) void SmallWindowMeanAvx2(const GreyImage& image, int radius, GreyImage& mean) {
  SmallWindowMeanBody(image, radius, mean);
}
#endif

void SmallWindowMeanInto(const GreyImage& image, int radius, GreyImage& mean) {
#if KVR_WIDE_LANES
  if (WideLanesAvailable()) {
    SmallWindowMeanAvx2(image, radius, mean);
    return;
  }
#endif
  SmallWindowMeanBody(image, radius, mean);
}

}  // namespace

GreyImage BoxMean(const GreyImage& image, int radius) {
  GreyImage mean(image.width, image.height);
  if (image.pixels.empty()) return mean;
  const int64_t side = 2 * static_cast<int64_t>(radius) + 1;
  if (side * side <= kLargestFloatWindow) {
    SmallWindowMeanInto(image, radius, mean);
    return mean;
  }
  // 32-bit sums hold any window of an image of up to 2^24 pixels.
  if (image.pixels.size() <= (size_t{1} << 24))
    BoxMeanInto<uint32_t>(image, radius, mean);
  else
    BoxMeanInto<uint64_t>(image, radius, mean);
  return mean;
}

}  // namespace kvr::engine
