#include "sdk/engine/preprocessing/orientation_estimates.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "sdk/engine/preprocessing/wide_intrinsics.h"

#include "sdk/engine/preprocessing/exact_divider.h"
#include "sdk/engine/preprocessing/integer_geometry.h"
#include "sdk/engine/preprocessing/wide_lanes.h"
#include "sdk/engine/template/angle_units.h"

namespace kvr::engine {

namespace {

template <typename Value>
__attribute__((always_inline)) inline void ProductsOfRow(const GreyImage& image, int y, Value* channels) {
  const int width = image.width;
  Value* xx = channels;
  Value* yy = channels + width;
  Value* xy = channels + 2 * width;
  if (y < 1 || y + 1 >= image.height || width < 3) {
    std::fill(channels, channels + kGradientChannels * width, 0);
    return;
  }
  // Only the border columns stay zero; the loop writes the rest.
  for (Value* channel : {xx, yy, xy}) channel[0] = channel[width - 1] = 0;
  // Restrict-qualified parameters tell the compiler that the bytes, which
  // may alias anything, are not the outputs, so that the loop vectorises.
  auto fill = [width](const uint8_t* __restrict above, Value* __restrict outXx, Value* __restrict outYy,
                      Value* __restrict outXy) {
    const uint8_t* here = above + width;
    const uint8_t* below = here + width;
    for (int x = 1; x + 1 < width; ++x) {
      const Value gx = 4 * (here[x + 1] - here[x - 1]) + above[x + 1] + below[x + 1] - above[x - 1] - below[x - 1];
      const Value gy = 4 * (below[x] - above[x]) + below[x - 1] + below[x + 1] - above[x - 1] - above[x + 1];
      outXx[x] = gx * gx;
      outYy[x] = gy * gy;
      outXy[x] = gx * gy;
    }
  };
  fill(&image.pixels[static_cast<size_t>(y - 1) * width], xx, yy, xy);
}

#if KVR_WIDE_LANES
__attribute__((target("avx2"))) void ProductsOfRowAvx2(const GreyImage& image, int y, int32_t* channels) {
  ProductsOfRow(image, y, channels);
}

__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))) void ProductsOfRowAvx512(const GreyImage& image, int y,
                                                                                       int32_t* channels) {
  ProductsOfRow(image, y, channels);
}
#endif

}  // namespace

void GradientProductsOfRow(const GreyImage& image, int y, int64_t* channels) { ProductsOfRow(image, y, channels); }

void GradientProductsOfRow(const GreyImage& image, int y, int32_t* channels) {
#if KVR_WIDE_LANES
  if (WidestLanesAvailable()) {
    ProductsOfRowAvx512(image, y, channels);
    return;
  }
  if (WideLanesAvailable()) {
    ProductsOfRowAvx2(image, y, channels);
    return;
  }
#endif
  ProductsOfRow(image, y, channels);
}

namespace {

// The ridge direction from the table's angle a, by the quadrant of the
// gradient.
inline int DirectionInQuadrant(int a, bool xxLarger, int64_t xy) {
  int gradient;
  if (xxLarger) {
    gradient = xy >= 0 ? a : kHalfCircleSteps - a;
  } else {
    gradient = xy > 0 ? 60 - a : 60 + a;
  }
  if (gradient == kHalfCircleSteps) gradient = 0;
  // gradient is in [0, 120): turn it by a right angle.
  gradient += kHalfCircleSteps / 2;
  return gradient >= kHalfCircleSteps ? gradient - kHalfCircleSteps : gradient;
}

// The direction rule on sums already rounded by their normaliser; kSmall when
// they come from 32-bit sums, whose scaled ratio a double divides exactly.
template <bool kSmall = false>
inline int DirectionFromRounded(int64_t xx, int64_t yy, int64_t xy, const AngleTable& table) {
  int64_t u = std::llabs(xx - yy);
  int64_t w = std::llabs(2 * xy);
  if (u == 0 && w == 0) return kNoDirection;
  // Scaling into the table maps the larger magnitude to 49 whatever it is;
  // only the smaller one needs a division.
  const int64_t largest = u > w ? u : w;
  if (largest >= kAngleTableSide) {
    const int64_t numerator = (u < w ? u : w) * (kAngleTableSide - 1) + largest / 2;
    const int64_t scaledSmaller =
        kSmall ? static_cast<int64_t>(static_cast<double>(numerator) / static_cast<double>(largest))
               : TruncatedQuotient(numerator, largest);
    if (u >= w) {
      u = kAngleTableSide - 1;
      w = scaledSmaller;
    } else {
      u = scaledSmaller;
      w = kAngleTableSide - 1;
    }
  }
  return DirectionInQuadrant(u == 0 ? 30 : table[w][u], xx > yy, xy);
}

// min(255, RoundedSquareRoot(q)): a table up to the first q that rounds to 255.
constexpr uint32_t kFirstRootOf255 = 254 * 254 + 254 + 1;
uint8_t CappedRoundedRoot(int64_t q) {
  static const std::vector<uint8_t> table = [] {
    std::vector<uint8_t> roots(kFirstRootOf255);
    // Rounded root r covers r^2 - r + 1 .. r^2 + r.
    for (uint32_t r = 0; r < 255; ++r)
      for (uint32_t v = r == 0 ? 0 : r * r - r + 1; v <= r * r + r; ++v) roots[v] = static_cast<uint8_t>(r);
    return roots;
  }();
  return q >= kFirstRootOf255 ? 255 : table[static_cast<size_t>(q)];
}

inline int CoherenceFromScaled(int64_t x0, int64_t y0, int64_t z0, int minimumStrength) {
  if (x0 + y0 < static_cast<int64_t>(minimumStrength) * minimumStrength) return 0;
  int64_t x = x0 / 4;
  int64_t y = y0 / 4;
  int64_t z = 2 * (z0 / 4);
  int64_t n = (x + y) * (x + y) / 65025;
  if (n == 0) return 0;
  return CappedRoundedRoot(TruncatedQuotient((x - y) * (x - y) + z * z, n));
}

inline int64_t RoundedRatio(int64_t sum, int64_t normaliser) {
  return TruncatedQuotient(sum + normaliser / 2, normaliser);
}

}  // namespace

