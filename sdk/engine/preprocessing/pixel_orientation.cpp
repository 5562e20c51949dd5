#include "sdk/engine/preprocessing/pixel_orientation.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "sdk/engine/preprocessing/box_mean.h"
#include "sdk/engine/preprocessing/four_direction_estimates.h"
#include "sdk/engine/preprocessing/orientation_estimates.h"
#include "sdk/engine/preprocessing/wide_lanes.h"

#include "sdk/engine/preprocessing/wide_intrinsics.h"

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
#define KVR_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl")))

// Bytes start .. start + 31 of a row as words, 0 from the width on
// (start <= width).
KVR_AVX512 __attribute__((always_inline)) inline __m512i RowWords(const uint8_t* row, int start, int width) {
  const int valid = width - start;
  const __mmask32 lanes = valid >= 32 ? ~__mmask32{0} : (__mmask32{1} << valid) - 1;
  return _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(lanes, row + start));
}

// GradientsOfRow 32 pixels at a time, each 32 stored with the 64-bit
// quarters of its first and its last 16 alternating: the order in which
// ExchangeRows' unpacking, which works within 128-bit lanes, gives pixels in
// order. `padded` is the width rounded up to 32.
KVR_AVX512 __attribute__((always_inline)) inline void ShuffledGradientsOfRow(const GreyImage& image, int y, int padded,
                                                                             int16_t* gx, int16_t* gy) {
  const int width = image.width;
  if (y < 1 || y + 1 >= image.height || width < 3) {
    std::fill(gx, gx + padded, 0);
    std::fill(gy, gy + padded, 0);
    return;
  }
  const uint8_t* above = &image.pixels[static_cast<size_t>(y - 1) * width];
  const uint8_t* here = above + width;
  const uint8_t* below = here + width;
  const __m512i order = _mm512_setr_epi64(0, 4, 1, 5, 2, 6, 3, 7);
  // Word i - 1 into place i, for the first 32, whose left neighbours lie
  // before the row.
  const __m512i previous =
      _mm512_setr_epi32(0x00000000, 0x00020001, 0x00040003, 0x00060005, 0x00080007, 0x000A0009, 0x000C000B, 0x000E000D,
                        0x0010000F, 0x00120011, 0x00140013, 0x00160015, 0x00180017, 0x001A0019, 0x001C001B, 0x001E001D);
  for (int x = 0; x < padded; x += 32) {
    const __m512i aboveHere = RowWords(above, x, width);
    const __m512i belowHere = RowWords(below, x, width);
    const __m512i aboveRight = RowWords(above, x + 1, width);
    const __m512i hereRight = RowWords(here, x + 1, width);
    const __m512i belowRight = RowWords(below, x + 1, width);
    const __m512i aboveLeft = x > 0 ? RowWords(above, x - 1, width) : _mm512_permutexvar_epi16(previous, aboveHere);
    const __m512i hereLeft =
        x > 0 ? RowWords(here, x - 1, width) : _mm512_permutexvar_epi16(previous, RowWords(here, x, width));
    const __m512i belowLeft = x > 0 ? RowWords(below, x - 1, width) : _mm512_permutexvar_epi16(previous, belowHere);
    const __m512i horizontal = _mm512_slli_epi16(_mm512_sub_epi16(hereRight, hereLeft), 2);
    const __m512i gradientX = _mm512_sub_epi16(_mm512_add_epi16(horizontal, _mm512_add_epi16(aboveRight, belowRight)),
                                               _mm512_add_epi16(aboveLeft, belowLeft));
    const __m512i vertical = _mm512_slli_epi16(_mm512_sub_epi16(belowHere, aboveHere), 2);
    const __m512i gradientY = _mm512_sub_epi16(_mm512_add_epi16(vertical, _mm512_add_epi16(belowLeft, belowRight)),
                                               _mm512_add_epi16(aboveLeft, aboveRight));
    // Columns 1 .. width - 2 only.
    const int inner = width - 1 - x;
    __mmask32 kept = inner >= 32 ? ~__mmask32{0} : inner > 0 ? (__mmask32{1} << inner) - 1 : 0;
    if (x == 0) kept &= ~__mmask32{1};
    _mm512_storeu_si512(gx + x, _mm512_permutexvar_epi64(order, _mm512_maskz_mov_epi16(kept, gradientX)));
    _mm512_storeu_si512(gy + x, _mm512_permutexvar_epi64(order, _mm512_maskz_mov_epi16(kept, gradientY)));
  }
}

