#include "sdk/engine/preprocessing/pixel_orientation.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sdk/engine/preprocessing/box_mean.h"
#include "sdk/engine/preprocessing/four_direction_estimates.h"
#include "sdk/engine/preprocessing/orientation_estimates.h"
#include "sdk/engine/preprocessing/wide_lanes.h"

#if defined(__x86_64__) && defined(__linux__)
// GCC 12 takes the AVX-512 intrinsics' deliberately undefined pass-through
// operands for uninitialised variables.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif

namespace kvr::engine {

namespace {

// |gx| and |gy| of the 3 x 3 gradient stay within 6 x 255.
constexpr int64_t kLargestGradientProduct = 1530 * 1530;

// The gradients GradientProductsOfRow multiplies, zero on the outermost rows
// and columns.
__attribute__((always_inline)) inline void GradientsOfRow(const GreyImage& image, int y, int16_t* gx, int16_t* gy) {
  const int width = image.width;
  std::fill(gx, gx + width, 0);
  std::fill(gy, gy + width, 0);
  if (y < 1 || y + 1 >= image.height || width < 3) return;
  const uint8_t* above = &image.pixels[static_cast<size_t>(y - 1) * width];
  const uint8_t* here = above + width;
  const uint8_t* below = here + width;
  for (int x = 1; x + 1 < width; ++x) {
    gx[x] = static_cast<int16_t>(4 * (here[x + 1] - here[x - 1]) + above[x + 1] + below[x + 1] - above[x - 1] -
                                 below[x - 1]);
    gy[x] = static_cast<int16_t>(4 * (below[x] - above[x]) + below[x - 1] + below[x + 1] - above[x - 1] - above[x + 1]);
  }
}

// The window sums of SlidingWindowSums over GradientProductsOfRow, for windows
// whose sums fit 32 bits: each row's gradients are computed once and kept in a
// ring of 16-bit rows until they leave the window, and the 32-bit column sums
// vectorise.
template <typename Sink>
__attribute__((always_inline)) inline void GradientTensorSumsBody(const GreyImage& image, int radius, Sink& sink) {
  const int width = image.width, height = image.height;
  if (width <= 0 || height <= 0) return;
  const int slots = 2 * radius + 2;  // the window's rows and the one leaving it
  std::vector<int16_t> ring(static_cast<size_t>(slots) * 2 * width);
  std::vector<int32_t> columns(static_cast<size_t>(kGradientChannels) * width, 0);
  std::vector<uint32_t> prefix(static_cast<size_t>(kGradientChannels) * (width + 1), 0);
  std::vector<int32_t> sums(static_cast<size_t>(kGradientChannels) * width);
  int32_t* xx = columns.data();
  int32_t* yy = xx + width;
  int32_t* xy = yy + width;
  auto slot = [&](int row) { return ring.data() + static_cast<size_t>(row % slots) * 2 * width; };
  auto addRow = [&](int row) {
    int16_t* gx = slot(row);
    int16_t* gy = gx + width;
    GradientsOfRow(image, row, gx, gy);
    for (int x = 0; x < width; ++x) {
      xx[x] += gx[x] * gx[x];
      yy[x] += gy[x] * gy[x];
      xy[x] += gx[x] * gy[x];
    }
  };
  auto removeRow = [&](int row) {
    const int16_t* gx = slot(row);
    const int16_t* gy = gx + width;
    for (int x = 0; x < width; ++x) {
      xx[x] -= gx[x] * gx[x];
      yy[x] -= gy[x] * gy[x];
      xy[x] -= gx[x] * gy[x];
    }
  };
  for (int row = 0; row <= radius && row < height; ++row) addRow(row);
  for (int y = 0; y < height; ++y) {
    if (y > 0) {
      if (y + radius < height) addRow(y + radius);
      if (y - radius - 1 >= 0) removeRow(y - radius - 1);
    }
    // Prefix sums wrap modulo 2^32; their differences are window sums,
    // which fit 32 bits, so they come out exact. The three channels run side
    // by side: three independent chains instead of one.
    uint32_t* prefixXx = prefix.data();
    uint32_t* prefixYy = prefixXx + width + 1;
    uint32_t* prefixXy = prefixYy + width + 1;
    uint32_t runningXx = 0, runningYy = 0, runningXy = 0;
    for (int x = 0; x < width; ++x) {
      prefixXx[x + 1] = runningXx += static_cast<uint32_t>(xx[x]);
      prefixYy[x + 1] = runningYy += static_cast<uint32_t>(yy[x]);
      prefixXy[x + 1] = runningXy += static_cast<uint32_t>(xy[x]);
    }
    WindowSumsFromPrefixes(prefixXx, width, radius, sums.data());
    WindowSumsFromPrefixes(prefixYy, width, radius, sums.data() + width);
    WindowSumsFromPrefixes(prefixXy, width, radius, sums.data() + 2 * width);
    sink(y, sums.data());
  }
}

#if KVR_WIDE_LANES
template <typename Sink>
__attribute__((target("avx2"))) void GradientTensorSumsAvx2(const GreyImage& image, int radius, Sink& sink) {
  GradientTensorSumsBody(image, radius, sink);
}

#define KVR_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl")))

// 16 pixels' (entering, leaving) gradients as the low and high halves of
// 32-bit lanes.
KVR_AVX512 __attribute__((always_inline)) inline __m512i GradientPairs(const int16_t* in, const int16_t* out) {
  return _mm512_or_si512(
      _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in))),
      _mm512_slli_epi32(_mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(out))), 16));
}

