#include "sdk/engine/preprocessing/box_mean.h"

#include "sdk/engine/preprocessing/exact_divider.h"
#include "sdk/engine/preprocessing/wide_lanes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "sdk/engine/preprocessing/wide_intrinsics.h"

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

// Sums of 2R + 1 neighbouring column sums with R known to the compiler: the
// adds unroll and vectorise, and no prefix pass runs. A window of up to
// 15 x 15 pixels sums below 2^16: 16-bit lanes.
// Whole blocks of kSumBlock sums, so that no scalar remainder loop runs: the
// column sums and the sums have kSumPadding spare zeros past the row's end.
// The column sums have kSumLead zeros before the row too, so that windows
// clipped at either end sum the same way.
constexpr int kSumBlock = 32;
constexpr int kSumPadding = 64;
constexpr int kSumLead = 8;

template <int R>
__attribute__((always_inline)) inline void WordWindowSums(const uint16_t* columns, int width, uint16_t* sums) {
  static_assert((2 * R + 1) * (2 * R + 1) * 255 <= UINT16_MAX, "16-bit window sums");
  static_assert(kSumBlock + R <= kSumPadding && R <= kSumLead, "reads stay in the padding");
  for (int x = 0; x < width; x += kSumBlock)
    for (int lane = 0; lane < kSumBlock; ++lane) {
      uint16_t sum = 0;
      for (int i = -R; i <= R; ++i) sum = static_cast<uint16_t>(sum + columns[x + lane + i]);
      sums[x + lane] = sum;
    }
}

// Every radius whose window sums fit 16 bits; false for others.
__attribute__((always_inline)) inline bool WordWindowSumsOfRadius(const uint16_t* columns, int width, int radius,
                                                                  uint16_t* sums) {
  switch (radius) {
    case 1:
      WordWindowSums<1>(columns, width, sums);
      return true;
    case 2:
      WordWindowSums<2>(columns, width, sums);
      return true;
    case 3:
      WordWindowSums<3>(columns, width, sums);
      return true;
    case 4:
      WordWindowSums<4>(columns, width, sums);
      return true;
    case 5:
      WordWindowSums<5>(columns, width, sums);
      return true;
    case 6:
      WordWindowSums<6>(columns, width, sums);
      return true;
    case 7:
      WordWindowSums<7>(columns, width, sums);
      return true;
    default:
      return false;
  }
}

// A float at least 1 / d and at most 1.5 float steps above it.
float InverseFromAbove(int d) { return std::nextafter(1.0f / static_cast<float>(d), 2.0f); }

// Quotients of 16-bit sums by a WordDivider, in whatever lanes the caller's
// copy was compiled for.
__attribute__((always_inline)) inline void WordQuotients(const uint16_t* sums, int count, WordDivider divider,
                                                         uint8_t* out) {
  for (int i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(divider.Divide(sums[i]));
}

#if KVR_WIDE_LANES
__attribute__((target("avx2"))) void WordQuotientsAvx2(const uint16_t* sums, int count, WordDivider divider,
                                                       uint8_t* out) {
  const __m256i multiplier = _mm256_set1_epi16(static_cast<int16_t>(divider.multiplier));
  const __m128i shift = _mm_cvtsi32_si128(divider.shift);
  if (count < 32) {
    WordQuotients(sums, count, divider, out);
    return;
  }
  // The last block ends at the row's end, overlapping the one before: the
  // same sums give the same bytes again.
  for (int i = 0;; i += 32) {
    if (i > count - 32) i = count - 32;
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i + 16));
    const __m256i lowQuotients = _mm256_srl_epi16(_mm256_mulhi_epu16(low, multiplier), shift);
    const __m256i highQuotients = _mm256_srl_epi16(_mm256_mulhi_epu16(high, multiplier), shift);
    // The pack interleaves 128-bit halves; the permute puts them back in order.
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(lowQuotients, highQuotients), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), bytes);
    if (i == count - 32) return;
  }
}