KVR_AVX512 __attribute__((always_inline)) inline void AddTo(int32_t* columns, __m512i change) {
  _mm512_storeu_si512(columns, _mm512_add_epi32(_mm512_loadu_si512(columns), change));
}

// Column sums plus the products of the entering row's gradients less those
// of the leaving row's (rows of gx then gy, `padded` each, shuffled as
// ShuffledGradientsOfRow stores them). Unpacking puts each pixel's entering
// and leaving gradients in the two halves of a 32-bit lane; with the leaving
// half negated in one operand, one multiply-add gives a channel's change.
// |g| <= 1530, so the halves and the change fit.
KVR_AVX512 __attribute__((always_inline)) inline void ExchangeRows(const int16_t* in, const int16_t* out, int padded,
                                                                   int32_t* columns, int stride) {
  int32_t* xx = columns;
  int32_t* yy = xx + stride;
  int32_t* xy = yy + stride;
  const __m512i zero = _mm512_setzero_si512();
  for (int x = 0; x < padded; x += 32) {
    const __m512i inX = _mm512_loadu_si512(in + x), outX = _mm512_loadu_si512(out + x);
    const __m512i inY = _mm512_loadu_si512(in + padded + x), outY = _mm512_loadu_si512(out + padded + x);
    const __m512i firstX = _mm512_unpacklo_epi16(inX, outX), lastX = _mm512_unpackhi_epi16(inX, outX);
    const __m512i firstY = _mm512_unpacklo_epi16(inY, outY), lastY = _mm512_unpackhi_epi16(inY, outY);
    const __m512i firstXNegated = _mm512_mask_sub_epi16(firstX, 0xAAAAAAAA, zero, firstX);
    const __m512i lastXNegated = _mm512_mask_sub_epi16(lastX, 0xAAAAAAAA, zero, lastX);
    const __m512i firstYNegated = _mm512_mask_sub_epi16(firstY, 0xAAAAAAAA, zero, firstY);
    const __m512i lastYNegated = _mm512_mask_sub_epi16(lastY, 0xAAAAAAAA, zero, lastY);
    AddTo(xx + x, _mm512_madd_epi16(firstX, firstXNegated));
    AddTo(xx + x + 16, _mm512_madd_epi16(lastX, lastXNegated));
    AddTo(yy + x, _mm512_madd_epi16(firstY, firstYNegated));
    AddTo(yy + x + 16, _mm512_madd_epi16(lastY, lastYNegated));
    AddTo(xy + x, _mm512_madd_epi16(firstX, firstYNegated));
    AddTo(xy + x + 16, _mm512_madd_epi16(lastX, lastYNegated));
  }
}