int RidgeDirectionFromTensor(const TensorSums& sums, int64_t normaliser) {
  return DirectionFromRounded(RoundedRatio(sums.xx, normaliser), RoundedRatio(sums.yy, normaliser),
                              RoundedRatio(sums.xy, normaliser), OrientationAngleTable());
}

int BlockCoherence(const TensorSums& sums, int minimumStrength) {
  constexpr int64_t kScale = 82944;  // 36 x 2304: the gradient weights and a block's 3 x 3 x 256 pixels
  return CoherenceFromScaled(RoundedRatio(sums.xx, kScale), RoundedRatio(sums.yy, kScale),
                             RoundedRatio(sums.xy, kScale), minimumStrength);
}

int PixelCoherence(const TensorSums& sums, int64_t normaliser, int minimumStrength) {
  return CoherenceFromScaled(RoundedRatio(sums.xx, normaliser) / 36, RoundedRatio(sums.yy, normaliser) / 36,
                             RoundedRatio(sums.xy, normaliser) / 36, minimumStrength);
}

namespace {

template <bool kWithCoherence>
void TensorRow(const int64_t* xx, const int64_t* yy, const int64_t* xy, int width, int64_t normaliser,
               int minimumStrength, uint8_t* direction, uint8_t* coherence) {
  const AngleTable& table = OrientationAngleTable();
  // The normaliser is the same for the whole row: divide by multiplying.
  constexpr int64_t kSmallNumerator = (int64_t{1} << 31) - 1;
  const ExactDivider divider = DividerFor(static_cast<uint64_t>(normaliser), kSmallNumerator);
  const int64_t half = normaliser / 2;
  auto rounded = [&](int64_t sum) {
    const int64_t numerator = sum + half;
    return divider.usable && numerator <= kSmallNumerator && numerator >= -kSmallNumerator
               ? divider.DivideSigned(numerator)
               : TruncatedQuotient(numerator, normaliser);
  };
  for (int x = 0; x < width; ++x) {
    // A window without any gradient (flat or blank regions) has no direction
    // and no coherence: skip the divisions.
    if (xx[x] == 0 && yy[x] == 0 && xy[x] == 0) {
      direction[x] = static_cast<uint8_t>(kNoDirection);
      if constexpr (kWithCoherence) coherence[x] = 0;
      continue;
    }
    // Both rules start from the same rounded sums.
    const int64_t roundedXx = rounded(xx[x]);
    const int64_t roundedYy = rounded(yy[x]);
    const int64_t roundedXy = rounded(xy[x]);
    direction[x] = static_cast<uint8_t>(DirectionFromRounded(roundedXx, roundedYy, roundedXy, table));
    if constexpr (kWithCoherence)
      coherence[x] =
          static_cast<uint8_t>(CoherenceFromScaled(roundedXx / 36, roundedYy / 36, roundedXy / 36, minimumStrength));
  }
}

}  // namespace

void DirectionsFromTensorRow(const int64_t* xx, const int64_t* yy, const int64_t* xy, int width, int64_t normaliser,
                             int minimumStrength, uint8_t* direction, uint8_t* coherence) {
  if (coherence != nullptr)
    TensorRow<true>(xx, yy, xy, width, normaliser, minimumStrength, direction, coherence);
  else
    TensorRow<false>(xx, yy, xy, width, normaliser, minimumStrength, direction, coherence);
}