__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))) void WordQuotientsAvx512(const uint16_t* sums, int count,
                                                                                       WordDivider divider,
                                                                                       uint8_t* out) {
  const __m512i multiplier = _mm512_set1_epi16(static_cast<int16_t>(divider.multiplier));
  const __m128i shift = _mm_cvtsi32_si128(divider.shift);
  for (int i = 0; i < count; i += 32) {
    // The last block is masked: nothing past the row is read or written.
    const __mmask32 lanes = count - i >= 32 ? ~__mmask32{0} : (__mmask32{1} << (count - i)) - 1;
    const __m512i words = _mm512_maskz_loadu_epi16(lanes, sums + i);
    const __m512i quotients = _mm512_srl_epi16(_mm512_mulhi_epu16(words, multiplier), shift);
    _mm512_mask_cvtepi16_storeu_epi8(out + i, lanes, quotients);
  }
}
#endif

// The float rule MeanRowBody's comment shows exact.
__attribute__((always_inline)) inline uint8_t FloatQuotient(uint32_t sum, float inverse) {
  return static_cast<uint8_t>(static_cast<int32_t>(static_cast<float>(static_cast<int32_t>(sum)) * inverse));
}

#if KVR_WIDE_LANES
// Float quotients of the few clipped windows at a row's end (fewer than a
// vector of them): FloatQuotient, sixteen lanes per step,
// masked past the count.
__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))) void EdgeQuotientsAvx512(const uint16_t* sums,
                                                                                       const float* inverses,
                                                                                       int count, uint8_t* out) {
  for (int i = 0; i < count; i += 16) {
    const __mmask16 lanes = count - i >= 16 ? __mmask16(0xFFFF) : static_cast<__mmask16>((1u << (count - i)) - 1);
    const __m512 values = _mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(lanes, sums + i)));
    const __m512 quotients = _mm512_mul_ps(values, _mm512_maskz_loadu_ps(lanes, inverses + i));
    _mm512_mask_cvtepi32_storeu_epi8(out + i, lanes, _mm512_cvttps_epi32(quotients));
  }
}
#endif

// The float rule, one pixel at a time, for copies without mask registers.
struct PlainEdgeQuotients {
  __attribute__((always_inline)) void operator()(const uint16_t* sums, const float* inverses, int count,
                                                 uint8_t* out) const {
    for (int x = 0; x < count; ++x) out[x] = FloatQuotient(sums[x], inverses[x]);
  }
};

// Portable quotients; the wide copies pass their own.
struct PlainQuotients {
  __attribute__((always_inline)) void operator()(const uint16_t* sums, int count, WordDivider divider,
                                                 uint8_t* out) const {
    WordQuotients(sums, count, divider, out);
  }
};