// Column sums plus the products of the entering row's gradients less those
// of the leaving row's (rows of gx then gy, `padded` each). With the leaving
// half negated in one operand, one multiply-add gives a channel's change;
// |g| <= 1530, so the halves and the change fit.
KVR_AVX512 __attribute__((always_inline)) inline void ExchangeRows(const int16_t* in, const int16_t* out, int padded,
                                                                   int32_t* columns, int stride) {
  int32_t* xx = columns;
  int32_t* yy = xx + stride;
  int32_t* xy = yy + stride;
  const __m512i zero = _mm512_setzero_si512();
  for (int x = 0; x < padded; x += 16) {
    const __m512i gx = GradientPairs(in + x, out + x);
    const __m512i gy = GradientPairs(in + padded + x, out + padded + x);
    const __m512i gxLeavingNegated = _mm512_mask_sub_epi16(gx, 0xAAAAAAAA, zero, gx);
    const __m512i gyLeavingNegated = _mm512_mask_sub_epi16(gy, 0xAAAAAAAA, zero, gy);
    _mm512_storeu_si512(xx + x, _mm512_add_epi32(_mm512_loadu_si512(xx + x), _mm512_madd_epi16(gx, gxLeavingNegated)));
    _mm512_storeu_si512(yy + x, _mm512_add_epi32(_mm512_loadu_si512(yy + x), _mm512_madd_epi16(gy, gyLeavingNegated)));
    _mm512_storeu_si512(xy + x, _mm512_add_epi32(_mm512_loadu_si512(xy + x), _mm512_madd_epi16(gx, gyLeavingNegated)));
  }
}

// The sum of a row's first `radius` column sums in every lane.
KVR_AVX512 __attribute__((always_inline)) inline __m512i FirstWindowStep(const int32_t* column, int radius) {
  __m512i total = _mm512_setzero_si512();
  for (int x = 0; x < radius; x += 16)
    total = _mm512_add_epi32(
        total, _mm512_maskz_loadu_epi32(
                   radius - x >= 16 ? __mmask16{0xFFFF} : static_cast<__mmask16>((1u << (radius - x)) - 1), column + x));
  return _mm512_set1_epi32(_mm512_reduce_add_epi32(total));
}

// The window sums of 16 columns from x on, given the sum before x in every
// lane of `carry`, which moves on to the last of them.
KVR_AVX512 __attribute__((always_inline)) inline __m512i WindowStep(const int32_t* column, int radius, __m512i& carry) {
  const __m512i zero = _mm512_setzero_si512();
  __m512i v = _mm512_sub_epi32(_mm512_loadu_si512(column + radius), _mm512_loadu_si512(column - radius - 1));
  v = _mm512_add_epi32(v, _mm512_alignr_epi32(v, zero, 15));
  v = _mm512_add_epi32(v, _mm512_alignr_epi32(v, zero, 14));
  v = _mm512_add_epi32(v, _mm512_alignr_epi32(v, zero, 12));
  v = _mm512_add_epi32(v, _mm512_alignr_epi32(v, zero, 8));
  v = _mm512_add_epi32(v, carry);
  carry = _mm512_permutexvar_epi32(_mm512_set1_epi32(15), v);
  return v;
}

// The window sums along a row of each channel's column sums (channels
// `stride` apart, with at least radius + 1 zeros before column 0 and zeros
// from the width to radius + 16 past it), as running sums of the column
// entering the window less the one leaving it: in-register scans with a
// carried total, the three channels' carries independent chains. The sums
// wrap around like the prefix sums; the window sums fit, so they are exact.
KVR_AVX512 __attribute__((always_inline)) inline void WindowSumsOfColumns(const int32_t* columns, int stride, int width,
                                                                          int radius, int32_t* sums) {
  const int32_t* xx = columns;
  const int32_t* yy = xx + stride;
  const int32_t* xy = yy + stride;
  // Named carries, so that they stay in registers.
  __m512i carryXx = FirstWindowStep(xx, radius);
  __m512i carryYy = FirstWindowStep(yy, radius);
  __m512i carryXy = FirstWindowStep(xy, radius);
  for (int x = 0; x < width; x += 16) {
    const __mmask16 lanes = width - x >= 16 ? __mmask16{0xFFFF} : static_cast<__mmask16>((1u << (width - x)) - 1);
    _mm512_mask_storeu_epi32(sums + x, lanes, WindowStep(xx + x, radius, carryXx));
    _mm512_mask_storeu_epi32(sums + width + x, lanes, WindowStep(yy + x, radius, carryYy));
    _mm512_mask_storeu_epi32(sums + 2 * width + x, lanes, WindowStep(xy + x, radius, carryXy));
  }
}