namespace {

// The rounded ratios of a stretch of 32-bit sums, as (sum + normaliser / 2)
// times an inverse of the normaliser rounded up by a unit or two in the last
// place, truncated: never below the true quotient's magnitude and, for sums
// below 2^31, never within reach of the next integer, so it is the integer
// division; the loop vectorises.
inline void RoundedRatios(const int32_t* __restrict sums, int count, int32_t half, double inverse,
                          int32_t* __restrict rounded) {
  for (int i = 0; i < count; ++i) rounded[i] = static_cast<int32_t>(static_cast<double>(sums[i] + half) * inverse);
}

constexpr int kStretch = 256;

// Direction, and coherence unless `coherence` is null, of a stretch of rounded
// sums. All-zero rounded sums give no direction and no coherence by the rules
// themselves, so no test of the raw sums is needed.
void FinishStretch(const int32_t* xx, const int32_t* yy, const int32_t* xy, int count, int minimumStrength,
                   uint8_t* direction, uint8_t* coherence) {
  const AngleTable& table = OrientationAngleTable();
  for (int i = 0; i < count; ++i)
    direction[i] = static_cast<uint8_t>(DirectionFromRounded<true>(xx[i], yy[i], xy[i], table));
  if (coherence != nullptr)
    for (int i = 0; i < count; ++i)
      coherence[i] = static_cast<uint8_t>(CoherenceFromScaled(xx[i] / 36, yy[i] / 36, xy[i] / 36, minimumStrength));
}

#if KVR_WIDE_LANES
#define KVR_INLINE __attribute__((always_inline)) inline

#define KVR_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl")))

// The rounded ratios of 16 non-negative sums, as RoundedRatio gives them:
// the divider's quotients (n * multiplier) >> shift, with the 64-bit
// products of the even and the odd lanes taken apart.
KVR_AVX512 KVR_INLINE __m512i RoundedRatios16(__m512i sums, __m512i half, __m512i multiplier, __m512i shift) {
  const __m512i numerators = _mm512_add_epi32(sums, half);
  const __m512i even = _mm512_srlv_epi64(_mm512_mul_epu32(numerators, multiplier), shift);
  const __m512i odd = _mm512_srlv_epi64(_mm512_mul_epu32(_mm512_srli_epi64(numerators, 32), multiplier), shift);
  return _mm512_mask_shuffle_epi32(even, 0xAAAA, odd, _MM_PERM_CDAB);
}

// The same for sums of either sign, truncated towards zero.
KVR_AVX512 KVR_INLINE __m512i SignedRoundedRatios16(__m512i sums, __m512i half, __m512i multiplier, __m512i shift) {
  const __m512i numerators = _mm512_add_epi32(sums, half);
  const __m512i magnitudes = _mm512_abs_epi32(numerators);
  const __m512i even = _mm512_srlv_epi64(_mm512_mul_epu32(magnitudes, multiplier), shift);
  const __m512i odd = _mm512_srlv_epi64(_mm512_mul_epu32(_mm512_srli_epi64(magnitudes, 32), multiplier), shift);
  const __m512i quotients = _mm512_mask_shuffle_epi32(even, 0xAAAA, odd, _MM_PERM_CDAB);
  return _mm512_mask_sub_epi32(quotients, _mm512_movepi32_mask(numerators), _mm512_setzero_si512(), quotients);
}

// The finish's constants, made once per row and hidden from the compiler's
// constant folding, which would otherwise broadcast each of them again in
// every iteration.
struct FinishConstants {
  __m512i one, edge, tableSide, scaledCells, secondScaledCells, quadrant, twoQuadrants;
  __m512i squareOf255, firstRootOf255, largestRoot;
  __m512 quotientMargin, by65025, ratioMargin;
};

KVR_AVX512 KVR_INLINE __m512i Opaque(__m512i value) {
  asm("" : "+v"(value));
  return value;
}
KVR_AVX512 KVR_INLINE __m512 Opaque(__m512 value) {
  asm("" : "+v"(value));
  return value;
}

// floor(numerator / divisor) from an estimate that is the quotient or one
// above it, for lanes where the products stay below 2^31.
KVR_AVX512 KVR_INLINE __m512i LoweredQuotient16(__m512i estimate, __m512i numerator, __m512i divisor, __m512i one) {
  return _mm512_mask_sub_epi32(estimate, _mm512_cmpgt_epi32_mask(_mm512_mullo_epi32(estimate, divisor), numerator),
                               estimate, one);
}

// Every direction DirectionFromRounded<true> can give, by quadrant and cell,
// as bytes: unscaled cells w * 64 + u (both below 50), then the scaled cells,
// u = 49 and w = the quotient, then w = 49 and u = the quotient. The four
// quadrants: xx > yy with xy >= 0 and with xy < 0, xx <= yy with xy > 0 and
// with xy <= 0, whose cell 0 is the flat window.
constexpr int kUnscaledCells = kAngleTableSide * 64;
constexpr int kQuadrantCells = kUnscaledCells + 2 * kAngleTableSide;
using QuadrantDirections = std::array<uint8_t, 4 * kQuadrantCells + 3>;  // 4-byte gathers read 3 past a cell
const QuadrantDirections& DirectionsByQuadrant() {
  static const QuadrantDirections directions = [] {
    QuadrantDirections all{};
    const AngleTable& table = OrientationAngleTable();
    constexpr int kEdge = kAngleTableSide - 1;
    const struct {
      bool xxLarger;
      int xy;
    } quadrants[4] = {{true, 0}, {true, -1}, {false, 1}, {false, 0}};
    for (int q = 0; q < 4; ++q) {
      uint8_t* cells = all.data() + q * kQuadrantCells;
      auto direction = [&](int a) {
        return static_cast<uint8_t>(DirectionInQuadrant(a, quadrants[q].xxLarger, quadrants[q].xy));
      };
      for (int w = 0; w < kAngleTableSide; ++w)
        for (int u = 0; u < kAngleTableSide; ++u) cells[w * 64 + u] = direction(u == 0 ? 30 : table[w][u]);
      for (int scaled = 0; scaled < kAngleTableSide; ++scaled) {
        cells[kUnscaledCells + scaled] = direction(table[scaled][kEdge]);
        cells[kUnscaledCells + kAngleTableSide + scaled] = direction(scaled == 0 ? 30 : table[kEdge][scaled]);
      }
    }
    all[3 * kQuadrantCells] = kNoDirection;
    return all;
  }();
  return directions;
}

// DirectionFromRounded<true> on 16 rounded gradient means (|xx|, |yy|, |xy|
// within 1530^2), as one lookup per pixel.
KVR_AVX512 KVR_INLINE __m512i Directions16(__m512i xx, __m512i yy, __m512i xy, const uint8_t* directions,
                                           const FinishConstants& k) {
  const __m512i u = _mm512_abs_epi32(_mm512_sub_epi32(xx, yy));
  const __m512i w = _mm512_abs_epi32(_mm512_add_epi32(xy, xy));
  const __m512i largest = _mm512_max_epi32(u, w);
  const __m512i smaller = _mm512_min_epi32(u, w);
  // At most 2 x 1530^2 x 49 + 1530^2, below 2^31.
  const __m512i numerator = _mm512_add_epi32(_mm512_mullo_epi32(smaller, k.edge), _mm512_srli_epi32(largest, 1));
  // The numerator, largest and the approximate reciprocal (relative error
  // below 2^-14) put the product within 0.0032 of a ratio below 50; 0.004
  // more makes its truncation the integer quotient or one above it. Lanes
  // that are not scaled may hold anything here; they are not used.
  const __m512i estimate = _mm512_cvttps_epi32(
      _mm512_fmadd_ps(_mm512_cvtepi32_ps(numerator), _mm512_rcp14_ps(_mm512_cvtepi32_ps(largest)), k.quotientMargin));
  const __m512i scaled = LoweredQuotient16(estimate, numerator, largest, k.one);
  __m512i cell = _mm512_mask_add_epi32(_mm512_add_epi32(scaled, k.scaledCells), _mm512_cmplt_epi32_mask(u, w), scaled,
                                       k.secondScaledCells);
  cell = _mm512_mask_blend_epi32(_mm512_cmpge_epi32_mask(largest, k.tableSide),
                                 _mm512_add_epi32(_mm512_slli_epi32(w, 6), u), cell);
  // Quadrants 2 and 3 where xx <= yy; then 1 and 3 where xy is below 0, or
  // below 1 when xx <= yy.
  const __mmask16 xxNotLarger = _mm512_cmple_epi32_mask(xx, yy);
  cell = _mm512_mask_add_epi32(cell, xxNotLarger, cell, k.twoQuadrants);
  const __m512i xyBound = _mm512_maskz_mov_epi32(xxNotLarger, k.one);
  cell = _mm512_mask_add_epi32(cell, _mm512_cmplt_epi32_mask(xy, xyBound), cell, k.quadrant);
  // The low byte of each gathered word is the cell's.
  return _mm512_i32gather_epi32(cell, directions, 1);
}

// floor(value / divisor) for 0 <= value < 2^22 and divisor < 2^8, as a
// float product by the inverse rounded up: the product is never below the
// true ratio, and exceeds it by under 3 x 2^-24 of it, less than the
// 1 / divisor a non-integer ratio lies below the next integer.
KVR_AVX512 KVR_INLINE __m512i SmallQuotient16(__m512i value, __m512 inverseUp) {
  return _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(value), inverseUp));
}