// BoxMean for windows of at most kLargestFloatWindow pixels. A sum s <= 255 d
// is exact in a float, and s times InverseFromAbove(d) overshoots s / d by
// less than 256 x 1.5 x 2^-23, so the product, even rounded, stays within
// [floor(s / d), floor(s / d) + 1) while 1 / d exceeds that overshoot plus
// half a float step at 256 (2^-16): true up to d of about 16000. Truncating
// it is the integer division, and the loop vectorises (4 lanes on SSE2).
// Radii up to 7 keep the window sums in 16 bits and divide the unclipped
// ones with a 16-bit multiply-high, twice as many lanes as floats.
template <typename Quotients, typename EdgeQuotients>
__attribute__((always_inline)) inline void MeanRowBody(WindowMeanRows::State& s, const uint8_t* image,
                                                       const uint8_t* leaving, uint8_t* out, Quotients&& quotients,
                                                       EdgeQuotients&& edgeQuotients) {
  const int width = s.width, height = s.height, radius = s.radius, y = s.y++;
  uint16_t* const columns = s.columns.data() + kSumLead;
  // Restrict pointers declared inside each pass, so that the passes vectorise.
  auto addRow = [&](int row) {
    const uint8_t* __restrict source = image + static_cast<size_t>(row) * width;
    uint16_t* __restrict sumsOfColumns = columns;
    for (int x = 0; x < width; ++x) sumsOfColumns[x] = static_cast<uint16_t>(sumsOfColumns[x] + source[x]);
  };
  auto addAndSubtractRows = [&](const uint8_t* added, const uint8_t* subtracted) {
    const uint8_t* __restrict adding = added;
    const uint8_t* __restrict subtracting = subtracted;
    uint16_t* __restrict sumsOfColumns = columns;
    for (int x = 0; x < width; ++x)
      sumsOfColumns[x] = static_cast<uint16_t>(sumsOfColumns[x] + adding[x] - subtracting[x]);
  };
  auto subtractRow = [&](const uint8_t* leavingRow) {
    const uint8_t* __restrict source = leavingRow;
    uint16_t* __restrict sumsOfColumns = columns;
    for (int x = 0; x < width; ++x) sumsOfColumns[x] = static_cast<uint16_t>(sumsOfColumns[x] - source[x]);
  };
  const int middleBegin = s.middleBegin, middleEnd = s.middleEnd;
  if (y == 0) {
    for (int row = 0; row <= radius && row < height; ++row) addRow(row);
  } else {
    const bool adds = y + radius < height, subtracts = y - radius - 1 >= 0;
    if (adds && subtracts)
      addAndSubtractRows(image + static_cast<size_t>(y + radius) * width, leaving);
    else if (adds)
      addRow(y + radius);
    else if (subtracts)
      subtractRow(leaving);
  }
  // Row spans change only near the top and bottom: the inverses are kept.
  // The middle's is needed only when its quotients come from floats.
  float* inverses = s.inverses.data();
  if (s.rowSpans[y] != s.inverseRows) {
    const int rows = s.inverseRows = s.rowSpans[y];
    const int* columnSpans = s.columnSpans.data();
    s.divider = s.wordSums ? WordDividerFor((2 * radius + 1) * rows) : WordDivider{};
    for (int x = 0; x < middleBegin; ++x) inverses[x] = InverseFromAbove(columnSpans[x] * rows);
    for (int x = middleEnd; x < width; ++x) inverses[x] = InverseFromAbove(columnSpans[x] * rows);
    if (!s.divider.usable)
      std::fill(inverses + middleBegin, inverses + middleEnd,
                InverseFromAbove(columnSpans[middleBegin < middleEnd ? middleBegin : 0] * rows));
  }
  uint32_t* sums = s.sums.data();
  uint16_t* const windowSums = s.windowSums.data();
  if (s.divider.usable && WordWindowSumsOfRadius(columns, width, radius, windowSums)) {
    // Every window's sum, the clipped ones' too, whose divisors differ.
    edgeQuotients(windowSums, inverses, middleBegin, out);
    quotients(windowSums + middleBegin, middleEnd - middleBegin, s.divider, out + middleBegin);
    edgeQuotients(windowSums + middleEnd, inverses + middleEnd, width - middleEnd, out + middleEnd);
    return;
  }
  uint32_t* prefix = s.prefix.data();
  uint32_t* const wideColumns = s.wideColumns.data();
  for (int x = 0; x < width; ++x) wideColumns[x] = columns[x];
  RunningSums(wideColumns, width, prefix);
  for (int x = 0; x < middleBegin; ++x)
    sums[x] = prefix[std::min(x + radius, width - 1) + 1] - prefix[std::max(x - radius, 0)];
  for (int x = middleBegin; x < middleEnd; ++x) sums[x] = prefix[x + radius + 1] - prefix[x - radius];
  for (int x = middleEnd; x < width; ++x)
    sums[x] = prefix[std::min(x + radius, width - 1) + 1] - prefix[std::max(x - radius, 0)];
  for (int x = 0; x < width; ++x) out[x] = FloatQuotient(sums[x], inverses[x]);
}

