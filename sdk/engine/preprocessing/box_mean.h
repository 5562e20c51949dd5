// Window sums and means over (2r + 1) x (2r + 1) windows clipped to the image.
// Running column sums keep the cost per pixel independent of the radius, which
// matters for the contrast window that spans the whole image.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "sdk/engine/preprocessing/grey_image.h"

namespace kvr::engine {

// Number of pixels of the clipped window around (x, y).
inline int64_t ClippedWindowSize(int x, int y, int width, int height, int radius) {
  int64_t columns = (x + radius < width ? x + radius : width - 1) - (x - radius > 0 ? x - radius : 0) + 1;
  int64_t rows = (y + radius < height ? y + radius : height - 1) - (y - radius > 0 ? y - radius : 0) + 1;
  return columns * rows;
}

// Window sums along a row from its wrapping prefix sums (prefixes[x] is the
// sum of the first x values): exact whenever each window sum fits Sum. The
// clamp-free middle stretch vectorises.
// Always inlined, so that callers compiled for wider registers use them here.
template <typename Sum, typename Wrapping>
__attribute__((always_inline)) inline void WindowSumsFromPrefixes(const Wrapping* prefixes, int width, int radius,
                                                                  Sum* out) {
  // Columns whose window fits inside the image: [radius, width - radius).
  const int middleBegin = std::min(radius, width);
  const int middleEnd = std::max(middleBegin, width - radius);
  auto clipped = [&](int x) {
    const int right = x + radius < width ? x + radius : width - 1;
    const int left = x - radius > 0 ? x - radius : 0;
    return static_cast<Sum>(static_cast<std::make_signed_t<Wrapping>>(prefixes[right + 1] - prefixes[left]));
  };
  for (int x = 0; x < middleBegin; ++x) out[x] = clipped(x);
  for (int x = middleBegin; x < middleEnd; ++x)
    out[x] =
        static_cast<Sum>(static_cast<std::make_signed_t<Wrapping>>(prefixes[x + radius + 1] - prefixes[x - radius]));
  for (int x = middleEnd; x < width; ++x) out[x] = clipped(x);
}

// Window sums of `Channels` quantities at once, one output row at a time, so
// only a few rows are held whatever the image size.
// source(row, values): fills values[c * width + x] for image row `row`; it is
//   called again for a row when that row leaves the window.
// sink(y, sums): receives sums[c * width + x] for output row y.
// Sum must hold every window sum (a 32-bit Sum vectorises twice as wide).
// Always inlined, so that callers compiled for wider registers use them here.
template <int Channels, typename Sum = int64_t, typename Source, typename Sink>
__attribute__((always_inline)) inline void SlidingWindowSums(int width, int height, int radius, Source&& source,
                                                             Sink&& sink) {
  using Wrapping = std::make_unsigned_t<Sum>;
  const size_t span = static_cast<size_t>(Channels) * width;
  std::vector<Sum> columnSums(span, 0), rowValues(span), sums(span);
  // Prefix sums wrap around; their differences, the window sums, fit Sum, so
  // they come out exact.
  std::vector<Wrapping> prefix(width + 1, 0);
  // Separate add and subtract loops, and a clamp-free middle stretch below,
  // so that the compiler vectorises them.
  auto addRow = [&](int row) {
    source(row, rowValues.data());
    for (size_t i = 0; i < span; ++i) columnSums[i] += rowValues[i];
  };
  auto removeRow = [&](int row) {
    source(row, rowValues.data());
    for (size_t i = 0; i < span; ++i) columnSums[i] -= rowValues[i];
  };
  for (int row = 0; row <= radius && row < height; ++row) addRow(row);
  for (int y = 0; y < height; ++y) {
    if (y > 0) {
      if (y + radius < height) addRow(y + radius);
      if (y - radius - 1 >= 0) removeRow(y - radius - 1);
    }
    for (int channel = 0; channel < Channels; ++channel) {
      const Sum* column = columnSums.data() + static_cast<size_t>(channel) * width;
      Wrapping* prefixes = prefix.data();
      Wrapping running = 0;
      for (int x = 0; x < width; ++x) {
        running += static_cast<Wrapping>(column[x]);
        prefixes[x + 1] = running;
      }
      WindowSumsFromPrefixes(prefixes, width, radius, sums.data() + static_cast<size_t>(channel) * width);
    }
    sink(y, sums.data());
  }
}

// Whether window sums of values up to `largest` in magnitude fit 32 bits.
inline bool WindowSumsFit32Bits(int radius, int64_t largest) {
  const int64_t side = 2 * static_cast<int64_t>(radius) + 1;
  return side <= 46340 && side * side <= INT32_MAX / (largest > 0 ? largest : 1);
}

// Window sums of one per-pixel quantity, for all pixels.
template <typename Value>
std::vector<int64_t> BoxSums(const Value* values, int width, int height, int radius) {
  std::vector<int64_t> all(static_cast<size_t>(width) * height);
  SlidingWindowSums<1>(
      width, height, radius,
      [&](int row, int64_t* out) {
        const Value* source = values + static_cast<size_t>(row) * width;
        for (int x = 0; x < width; ++x) out[x] = static_cast<int64_t>(source[x]);
      },
      [&](int y, const int64_t* sums) { std::copy(sums, sums + width, all.begin() + static_cast<size_t>(y) * width); });
  return all;
}

// Mean of the clipped window, integer division.
GreyImage BoxMean(const GreyImage& image, int radius);

// The 3 x 3 mean used for light smoothing.
inline GreyImage Mean3x3(const GreyImage& image) { return BoxMean(image, 1); }

// Quotients floor(n / d) of 16-bit numerators n <= 255 d as a 16-bit
// multiply-high and a shift, which vector units do in 16-bit lanes. The
// multiplier m = ceil(2^(16 + shift) / d) exceeds 2^(16 + shift) / d by
// excess / d; n times it overshoots n / d by n excess / (d 2^(16 + shift)),
// below 1 / d, the least distance from a fraction n / d up to the next
// integer, whenever 255 d excess < 2^(16 + shift). Divisors where no shift
// meets that (and d = 1, or d above 257) are not usable.
struct WordDivider {
  uint16_t multiplier = 0;
  int shift = 0;
  bool usable = false;