// The sum of a row's first `radius` column sums in every lane.
KVR_AVX512 __attribute__((always_inline)) inline __m512i FirstWindowStep(const int32_t* column, int radius) {
  __m512i total = _mm512_setzero_si512();
  for (int x = 0; x < radius; x += 16)
    total = _mm512_add_epi32(
        total,
        _mm512_maskz_loadu_epi32(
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

// The row steps of GradientTensorSumsInLanes in AVX-512's lanes, each
// called once per row.
struct Avx512Rows {
  static constexpr int kGradientChunk = 32;
  KVR_AVX512 static void Gradients(const GreyImage& image, int y, int padded, int16_t* gx, int16_t* gy) {
    ShuffledGradientsOfRow(image, y, padded, gx, gy);
  }
  KVR_AVX512 static void Exchange(const int16_t* in, const int16_t* out, int padded, int32_t* columns, int stride) {
    ExchangeRows(in, out, padded, columns, stride);
  }
  KVR_AVX512 static void WindowSums(const int32_t* columns, int stride, int width, int radius, int32_t* sums) {
    WindowSumsOfColumns(columns, stride, width, radius, sums);
  }
};
#undef KVR_AVX512

#define KVR_AVX2 __attribute__((target("avx2")))

// The same row steps in AVX2's lanes: 16 gradients, 8 sums at a time.
struct Avx2Rows {
  static constexpr int kGradientChunk = 16;

  // GradientsOfRow, each 16 stored with its second and third 64-bit quarters
  // swapped, the order in which unpacking within 128-bit lanes gives pixels
  // in order.
  KVR_AVX2 static void Gradients(const GreyImage& image, int y, int padded, int16_t* gx, int16_t* gy) {
    std::fill(gx + image.width, gx + padded, 0);
    std::fill(gy + image.width, gy + padded, 0);
    GradientsOfRow(image, y, gx, gy);
    for (int16_t* row : {gx, gy})
      for (int x = 0; x < padded; x += 16) {
        __m256i* at = reinterpret_cast<__m256i*>(row + x);
        _mm256_storeu_si256(at, _mm256_permute4x64_epi64(_mm256_loadu_si256(at), 0xD8));
      }
  }

  // ExchangeRows in 8-pixel lanes.
  KVR_AVX2 static void Exchange(const int16_t* in, const int16_t* out, int padded, int32_t* columns, int stride) {
    int32_t* xx = columns;
    int32_t* yy = xx + stride;
    int32_t* xy = yy + stride;
    const __m256i zero = _mm256_setzero_si256();
    for (int x = 0; x < padded; x += 16) {
      const __m256i inX = Load16(in + x), outX = Load16(out + x);
      const __m256i inY = Load16(in + padded + x), outY = Load16(out + padded + x);
      const __m256i firstX = _mm256_unpacklo_epi16(inX, outX), lastX = _mm256_unpackhi_epi16(inX, outX);
      const __m256i firstY = _mm256_unpacklo_epi16(inY, outY), lastY = _mm256_unpackhi_epi16(inY, outY);
      const __m256i firstXNegated = _mm256_blend_epi16(firstX, _mm256_sub_epi16(zero, firstX), 0xAA);
      const __m256i lastXNegated = _mm256_blend_epi16(lastX, _mm256_sub_epi16(zero, lastX), 0xAA);
      const __m256i firstYNegated = _mm256_blend_epi16(firstY, _mm256_sub_epi16(zero, firstY), 0xAA);
      const __m256i lastYNegated = _mm256_blend_epi16(lastY, _mm256_sub_epi16(zero, lastY), 0xAA);
      AddTo8(xx + x, _mm256_madd_epi16(firstX, firstXNegated));
      AddTo8(xx + x + 8, _mm256_madd_epi16(lastX, lastXNegated));
      AddTo8(yy + x, _mm256_madd_epi16(firstY, firstYNegated));
      AddTo8(yy + x + 8, _mm256_madd_epi16(lastY, lastYNegated));
      AddTo8(xy + x, _mm256_madd_epi16(firstX, firstYNegated));
      AddTo8(xy + x + 8, _mm256_madd_epi16(lastX, lastYNegated));
    }
  }

  // WindowSumsOfColumns in 8-pixel lanes.
  KVR_AVX2 static void WindowSums(const int32_t* columns, int stride, int width, int radius, int32_t* sums) {
    const int32_t* xx = columns;
    const int32_t* yy = xx + stride;
    const int32_t* xy = yy + stride;
    __m256i carryXx = _mm256_set1_epi32(FirstWindowTotal(xx, radius));
    __m256i carryYy = _mm256_set1_epi32(FirstWindowTotal(yy, radius));
    __m256i carryXy = _mm256_set1_epi32(FirstWindowTotal(xy, radius));
    for (int x = 0; x < width; x += 8) {
      const int count = std::min(8, width - x);
      Store8(sums + x, WindowStep8(xx + x, radius, carryXx), count);
      Store8(sums + width + x, WindowStep8(yy + x, radius, carryYy), count);
      Store8(sums + 2 * width + x, WindowStep8(xy + x, radius, carryXy), count);
    }
  }

 private:
  KVR_AVX2 static __m256i Load16(const int16_t* at) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)); }
  KVR_AVX2 static void AddTo8(int32_t* columns, __m256i change) {
    __m256i* at = reinterpret_cast<__m256i*>(columns);
    _mm256_storeu_si256(at, _mm256_add_epi32(_mm256_loadu_si256(at), change));
  }
  static int32_t FirstWindowTotal(const int32_t* column, int radius) {
    uint32_t total = 0;
    for (int x = 0; x < radius; ++x) total += static_cast<uint32_t>(column[x]);
    return static_cast<int32_t>(total);
  }
  KVR_AVX2 static __m256i WindowStep8(const int32_t* column, int radius, __m256i& carry) {
    __m256i v = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(column + radius)),
                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(column - radius - 1)));
    v = _mm256_add_epi32(v, _mm256_slli_si256(v, 4));
    v = _mm256_add_epi32(v, _mm256_slli_si256(v, 8));
    // The first 128-bit lane's total into the second.
    v = _mm256_add_epi32(
        v, _mm256_blend_epi32(_mm256_setzero_si256(), _mm256_permutevar8x32_epi32(v, _mm256_set1_epi32(3)), 0xF0));
    v = _mm256_add_epi32(v, carry);
    carry = _mm256_permutevar8x32_epi32(v, _mm256_set1_epi32(7));
    return v;
  }
  KVR_AVX2 static void Store8(int32_t* out, __m256i values, int count) {
    if (count >= 8) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), values);
      return;
    }
    const __m256i lanes = _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    _mm256_maskstore_epi32(out, lanes, values);
  }
};
#undef KVR_AVX2