// CoherenceFromScaled(sum / 36, ...) on 16 rounded gradient means.
KVR_AVX512 KVR_INLINE __m512i Coherences16(__m512i xx, __m512i yy, __m512i xy, __m512i strengthFloor, __m512 by36,
                                           const FinishConstants& k) {
  // Every quarter below is xx / 144 and so on: the truncated quarter of a
  // truncated 36th. Only z^2 is used, so z keeps |xy|'s sign.
  const __m512i x0 = SmallQuotient16(xx, by36);
  const __m512i y0 = SmallQuotient16(yy, by36);
  const __m512i z0 = SmallQuotient16(_mm512_abs_epi32(xy), by36);
  const __mmask16 strong = _mm512_cmpge_epi32_mask(_mm512_add_epi32(x0, y0), strengthFloor);
  const __m512i x = _mm512_srli_epi32(x0, 2);
  const __m512i y = _mm512_srli_epi32(y0, 2);
  const __m512i z = _mm512_slli_epi32(_mm512_srli_epi32(z0, 2), 1);
  // x + y <= 32512, so its square fits 32 bits; the float estimate of
  // n = square / 65025 <= 16256 is within 0.003 of the ratio, 0.004 above.
  const __m512i sum = _mm512_add_epi32(x, y);
  const __m512i square = _mm512_mullo_epi32(sum, sum);
  const __m512i n =
      LoweredQuotient16(_mm512_cvttps_epi32(_mm512_fmadd_ps(_mm512_cvtepi32_ps(square), k.by65025, k.quotientMargin)),
                        square, k.squareOf255, k.one);
  const __mmask16 kept = strong & _mm512_test_epi32_mask(n, n);
  const __m512i someN = _mm512_max_epi32(n, k.one);
  // (x - y)^2 + z^2 <= 2 x 32512^2 < 2^31. Its quotient by n matters only up
  // to 64771, the first that rounds to a root of 255: below 65536 the float
  // ratio is within 0.008 of the true one, and adding 0.02 rounds to within
  // 0.002, which keeps the truncation at the quotient or one above; larger
  // ones stay large. The estimate times n never exceeds 2^31.
  const __m512i difference = _mm512_sub_epi32(x, y);
  const __m512i spread = _mm512_add_epi32(_mm512_mullo_epi32(difference, difference), _mm512_mullo_epi32(z, z));
  const __m512 ratio = _mm512_div_ps(_mm512_cvtepi32_ps(spread), _mm512_cvtepi32_ps(someN));
  const __m512i quotient = _mm512_min_epi32(
      LoweredQuotient16(_mm512_cvttps_epi32(_mm512_add_ps(ratio, k.ratioMargin)), spread, someN, k.one),
      k.firstRootOf255);
  // No integer's root lies within 0.0004 of a half, far beyond the float
  // root's error, so rounding it gives RoundedSquareRoot.
  const __m512i root =
      _mm512_min_epi32(_mm512_cvtps_epi32(_mm512_sqrt_ps(_mm512_cvtepi32_ps(quotient))), k.largestRoot);
  return _mm512_maskz_mov_epi32(kept, root);
}