// GradientTensorSumsBody in 16-pixel lanes.
template <typename Sink>
KVR_AVX512 void GradientTensorSumsAvx512(const GreyImage& image, int radius, Sink& sink) {
  const int width = image.width, height = image.height;
  if (width <= 0 || height <= 0) return;
  const int padded = (width + 15) & ~15;
  const int slots = 2 * radius + 2;  // the window's rows and the one leaving it
  // Rows of gx then gy, zero beyond the width; the last slot stays zero and
  // stands for the rows outside the image.
  std::vector<int16_t> ring(static_cast<size_t>(slots + 1) * 2 * padded, 0);
  // Each channel's column sums with the zeros WindowSumsOfColumns reads
  // around them.
  const int lead = (radius + 16) & ~15;
  const int stride = lead + ((width + radius + 31) & ~15);
  std::vector<int32_t> columnRows(static_cast<size_t>(kGradientChannels) * stride, 0);
  int32_t* columns = columnRows.data() + lead;
  std::vector<int32_t> sums(static_cast<size_t>(kGradientChannels) * width);
  const int16_t* zeros = ring.data() + static_cast<size_t>(slots) * 2 * padded;
  // Lambdas would not take this function's target, so the gradients are
  // computed in the loops themselves.
  auto slot = [&](int row) { return ring.data() + static_cast<size_t>(row % slots) * 2 * padded; };
  for (int row = 0; row <= radius && row < height; ++row) {
    int16_t* gradients = slot(row);
    GradientsOfRow(image, row, gradients, gradients + padded);
    ExchangeRows(gradients, zeros, padded, columns, stride);
  }
  for (int y = 0; y < height; ++y) {
    if (y > 0 && (y + radius < height || y - radius - 1 >= 0)) {
      const int16_t* in = zeros;
      if (y + radius < height) {
        int16_t* gradients = slot(y + radius);
        GradientsOfRow(image, y + radius, gradients, gradients + padded);
        in = gradients;
      }
      ExchangeRows(in, y - radius - 1 >= 0 ? slot(y - radius - 1) : zeros, padded, columns, stride);
    }
    WindowSumsOfColumns(columns, stride, width, radius, sums.data());
    sink(y, sums.data());
  }
}
#undef KVR_AVX512
#endif

template <typename Sink>
void GradientTensorSums(const GreyImage& image, int radius, Sink& sink) {
#if KVR_WIDE_LANES
  if (WidestLanesAvailable()) {
    GradientTensorSumsAvx512(image, radius, sink);
    return;
  }
  if (WideLanesAvailable()) {
    GradientTensorSumsAvx2(image, radius, sink);
    return;
  }
#endif
  GradientTensorSumsBody(image, radius, sink);
}

}  // namespace

namespace {

// Directions, and coherence unless `coherence` is null.
void GradientOrientationInto(const GreyImage& image, int radius, int minimumStrength, uint8_t* direction,
                             uint8_t* coherence) {
  const int width = image.width;
  const int64_t normaliser = static_cast<int64_t>(2 * radius + 1) * (2 * radius + 1);
  auto sink = [&](int y, const auto* sums) {
    const size_t row = static_cast<size_t>(y) * width;
    DirectionsFromTensorRow(sums, sums + width, sums + 2 * width, width, normaliser, minimumStrength, direction + row,
                            coherence != nullptr ? coherence + row : nullptr);
  };
  // 32-bit sums with room for the rounding's half normaliser.
  if (normaliser * kLargestGradientProduct + normaliser / 2 <= INT32_MAX) {
    GradientTensorSums(image, radius, sink);
  } else {
    SlidingWindowSums<kGradientChannels>(
        width, image.height, radius, [&](int row, int64_t* out) { GradientProductsOfRow(image, row, out); }, sink);
  }
}

}  // namespace

PixelOrientation PixelOrientationFromGradients(const GreyImage& image, int radius, int minimumStrength) {
  PixelOrientation result;
  result.direction.resize(image.pixels.size());
  result.strength.resize(image.pixels.size());
  GradientOrientationInto(image, radius, minimumStrength, result.direction.data(), result.strength.data());
  return result;
}

std::vector<uint8_t> PixelDirectionsFromGradients(const GreyImage& image, int radius) {
  std::vector<uint8_t> direction(image.pixels.size());
  GradientOrientationInto(image, radius, 0, direction.data(), nullptr);
  return direction;
}

PixelOrientation PixelOrientationFromFourDirections(const GreyImage& image, int radius, int64_t strengthFloor) {
  PixelOrientation result;
  result.direction.resize(image.pixels.size());
  result.strength.resize(image.pixels.size());
  EstimatesOverWindows(image, radius, strengthFloor, result.direction.data(), result.strength.data());
  return result;
}

}  // namespace kvr::engine