#if KVR_WIDE_LANES
__attribute__((target("avx2"))) void MeanRowAvx2(WindowMeanRows::State& s, const uint8_t* image,
                                                 const uint8_t* leaving, uint8_t* out) {
  MeanRowBody(s, image, leaving, out, WordQuotientsAvx2, PlainEdgeQuotients{});
}

__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))) void MeanRowAvx512(WindowMeanRows::State& s,
                                                                                 const uint8_t* image,
                                                                                 const uint8_t* leaving, uint8_t* out) {
  MeanRowBody(s, image, leaving, out, WordQuotientsAvx512, EdgeQuotientsAvx512);
}
#endif

void SmallWindowMeanInto(const GreyImage& image, int radius, GreyImage& mean) {
  const int width = image.width;
  WindowMeanRows rows(width, image.height, radius);
  const uint8_t* pixels = image.pixels.data();
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* leaving = y - radius - 1 >= 0 ? pixels + static_cast<size_t>(y - radius - 1) * width : nullptr;
    rows.Next(pixels, leaving, mean.pixels.data() + static_cast<size_t>(y) * width);
  }
}

#if KVR_WIDE_LANES
__attribute__((target("avx2"))) void RunningSumsAvx2(const uint32_t* values, int count, uint32_t* prefix) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i carry = zero;
  prefix[0] = 0;
  int x = 0;
  for (; x + 8 <= count; x += 8) {
    __m256i sums = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + x));
    sums = _mm256_add_epi32(sums, _mm256_slli_si256(sums, 4));
    sums = _mm256_add_epi32(sums, _mm256_slli_si256(sums, 8));
    // The upper half adds the lower half's total.
    const __m256i lowTotal = _mm256_permutevar8x32_epi32(sums, _mm256_set1_epi32(3));
    sums = _mm256_add_epi32(sums, _mm256_blend_epi32(zero, lowTotal, 0xF0));
    sums = _mm256_add_epi32(sums, carry);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(prefix + x + 1), sums);
    carry = _mm256_permutevar8x32_epi32(sums, _mm256_set1_epi32(7));
  }
  for (; x < count; ++x) prefix[x + 1] = prefix[x] + values[x];
}

__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))) void RunningSumsAvx512(const uint32_t* values, int count,
                                                                                     uint32_t* prefix) {
  const __m512i zero = _mm512_setzero_si512();
  __m512i carry = zero;
  prefix[0] = 0;
  for (int x = 0; x < count; x += 16) {
    const __mmask16 lanes = count - x >= 16 ? __mmask16(0xFFFF) : static_cast<__mmask16>((1u << (count - x)) - 1);
    __m512i sums = _mm512_maskz_loadu_epi32(lanes, values + x);
    // Each step adds the lanes 1, 2, 4 and 8 below.
    sums = _mm512_add_epi32(sums, _mm512_alignr_epi32(sums, zero, 15));
    sums = _mm512_add_epi32(sums, _mm512_alignr_epi32(sums, zero, 14));
    sums = _mm512_add_epi32(sums, _mm512_alignr_epi32(sums, zero, 12));
    sums = _mm512_add_epi32(sums, _mm512_alignr_epi32(sums, zero, 8));
    sums = _mm512_add_epi32(sums, carry);
    _mm512_mask_storeu_epi32(prefix + x + 1, lanes, sums);
    carry = _mm512_permutexvar_epi32(_mm512_set1_epi32(15), sums);
  }
}
#endif

// RowWindowSums::Compute's work on its padded running sums.
template <typename Running>
__attribute__((always_inline)) inline void WindowSumsOfRow(const uint32_t* columns, int width, int reach,
                                                           uint32_t* running, uint32_t* sums, Running&& runningSums) {
  runningSums(columns, width, running);
  std::fill(running + width + 1, running + width + reach + 1, running[width]);
  const uint32_t* __restrict ahead = running + reach + 1;
  const uint32_t* __restrict behind = running - reach;
  uint32_t* __restrict out = sums;
  for (int x = 0; x < width; ++x) out[x] = ahead[x] - behind[x];
}