// SmallTensorRow's rules on the whole row, 16 pixels at a time; with
// kCheckRange, a group with negative xx or yy sums, or whose rounded sums are
// not all gradient means, takes the scalar rules.
// The coherence, when left out, is left out of the loop, whose constants
// then stay in registers.
template <bool kWithCoherence, bool kCheckRange>
KVR_AVX512 void SmallTensorRowAvx512(const int32_t* xx, const int32_t* yy, const int32_t* xy, int width,
                                     int64_t normaliser, double inverse, int minimumStrength, uint8_t* direction,
                                     uint8_t* coherence) {
  const int32_t strengthFloorValue =
      static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(minimumStrength) * minimumStrength, INT32_MAX));
  const __m512i strengthFloor = _mm512_set1_epi32(strengthFloorValue);
  const int32_t half = static_cast<int32_t>(normaliser / 2);
  const __m512i halves = _mm512_set1_epi32(half);
  // Numerators below 2^31 make the multiplier below 2^32.
  const ExactDivider divider = DividerFor(static_cast<uint64_t>(normaliser), (uint64_t{1} << 31) - 1);
  const __m512i multiplier = _mm512_set1_epi64(static_cast<int64_t>(divider.multiplier));
  // A shift count per lane: one uop, where a count from a register takes two.
  const __m512i shift = _mm512_set1_epi64(divider.shift);
  const __m512 by36 = _mm512_set1_ps(std::nextafter(1.0f / 36.0f, 1.0f));
  const uint8_t* directions = DirectionsByQuadrant().data();
  const FinishConstants k{Opaque(_mm512_set1_epi32(1)),
                          Opaque(_mm512_set1_epi32(kAngleTableSide - 1)),
                          Opaque(_mm512_set1_epi32(kAngleTableSide)),
                          Opaque(_mm512_set1_epi32(kUnscaledCells)),
                          Opaque(_mm512_set1_epi32(kUnscaledCells + kAngleTableSide)),
                          Opaque(_mm512_set1_epi32(kQuadrantCells)),
                          Opaque(_mm512_set1_epi32(2 * kQuadrantCells)),
                          Opaque(_mm512_set1_epi32(65025)),
                          Opaque(_mm512_set1_epi32(static_cast<int32_t>(kFirstRootOf255))),
                          Opaque(_mm512_set1_epi32(255)),
                          Opaque(_mm512_set1_ps(0.004f)),
                          Opaque(_mm512_set1_ps(1.0f / 65025.0f)),
                          Opaque(_mm512_set1_ps(0.02f))};
  constexpr uint32_t kLargest = 1530 * 1530;
  const __m512i largest = _mm512_set1_epi32(static_cast<int32_t>(kLargest));
  const __m512i span = _mm512_set1_epi32(static_cast<int32_t>(2 * kLargest));
  for (int x = 0; x < width; x += 16) {
    const __mmask16 lanes = width - x >= 16 ? __mmask16{0xFFFF} : static_cast<__mmask16>((1u << (width - x)) - 1);
    const __m512i sumsXx = _mm512_maskz_loadu_epi32(lanes, xx + x);
    const __m512i sumsYy = _mm512_maskz_loadu_epi32(lanes, yy + x);
    const __m512i roundedXx = RoundedRatios16(sumsXx, halves, multiplier, shift);
    const __m512i roundedYy = RoundedRatios16(sumsYy, halves, multiplier, shift);
    const __m512i roundedXy = SignedRoundedRatios16(_mm512_maskz_loadu_epi32(lanes, xy + x), halves, multiplier, shift);
    if constexpr (kCheckRange) {
      const __mmask16 outside = _mm512_movepi32_mask(_mm512_or_si512(sumsXx, sumsYy)) |
                                _mm512_cmpgt_epu32_mask(roundedXx, largest) |
                                _mm512_cmpgt_epu32_mask(roundedYy, largest) |
                                _mm512_cmpgt_epu32_mask(_mm512_add_epi32(roundedXy, largest), span);
      if (outside != 0) {
        alignas(64) int32_t groupXx[16], groupYy[16], groupXy[16];
        const int count = std::min(16, width - x);
        RoundedRatios(xx + x, count, half, inverse, groupXx);
        RoundedRatios(yy + x, count, half, inverse, groupYy);
        RoundedRatios(xy + x, count, half, inverse, groupXy);
        FinishStretch(groupXx, groupYy, groupXy, count, minimumStrength, direction + x,
                      kWithCoherence ? coherence + x : nullptr);
        continue;
      }
    }
    _mm_mask_storeu_epi8(direction + x, lanes,
                         _mm512_cvtepi32_epi8(Directions16(roundedXx, roundedYy, roundedXy, directions, k)));
    if constexpr (kWithCoherence)
      _mm_mask_storeu_epi8(coherence + x, lanes,
                           _mm512_cvtepi32_epi8(Coherences16(roundedXx, roundedYy, roundedXy, strengthFloor, by36, k)));
  }
}
#undef KVR_AVX512