  uint32_t Divide(uint16_t numerator) const { return ((static_cast<uint32_t>(numerator) * multiplier) >> 16) >> shift; }
};

inline WordDivider WordDividerFor(int divisor) {
  if (divisor < 2 || 255 * divisor > UINT16_MAX) return {};
  for (int shift = 16; shift >= 0; --shift) {
    const uint64_t power = uint64_t{1} << (16 + shift);
    const uint64_t multiplier = (power + divisor - 1) / divisor;
    if (multiplier > UINT16_MAX) continue;
    const uint64_t excess = multiplier * divisor - power;
    if (255 * static_cast<uint64_t>(divisor) * excess < power) return {static_cast<uint16_t>(multiplier), shift, true};
  }
  return {};
}

// Means of windows clipped to the image, as BoxMean gives them, one row at a
// time from the top, for windows of at most kLargestFloatWindow pixels. Only
// row-long buffers are held, so a caller can use each row's means as they come
// (no whole-image mean buffers) and overwrite image rows no window needs again.
class WindowMeanRows {
 public:
  static constexpr int64_t kLargestFloatWindow = 15625;  // 125 x 125
  static bool Fits(int radius) {
    return radius >= 0 && (2 * int64_t{radius} + 1) * (2 * int64_t{radius} + 1) <= kLargestFloatWindow;
  }

  // A radius that Fits, on an image of at least one pixel.
  WindowMeanRows(int width, int height, int radius);
  // Means of the next row y. `image` holds rows y + radius on (on the first
  // call rows 0 .. radius) as the image was; `leaving` is row y - radius - 1
  // as it was, unread while that row lies above the image.
  void Next(const uint8_t* image, const uint8_t* leaving, uint8_t* out);

  // The row's state, shared with the lane-width copies of the work.
  struct State {
    int width, height, radius, y = 0;
    int middleBegin, middleEnd;
    bool wordSums;
    int inverseRows = -1;
    WordDivider divider;
    std::vector<int> columnSpans, rowSpans;
    std::vector<uint16_t> columns, windowSums;
    std::vector<uint32_t> prefix, wideColumns, sums;
    std::vector<float> inverses;
  };

 private:
  State state_;
};

// Running sums of a row, in the widest lanes the processor has: prefix[0] is
// 0 and prefix[x + 1] = values[0] + ... + values[x], wrapping around 2^32 (so
// differences of them are exact window sums wherever those fit 32 bits).
void RunningSums(const uint32_t* values, int count, uint32_t* prefix);

// Window sums along a row of 32-bit column sums, for windows of 2 radius + 1
// columns clipped to the row: sums[x] = columns[max(x - radius, 0)] + ... +
// columns[min(x + radius, width - 1)], wrapping around 2^32. The running sums
// are padded with their first value (0) on the left and their last (the
// row's total) on the right, as far as a window reaches past the row, so
// that every window, clipped or not, is one difference without a clamp; in
// the widest lanes the processor has.
class RowWindowSums {
 public:
  RowWindowSums(int width, int radius);
  void Compute(const uint32_t* columns, uint32_t* sums);

 private:
  int width_, reach_;
  std::vector<uint32_t> padded_;
};

}  // namespace kvr::engine