void PlainRunningSums(const uint32_t* values, int count, uint32_t* prefix) {
  uint32_t running = 0;
  prefix[0] = 0;
  for (int x = 0; x < count; ++x) {
    running += values[x];
    prefix[x + 1] = running;
  }
}

#if KVR_WIDE_LANES
__attribute__((target("avx2"))) void WindowSumsOfRowAvx2(const uint32_t* columns, int width, int reach,
                                                         uint32_t* running, uint32_t* sums) {
  WindowSumsOfRow(columns, width, reach, running, sums, RunningSumsAvx2);
}

__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))) void WindowSumsOfRowAvx512(const uint32_t* columns,
                                                                                         int width, int reach,
                                                                                         uint32_t* running,
                                                                                         uint32_t* sums) {
  WindowSumsOfRow(columns, width, reach, running, sums, RunningSumsAvx512);
}
#endif

}  // namespace

WindowMeanRows::WindowMeanRows(int width, int height, int radius) {
  State& s = state_;
  s.width = width;
  s.height = height;
  s.radius = radius;
  s.middleBegin = std::min(radius, width);
  s.middleEnd = std::max(s.middleBegin, width - radius);
  s.wordSums = radius >= 1 && radius <= 7;  // the radii WordWindowSumsOfRadius takes
  s.columnSpans = ClippedSpans(width, radius);
  s.rowSpans = ClippedSpans(height, radius);
  s.columns.assign(kSumLead + width + kSumPadding, 0);  // at most 125 x 255
  s.windowSums.resize(width + kSumPadding);
  s.prefix.assign(width + 1, 0);
  s.wideColumns.resize(width);
  s.sums.resize(width);
  s.inverses.resize(width);
}

void WindowMeanRows::Next(const uint8_t* image, const uint8_t* leaving, uint8_t* out) {
#if KVR_WIDE_LANES
  if (WidestLanesAvailable()) {
    MeanRowAvx512(state_, image, leaving, out);
    return;
  }
  if (WideLanesAvailable()) {
    MeanRowAvx2(state_, image, leaving, out);
    return;
  }
#endif
  MeanRowBody(state_, image, leaving, out, PlainQuotients{}, PlainEdgeQuotients{});
}

RowWindowSums::RowWindowSums(int width, int radius)
    : width_(width), reach_(std::min(radius, width)), padded_(static_cast<size_t>(width) + 2 * reach_ + 2, 0) {}

void RowWindowSums::Compute(const uint32_t* columns, uint32_t* sums) {
  // Windows wider than the row are the whole row, as one of the row's
  // width; running[-reach .. 0] stay 0.
  uint32_t* running = padded_.data() + reach_;
#if KVR_WIDE_LANES
  if (WidestLanesAvailable()) {
    WindowSumsOfRowAvx512(columns, width_, reach_, running, sums);
    return;
  }
  if (WideLanesAvailable()) {
    WindowSumsOfRowAvx2(columns, width_, reach_, running, sums);
    return;
  }
#endif
  WindowSumsOfRow(columns, width_, reach_, running, sums, PlainRunningSums);
}

void RunningSums(const uint32_t* values, int count, uint32_t* prefix) {
#if KVR_WIDE_LANES
  if (WidestLanesAvailable()) {
    RunningSumsAvx512(values, count, prefix);
    return;
  }
  if (WideLanesAvailable()) {
    RunningSumsAvx2(values, count, prefix);
    return;
  }
#endif
  PlainRunningSums(values, count, prefix);
}

GreyImage BoxMean(const GreyImage& image, int radius) {
  GreyImage mean(image.width, image.height);
  if (image.pixels.empty()) return mean;
  const int64_t side = 2 * static_cast<int64_t>(radius) + 1;
  if (side * side <= WindowMeanRows::kLargestFloatWindow) {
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