// The AVX2 copy of the finish above, eight pixels at a time: the same
// quotients and table, with blends for masks and a coarser reciprocal.
#define KVR_AVX2 __attribute__((target("avx2")))

KVR_AVX2 KVR_INLINE __m256i Quotients8(__m256i numerators, __m256i multiplier, __m256i shift) {
  const __m256i even = _mm256_srlv_epi64(_mm256_mul_epu32(numerators, multiplier), shift);
  const __m256i odd = _mm256_srlv_epi64(_mm256_mul_epu32(_mm256_srli_epi64(numerators, 32), multiplier), shift);
  return _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
}

KVR_AVX2 KVR_INLINE __m256i LoweredQuotient8(__m256i estimate, __m256i numerator, __m256i divisor) {
  // A true comparison is -1: adding it lowers the estimate.
  return _mm256_add_epi32(estimate, _mm256_cmpgt_epi32(_mm256_mullo_epi32(estimate, divisor), numerator));
}

KVR_AVX2 KVR_INLINE __m256i Directions8(__m256i xx, __m256i yy, __m256i xy, const uint8_t* directions) {
  const __m256i u = _mm256_abs_epi32(_mm256_sub_epi32(xx, yy));
  const __m256i w = _mm256_abs_epi32(_mm256_add_epi32(xy, xy));
  const __m256i largest = _mm256_max_epi32(u, w);
  const __m256i smaller = _mm256_min_epi32(u, w);
  const __m256i numerator = _mm256_add_epi32(_mm256_mullo_epi32(smaller, _mm256_set1_epi32(kAngleTableSide - 1)),
                                             _mm256_srli_epi32(largest, 1));
  // The reciprocal's relative error is below 1.5 x 2^-12: the product is
  // within 0.02 of a ratio below 50, and 0.03 more puts its truncation at the
  // quotient or one above.
  const __m256i estimate = _mm256_cvttps_epi32(_mm256_add_ps(
      _mm256_mul_ps(_mm256_cvtepi32_ps(numerator), _mm256_rcp_ps(_mm256_cvtepi32_ps(largest))), _mm256_set1_ps(0.03f)));
  const __m256i scaled = LoweredQuotient8(estimate, numerator, largest);
  const __m256i scaledCell =
      _mm256_add_epi32(_mm256_add_epi32(scaled, _mm256_set1_epi32(kUnscaledCells)),
                       _mm256_and_si256(_mm256_cmpgt_epi32(w, u), _mm256_set1_epi32(kAngleTableSide)));
  __m256i cell = _mm256_blendv_epi8(_mm256_add_epi32(_mm256_slli_epi32(w, 6), u), scaledCell,
                                    _mm256_cmpgt_epi32(largest, _mm256_set1_epi32(kAngleTableSide - 1)));
  const __m256i xxLarger = _mm256_cmpgt_epi32(xx, yy);
  cell = _mm256_add_epi32(cell, _mm256_andnot_si256(xxLarger, _mm256_set1_epi32(2 * kQuadrantCells)));
  const __m256i xyBound = _mm256_andnot_si256(xxLarger, _mm256_set1_epi32(1));
  cell = _mm256_add_epi32(cell, _mm256_and_si256(_mm256_cmpgt_epi32(xyBound, xy), _mm256_set1_epi32(kQuadrantCells)));
  return _mm256_i32gather_epi32(reinterpret_cast<const int*>(directions), cell, 1);
}

// SmallQuotient16's rule.
KVR_AVX2 KVR_INLINE __m256i SmallQuotient8(__m256i value, __m256 inverseUp) {
  return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(value), inverseUp));
}