// GradientTensorSumsBody with each step in wider lanes: every row's
// gradients are computed once into a ring, the column sums change by the
// entering row's products less the leaving row's, and the window along each
// row is one running scan.
template <typename Rows, typename Sink>
void GradientTensorSumsInLanes(const GreyImage& image, int radius, Sink& sink) {
  const int width = image.width, height = image.height;
  if (width <= 0 || height <= 0) return;
  const int padded = (width + Rows::kGradientChunk - 1) / Rows::kGradientChunk * Rows::kGradientChunk;
  const int slots = 2 * radius + 2;  // the window's rows and the one leaving it
  // Rows of gx then gy, zero beyond the width; the last slot stays zero and
  // stands for the rows outside the image.
  std::vector<int16_t> ring(static_cast<size_t>(slots + 1) * 2 * padded, 0);
  // Each channel's column sums with the zeros the window scans read around
  // them: radius + 1 before and radius + 16 after.
  const int lead = (radius + 16) & ~15;
  const int stride = lead + std::max((width + radius + 31) & ~15, padded);
  std::vector<int32_t> columnRows(static_cast<size_t>(kGradientChannels) * stride, 0);
  int32_t* columns = columnRows.data() + lead;
  std::vector<int32_t> sums(static_cast<size_t>(kGradientChannels) * width);
  const int16_t* zeros = ring.data() + static_cast<size_t>(slots) * 2 * padded;
  auto slot = [&](int row) { return ring.data() + static_cast<size_t>(row % slots) * 2 * padded; };
  auto entering = [&](int row) -> const int16_t* {
    if (row >= height) return zeros;
    int16_t* gradients = slot(row);
    Rows::Gradients(image, row, padded, gradients, gradients + padded);
    return gradients;
  };
  for (int row = 0; row <= radius && row < height; ++row) Rows::Exchange(entering(row), zeros, padded, columns, stride);
  for (int y = 0; y < height; ++y) {
    if (y > 0 && (y + radius < height || y - radius - 1 >= 0))
      Rows::Exchange(entering(y + radius), y - radius - 1 >= 0 ? slot(y - radius - 1) : zeros, padded, columns, stride);
    Rows::WindowSums(columns, stride, width, radius, sums.data());
    sink(y, sums.data());
  }
}
#endif

template <typename Sink>
void GradientTensorSums(const GreyImage& image, int radius, Sink& sink) {
#if KVR_WIDE_LANES
  if (WidestLanesAvailable()) {
    GradientTensorSumsInLanes<Avx512Rows>(image, radius, sink);
    return;
  }
  if (WideLanesAvailable()) {
    GradientTensorSumsInLanes<Avx2Rows>(image, radius, sink);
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
  // The 32-bit sums come only from GradientTensorSums: window sums of the
  // gradient products.
  auto sink = [&](int y, const auto* sums) {
    const size_t row = static_cast<size_t>(y) * width;
    uint8_t* coherenceRow = coherence != nullptr ? coherence + row : nullptr;
    if constexpr (std::is_same_v<std::remove_cv_t<std::remove_pointer_t<decltype(sums)>>, int32_t>)
      DirectionsFromGradientWindowSums(sums, sums + width, sums + 2 * width, width, normaliser, minimumStrength,
                                       direction + row, coherenceRow);
    else
      DirectionsFromTensorRow(sums, sums + width, sums + 2 * width, width, normaliser, minimumStrength,
                              direction + row, coherenceRow);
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