KVR_AVX2 KVR_INLINE __m256i Coherences8(__m256i xx, __m256i yy, __m256i xy, __m256i strengthFloor, __m256 by36) {
  const __m256i x0 = SmallQuotient8(xx, by36);
  const __m256i y0 = SmallQuotient8(yy, by36);
  const __m256i z0 = SmallQuotient8(_mm256_abs_epi32(xy), by36);
  const __m256i strong = _mm256_cmpgt_epi32(_mm256_add_epi32(x0, y0), strengthFloor);
  const __m256i x = _mm256_srli_epi32(x0, 2);
  const __m256i y = _mm256_srli_epi32(y0, 2);
  const __m256i z = _mm256_slli_epi32(_mm256_srli_epi32(z0, 2), 1);
  const __m256i sum = _mm256_add_epi32(x, y);
  const __m256i square = _mm256_mullo_epi32(sum, sum);
  // Within 0.004 of n <= 16256 before the margin's own rounding (0.001).
  const __m256i n = LoweredQuotient8(
      _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(square), _mm256_set1_ps(1.0f / 65025.0f)),
                                        _mm256_set1_ps(0.01f))),
      square, _mm256_set1_epi32(65025));
  const __m256i kept = _mm256_andnot_si256(_mm256_cmpeq_epi32(n, _mm256_setzero_si256()), strong);
  const __m256i someN = _mm256_max_epi32(n, _mm256_set1_epi32(1));
  const __m256i difference = _mm256_sub_epi32(x, y);
  const __m256i spread = _mm256_add_epi32(_mm256_mullo_epi32(difference, difference), _mm256_mullo_epi32(z, z));
  const __m256 ratio = _mm256_div_ps(_mm256_cvtepi32_ps(spread), _mm256_cvtepi32_ps(someN));
  const __m256i quotient = _mm256_min_epi32(
      LoweredQuotient8(_mm256_cvttps_epi32(_mm256_add_ps(ratio, _mm256_set1_ps(0.02f))), spread, someN),
      _mm256_set1_epi32(static_cast<int32_t>(kFirstRootOf255)));
  const __m256i root =
      _mm256_min_epi32(_mm256_cvtps_epi32(_mm256_sqrt_ps(_mm256_cvtepi32_ps(quotient))), _mm256_set1_epi32(255));
  return _mm256_and_si256(kept, root);
}

// The low bytes of eight 32-bit lanes.
KVR_AVX2 KVR_INLINE __m128i LowBytes8(__m256i values) {
  const __m256i pick = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12, -1,
                                        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i picked = _mm256_shuffle_epi8(values, pick);
  return _mm_unpacklo_epi32(_mm256_castsi256_si128(picked), _mm256_extracti128_si256(picked, 1));
}

KVR_AVX2 KVR_INLINE void StoreBytes8(uint8_t* out, __m128i bytes, int count) {
  if (count >= 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
    return;
  }
  alignas(16) uint8_t all[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(all), bytes);
  std::copy(all, all + count, out);
}

// The same as SmallTensorRowAvx512, eight pixels at a time.
template <bool kWithCoherence, bool kCheckRange>
KVR_AVX2 void SmallTensorRowAvx2(const int32_t* xx, const int32_t* yy, const int32_t* xy, int width, int64_t normaliser,
                                 double inverse, int minimumStrength, uint8_t* direction, uint8_t* coherence) {
  // A floor above every strength (they stay below 2^31) is never reached;
  // the comparison is "greater than floor - 1".
  const int64_t floor = std::min<int64_t>(static_cast<int64_t>(minimumStrength) * minimumStrength, INT32_MAX);
  const __m256i strengthFloor = _mm256_set1_epi32(static_cast<int32_t>(floor - 1));
  const int32_t half = static_cast<int32_t>(normaliser / 2);
  const __m256i halves = _mm256_set1_epi32(half);
  const ExactDivider divider = DividerFor(static_cast<uint64_t>(normaliser), (uint64_t{1} << 31) - 1);
  const __m256i multiplier = _mm256_set1_epi64x(static_cast<int64_t>(divider.multiplier));
  const __m256i shift = _mm256_set1_epi64x(divider.shift);
  const __m256 by36 = _mm256_set1_ps(std::nextafter(1.0f / 36.0f, 1.0f));
  const uint8_t* directions = DirectionsByQuadrant().data();
  const __m256i largest = _mm256_set1_epi32(1530 * 1530);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (int x = 0; x < width; x += 8) {
    const int count = std::min(8, width - x);
    const __m256i loaded = _mm256_cmpgt_epi32(_mm256_set1_epi32(count), lanes);
    const __m256i sumsXx = _mm256_maskload_epi32(xx + x, loaded);
    const __m256i sumsYy = _mm256_maskload_epi32(yy + x, loaded);
    const __m256i sumsXy = _mm256_maskload_epi32(xy + x, loaded);
    const __m256i roundedXx = Quotients8(_mm256_add_epi32(sumsXx, halves), multiplier, shift);
    const __m256i roundedYy = Quotients8(_mm256_add_epi32(sumsYy, halves), multiplier, shift);
    const __m256i numeratorsXy = _mm256_add_epi32(sumsXy, halves);
    const __m256i roundedXy =
        _mm256_sign_epi32(Quotients8(_mm256_abs_epi32(numeratorsXy), multiplier, shift), numeratorsXy);
    if constexpr (kCheckRange) {
      // Negative xx or yy sums, or means beyond the gradients' (with
      // non-negative sums the rounded ones stay below 2^31).
      const __m256i outside = _mm256_or_si256(
          _mm256_or_si256(sumsXx, sumsYy),
          _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi32(roundedXx, largest), _mm256_cmpgt_epi32(roundedYy, largest)),
                          _mm256_cmpgt_epi32(_mm256_abs_epi32(roundedXy), largest)));
      if (_mm256_movemask_ps(_mm256_castsi256_ps(outside)) != 0) {
        int32_t groupXx[8], groupYy[8], groupXy[8];
        RoundedRatios(xx + x, count, half, inverse, groupXx);
        RoundedRatios(yy + x, count, half, inverse, groupYy);
        RoundedRatios(xy + x, count, half, inverse, groupXy);
        FinishStretch(groupXx, groupYy, groupXy, count, minimumStrength, direction + x,
                      kWithCoherence ? coherence + x : nullptr);
        continue;
      }
    }
    StoreBytes8(direction + x, LowBytes8(Directions8(roundedXx, roundedYy, roundedXy, directions)), count);
    if constexpr (kWithCoherence)
      StoreBytes8(coherence + x, LowBytes8(Coherences8(roundedXx, roundedYy, roundedXy, strengthFloor, by36)), count);
  }
}
#undef KVR_AVX2
#undef KVR_INLINE

#endif

// The widest lane copy the processor has for a row, with or without the
// coherence and the range check; false when it has none.
template <bool kCheckRange>
bool SmallTensorRowInLanes(const int32_t* xx, const int32_t* yy, const int32_t* xy, int width, int64_t normaliser,
                           double inverse, int minimumStrength, uint8_t* direction, uint8_t* coherence) {
#if KVR_WIDE_LANES
  if (WidestLanesAvailable()) {
    if (coherence != nullptr)
      SmallTensorRowAvx512<true, kCheckRange>(xx, yy, xy, width, normaliser, inverse, minimumStrength, direction,
                                              coherence);
    else
      SmallTensorRowAvx512<false, kCheckRange>(xx, yy, xy, width, normaliser, inverse, minimumStrength, direction,
                                               nullptr);
    return true;
  }
  if (WideLanesAvailable()) {
    if (coherence != nullptr)
      SmallTensorRowAvx2<true, kCheckRange>(xx, yy, xy, width, normaliser, inverse, minimumStrength, direction,
                                            coherence);
    else
      SmallTensorRowAvx2<false, kCheckRange>(xx, yy, xy, width, normaliser, inverse, minimumStrength, direction,
                                             nullptr);
    return true;
  }
  return false;
#else
  (void)xx, (void)yy, (void)xy, (void)width, (void)normaliser, (void)inverse, (void)minimumStrength,
      (void)direction, (void)coherence;
  return false;
#endif
}

// sumsInRange: every sum is a window sum of gradient products, so its
// rounded mean lies within the products' range and the lanes need not check.
void SmallTensorRow(const int32_t* xx, const int32_t* yy, const int32_t* xy, int width, int64_t normaliser,
                    int minimumStrength, uint8_t* direction, uint8_t* coherence, bool sumsInRange) {
  const double inverse = std::nextafter(1.0 / static_cast<double>(normaliser), 2.0);
  const int32_t half = static_cast<int32_t>(normaliser / 2);
  if (sumsInRange
          ? SmallTensorRowInLanes<false>(xx, yy, xy, width, normaliser, inverse, minimumStrength, direction, coherence)
          : SmallTensorRowInLanes<true>(xx, yy, xy, width, normaliser, inverse, minimumStrength, direction, coherence))
    return;
  int32_t roundedXx[kStretch], roundedYy[kStretch], roundedXy[kStretch];
  for (int start = 0; start < width; start += kStretch) {
    const int count = std::min(kStretch, width - start);
    RoundedRatios(xx + start, count, half, inverse, roundedXx);
    RoundedRatios(yy + start, count, half, inverse, roundedYy);
    RoundedRatios(xy + start, count, half, inverse, roundedXy);
    FinishStretch(roundedXx, roundedYy, roundedXy, count, minimumStrength, direction + start,
                  coherence != nullptr ? coherence + start : nullptr);
  }
}

}  // namespace

void DirectionsFromTensorRow(const int32_t* xx, const int32_t* yy, const int32_t* xy, int width, int64_t normaliser,
                             int minimumStrength, uint8_t* direction, uint8_t* coherence) {
  SmallTensorRow(xx, yy, xy, width, normaliser, minimumStrength, direction, coherence, false);
}

void DirectionsFromGradientWindowSums(const int32_t* xx, const int32_t* yy, const int32_t* xy, int width,
                                      int64_t normaliser, int minimumStrength, uint8_t* direction,
                                      uint8_t* coherence) {
  SmallTensorRow(xx, yy, xy, width, normaliser, minimumStrength, direction, coherence, true);
}

}  // namespace kvr::engine
