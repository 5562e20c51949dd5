#include "sdk/engine/preprocessing/binarisation.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "sdk/engine/preprocessing/box_mean.h"
#include "sdk/engine/preprocessing/integer_geometry.h"
#include "sdk/engine/preprocessing/wide_lanes.h"

#include "sdk/engine/preprocessing/wide_intrinsics.h"

namespace kvr::engine {
namespace {

// Runs `work` compiled for the widest lanes the processor has, so that the
// plain loops it holds vectorise to them: flattening inlines it into the
// copy compiled for those lanes.
#if KVR_WIDE_LANES
template <typename Work>
__attribute__((target("avx2"), flatten)) void InAvx2Lanes(const Work& work) {
  work();
}

template <typename Work>
__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"), flatten)) void InAvx512Lanes(const Work& work) {
  work();
}
#endif

template <typename Work>
void InWidestLanes(const Work& work) {
#if KVR_WIDE_LANES
  if (WidestLanesAvailable()) {
    InAvx512Lanes(work);
    return;
  }
  if (WideLanesAvailable()) {
    InAvx2Lanes(work);
    return;
  }
#endif
  work();
}

// Row by row, so that no whole-image buffer is needed: per pixel, bit 0 marks
// interior foreground (off the image border, direction not background) and
// bit 1 foreground whose 3 x 3 neighbourhood holds both values, some pixel of
// it ridge and not all. Border pixels are never foreground, so their
// neighbourhoods need no clipping.
class EdgeClasses {
 public:
  EdgeClasses(const GreyImage& binary, const GreyImage& directions)
      : binary_(binary), directions_(directions), someRidge_(binary.width), allRidge_(binary.width) {}

  // Always inlined, so that the copies compiled for wider lanes widen it.
  __attribute__((always_inline)) void Row(int y, uint8_t* __restrict out) {
    const int width = binary_.width;
    if (y == 0 || y + 1 >= binary_.height || width < 3) {
      std::fill(out, out + width, uint8_t{0});
      return;
    }
    const size_t start = static_cast<size_t>(y) * width;
    const uint8_t* __restrict here = &binary_.pixels[start];
    const uint8_t* __restrict above = here - width;
    const uint8_t* __restrict below = here + width;
    uint8_t* __restrict some = someRidge_.data();
    uint8_t* __restrict all = allRidge_.data();
    for (int x = 0; x < width; ++x) {
      const uint8_t a = above[x] == kRidge, h = here[x] == kRidge, b = below[x] == kRidge;
      some[x] = a | h | b;
      all[x] = a & h & b;
    }
    const uint8_t* __restrict direction = &directions_.pixels[start];
    out[0] = 0;
    for (int x = 1; x + 1 < width; ++x) {
      const uint8_t foreground = !(direction[x] & kBackgroundBit);
      const uint8_t mixed = (some[x - 1] | some[x] | some[x + 1]) & ~(all[x - 1] & all[x] & all[x + 1]);
      out[x] = static_cast<uint8_t>(foreground | (mixed & foreground) << 1);
    }
    out[width - 1] = 0;
  }

 private:
  const GreyImage& binary_;
  const GreyImage& directions_;
  std::vector<uint8_t> someRidge_, allRidge_;
};

// The direction factor of each direction byte's low seven bits.
std::array<int32_t, kDirectionBits + 1> DirectionFactors() {
  std::array<int32_t, kDirectionBits + 1> factors{};
  for (int direction = 0; direction <= kDirectionBits; ++direction)
    factors[direction] = DensityDirectionFactor(direction);
  return factors;
}

// Window counts of foreground and mixed pixels turned into the direction-
// corrected edge density, in Sum-sized arithmetic.
template <typename Sum>
void DensityFromCounts(EdgeClasses& classes, const GreyImage& directions, int radius, GreyImage& density) {
  const int width = density.width;
  const std::array<int32_t, kDirectionBits + 1> factors = DirectionFactors();
  std::vector<uint8_t> classRow(width);
  SlidingWindowSums<2, Sum>(
      width, density.height, radius,
      [&](int row, Sum* counts) {
        classes.Row(row, classRow.data());
        for (int x = 0; x < width; ++x) counts[x] = classRow[x] & 1;
        for (int x = 0; x < width; ++x) counts[width + x] = classRow[x] >> 1;
      },
      [&](int y, const Sum* sums) {
        const size_t start = static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
          const Sum foregroundCount = sums[x], mixedCount = sums[width + x];
          if (foregroundCount == 0) continue;
          const int share = static_cast<int>(mixedCount * 255 / foregroundCount);
          density.pixels[start + x] =
              static_cast<uint8_t>(factors[directions.pixels[start + x] & kDirectionBits] * share / 100);
        }
      });
}

// Largest window whose counts DensityFromPackedCounts takes: each count fits
// 16 bits, and a count times 255 is exact in a float.
constexpr int64_t kLargestPackedWindow = UINT16_MAX;

// One row of densities from its packed window counts. Mixed pixels are
// foreground, so the share is at most 255, and the float quotient of
// mixed x 255 (exact, below 2^24) by a count c is correctly rounded: when not
// whole, it lies at least 1 / c (above 2^-16) below the next integer, more
// than the half float step (2^-17 below 256) rounding may add, so truncating
// it is the integer division. An empty window has no mixed pixels either:
// 0 / 1 gives its 0.
__attribute__((always_inline)) inline void PlainDensityRow(const uint32_t* counts, const uint8_t* directionRow,
                                                           const int32_t* factors, int count, uint8_t* out) {
  for (int x = 0; x < count; ++x) {
    const int32_t foregroundCount = static_cast<int32_t>(counts[x] & 0xFFFF);
    const int32_t mixedCount = static_cast<int32_t>(counts[x] >> 16);
    const int32_t share = static_cast<int32_t>(static_cast<float>(mixedCount * 255) /
                                               static_cast<float>(foregroundCount > 0 ? foregroundCount : 1));
    out[x] = static_cast<uint8_t>(factors[directionRow[x] & kDirectionBits] * share / 100);
  }
}

struct PlainDensityLanes {
  __attribute__((always_inline)) static void DensityRow(const uint32_t* counts, const uint8_t* directionRow,
                                                        const int32_t* factors, int count, uint8_t* out) {
    PlainDensityRow(counts, directionRow, factors, count, out);
  }
};

#if KVR_WIDE_LANES
// The wide rows compute exactly what the plain ones do: the same float
// quotient (mixed x 255 is exact as a float product too), and the quotient
// by 100 as the multiply-high of a WordDivider, exact for products up to
// 100 x 255.
struct Avx2DensityLanes {
  __attribute__((target("avx2"))) static void DensityRow(const uint32_t* counts, const uint8_t* directionRow,
                                                         const int32_t* factors, int count, uint8_t* out) {
    const WordDivider hundred = WordDividerFor(100);
    const __m128i shift = _mm_cvtsi32_si128(16 + hundred.shift);
    const __m256i multiplier = _mm256_set1_epi32(hundred.multiplier);
    int x = 0;
    for (; x + 8 <= count; x += 8) {
      const __m256i packed = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(counts + x));
      const __m256i foreground =
          _mm256_max_epi32(_mm256_and_si256(packed, _mm256_set1_epi32(0xFFFF)), _mm256_set1_epi32(1));
      const __m256 mixed = _mm256_cvtepi32_ps(_mm256_srli_epi32(packed, 16));
      const __m256i share = _mm256_cvttps_epi32(
          _mm256_div_ps(_mm256_mul_ps(mixed, _mm256_set1_ps(255.0f)), _mm256_cvtepi32_ps(foreground)));
      const __m256i direction =
          _mm256_and_si256(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(directionRow + x))),
                           _mm256_set1_epi32(kDirectionBits));
      const __m256i product = _mm256_mullo_epi32(_mm256_i32gather_epi32(factors, direction, 4), share);
      const __m256i quotient = _mm256_srl_epi32(_mm256_mullo_epi32(product, multiplier), shift);
      const __m256i words = _mm256_packus_epi32(quotient, quotient);
      const __m256i bytes = _mm256_packus_epi16(words, words);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x),
                       _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1)));
    }
    PlainDensityRow(counts + x, directionRow + x, factors, count - x, out + x);
  }
};

struct Avx512DensityLanes {
  // Shares of 16 packed counts.
  __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"), always_inline)) static __m256i Shares(__m512i packed) {
    const __m512i foreground =
        _mm512_max_epi32(_mm512_and_si512(packed, _mm512_set1_epi32(0xFFFF)), _mm512_set1_epi32(1));
    const __m512 mixed = _mm512_cvtepi32_ps(_mm512_srli_epi32(packed, 16));
    return _mm512_cvtepi32_epi16(_mm512_cvttps_epi32(
        _mm512_div_ps(_mm512_mul_ps(mixed, _mm512_set1_ps(255.0f)), _mm512_cvtepi32_ps(foreground))));
  }

  // 32 pixels a step in 16-bit lanes; the 128 factors sit in four registers,
  // looked up by two two-register permutes and bit 6 of the direction.
  __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))) static void DensityRow(const uint32_t* counts,
                                                                                       const uint8_t* directionRow,
                                                                                       const int32_t* factors,
                                                                                       int count, uint8_t* out) {
    alignas(64) int16_t words[kDirectionBits + 1];
    for (int i = 0; i <= kDirectionBits; ++i) words[i] = static_cast<int16_t>(factors[i]);
    const __m512i table0 = _mm512_load_si512(words), table1 = _mm512_load_si512(words + 32);
    const __m512i table2 = _mm512_load_si512(words + 64), table3 = _mm512_load_si512(words + 96);
    const WordDivider hundred = WordDividerFor(100);
    const __m512i multiplier = _mm512_set1_epi16(static_cast<int16_t>(hundred.multiplier));
    const __m128i shift = _mm_cvtsi32_si128(hundred.shift);
    for (int x = 0; x < count; x += 32) {
      const __mmask32 lanes = count - x >= 32 ? ~__mmask32{0} : (__mmask32{1} << (count - x)) - 1;
      const __m512i low = _mm512_maskz_loadu_epi32(static_cast<__mmask16>(lanes), counts + x);
      const __m512i high = _mm512_maskz_loadu_epi32(static_cast<__mmask16>(lanes >> 16), counts + x + 16);
      const __m512i shares = _mm512_inserti64x4(_mm512_castsi256_si512(Shares(low)), Shares(high), 1);
      const __m512i direction = _mm512_and_si512(_mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(lanes, directionRow + x)),
                                                 _mm512_set1_epi16(kDirectionBits));
      const __m512i factor = _mm512_mask_blend_epi16(_mm512_test_epi16_mask(direction, _mm512_set1_epi16(64)),
                                                     _mm512_permutex2var_epi16(table0, direction, table1),
                                                     _mm512_permutex2var_epi16(table2, direction, table3));
      const __m512i product = _mm512_mullo_epi16(factor, shares);
      const __m512i quotient = _mm512_srl_epi16(_mm512_mulhi_epu16(product, multiplier), shift);
      _mm512_mask_cvtepi16_storeu_epi8(out + x, lanes, quotient);
    }
  }
};
#endif

// DensityFromCounts for windows of up to kLargestPackedWindow pixels. Both
// counts share one 32-bit lane, the foreground's in the low half and the
// mixed one's in the high half: one running sum serves both, and it never
// carries from one half into the other.
template <typename Lanes>
__attribute__((always_inline)) inline void DensityFromPackedCounts(EdgeClasses& classes, const GreyImage& directions,
                                                                   int radius, GreyImage& density) {
  const int width = density.width, height = density.height;
  const std::array<int32_t, kDirectionBits + 1> factors = DirectionFactors();
  std::vector<uint32_t> columns(width, 0), prefix(width + 1, 0), sums(width);
  // The window's rows' classes, kept until they leave it: 2 radius + 2 slots
  // never put the row coming in where the one going out still is.
  const int ringRows = static_cast<int>(std::min<int64_t>(2 * static_cast<int64_t>(radius) + 2, height));
  std::vector<uint8_t> ring(static_cast<size_t>(ringRows) * width);
  auto addRow = [&](int row, bool subtract) {
    uint8_t* __restrict classRow = &ring[static_cast<size_t>(row % ringRows) * width];
    if (!subtract) classes.Row(row, classRow);
    uint32_t* __restrict counts = columns.data();
    if (subtract)
      for (int x = 0; x < width; ++x) counts[x] -= (classRow[x] & 1u) | static_cast<uint32_t>(classRow[x] >> 1) << 16;
    else
      for (int x = 0; x < width; ++x) counts[x] += (classRow[x] & 1u) | static_cast<uint32_t>(classRow[x] >> 1) << 16;
  };
  for (int row = 0; row <= radius && row < height; ++row) addRow(row, false);
  const int middleBegin = std::min(radius, width);
  const int middleEnd = std::max(middleBegin, width - radius);
  for (int y = 0; y < height; ++y) {
    if (y > 0) {
      if (y + radius < height) addRow(y + radius, false);
      if (y - radius - 1 >= 0) addRow(y - radius - 1, true);
    }
    RunningSums(columns.data(), width, prefix.data());
    for (int x = 0; x < middleBegin; ++x) sums[x] = prefix[std::min(x + radius, width - 1) + 1] - prefix[0];
    for (int x = middleBegin; x < middleEnd; ++x) sums[x] = prefix[x + radius + 1] - prefix[x - radius];
    for (int x = middleEnd; x < width; ++x) sums[x] = prefix[width] - prefix[std::max(x - radius, 0)];
    const size_t start = static_cast<size_t>(y) * width;
    Lanes::DensityRow(sums.data(), &directions.pixels[start], factors.data(), width, &density.pixels[start]);
  }
}

#if KVR_WIDE_LANES
__attribute__((target("avx2"))) void DensityFromPackedCountsAvx2(EdgeClasses& classes, const GreyImage& directions,
                                                                 int radius, GreyImage& density) {
  DensityFromPackedCounts<Avx2DensityLanes>(classes, directions, radius, density);
}

__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))) void DensityFromPackedCountsAvx512(
    EdgeClasses& classes, const GreyImage& directions, int radius, GreyImage& density) {
  DensityFromPackedCounts<Avx512DensityLanes>(classes, directions, radius, density);
}
#endif

// DensityFromPackedCounts in the widest lanes the processor has.
void DensityFromSmallCounts(EdgeClasses& classes, const GreyImage& directions, int radius, GreyImage& density) {
#if KVR_WIDE_LANES
  if (WidestLanesAvailable()) {
    DensityFromPackedCountsAvx512(classes, directions, radius, density);
    return;
  }
  if (WideLanesAvailable()) {
    DensityFromPackedCountsAvx2(classes, directions, radius, density);
    return;
  }
#endif
  DensityFromPackedCounts<PlainDensityLanes>(classes, directions, radius, density);
}

}  // namespace

BinarisationMeans ComputeBinarisationMeans(const GreyImage& image, const EngineContext& settings) {
  return {BoxMean(image, settings.smallBinarisationRadius), BoxMean(image, settings.mediumBinarisationRadius),
          BoxMean(image, settings.largeBinarisationRadius)};
}

GreyImage ThresholdAgainstTwoMeans(const GreyImage& image, int smallRadius, int largeRadius) {
  return ThresholdAgainstTwoMeans(image, BoxMean(image, smallRadius), BoxMean(image, largeRadius));
}

GreyImage ThresholdAgainstTwoMeans(const GreyImage& image, const GreyImage& small, const GreyImage& large) {
  GreyImage binary(image.width, image.height);
  InWidestLanes([&] {
    // Separate streams (bytes may alias anything), declared inside the
    // work so that the loop vectorises.
    const uint8_t* __restrict grey = image.pixels.data();
    const uint8_t* __restrict smallMeans = small.pixels.data();
    const uint8_t* __restrict largeMeans = large.pixels.data();
    uint8_t* __restrict out = binary.pixels.data();
    const size_t count = image.pixels.size();
    for (size_t i = 0; i < count; ++i) out[i] = grey[i] >= (largeMeans[i] + smallMeans[i]) / 2 ? kValley : kRidge;
  });
  return binary;
}

GreyImage ComputeDensityMap(const GreyImage& binary, const GreyImage& directions, const EngineContext& settings) {
  GreyImage density(binary.width, binary.height);
  if (density.pixels.empty()) return density;
  {
    // Both window counts row by row: whole-image count arrays would be the
    // largest buffers of an extraction. Any usual radius packs both counts
    // into one 32-bit lane.
    EdgeClasses classes(binary, directions);
    const int radius = settings.ridgeDensityRadius;
    const int64_t side = 2 * static_cast<int64_t>(radius) + 1;
    if (side * side <= kLargestPackedWindow)
      DensityFromSmallCounts(classes, directions, radius, density);
    else
      DensityFromCounts<int64_t>(classes, directions, radius, density);
  }
  return BoxMean(density, settings.densityMapSmoothingRadius);
}

namespace {

// Ridge or valley of one grey level against the mean its density level picks.
__attribute__((always_inline)) inline uint8_t BinaryByDensity(uint8_t grey, uint8_t level, uint8_t smallMean,
                                                              uint8_t mediumMean, uint8_t largeMean,
                                                              uint8_t smallLevel, uint8_t mediumLevel) {
  const uint8_t mean = level >= smallLevel ? smallMean : level >= mediumLevel ? mediumMean : largeMean;
  return grey >= mean ? kValley : kRidge;
}

// Writes the binary pixels to `out`, which may be the grey image's own
// buffer: each pixel reads only its own position.
void BinarisePixels(const GreyImage& image, const GreyImage& density, const BinarisationMeans& means,
                    const EngineContext& settings, uint8_t* out) {
  InWidestLanes([&] {
    // Byte levels against byte thresholds, through restrict pointers
    // declared inside the work, so that the selection vectorises. In place,
    // one pointer reads and writes each pixel: two would overlap, which sends
    // a vectorised loop to its scalar copy.
    const uint8_t smallLevel = settings.smallRadiusDensityLevel;
    const uint8_t mediumLevel = settings.mediumRadiusDensityLevel;
    const uint8_t* __restrict levels = density.pixels.data();
    const uint8_t* __restrict small = means.small.pixels.data();
    const uint8_t* __restrict medium = means.medium.pixels.data();
    const uint8_t* __restrict large = means.large.pixels.data();
    const size_t count = image.pixels.size();
    if (out == image.pixels.data()) {
      uint8_t* __restrict pixels = out;
      for (size_t i = 0; i < count; ++i)
        pixels[i] = BinaryByDensity(pixels[i], levels[i], small[i], medium[i], large[i], smallLevel, mediumLevel);
      return;
    }
    const uint8_t* __restrict grey = image.pixels.data();
    uint8_t* __restrict binary = out;
    for (size_t i = 0; i < count; ++i)
      binary[i] = BinaryByDensity(grey[i], levels[i], small[i], medium[i], large[i], smallLevel, mediumLevel);
  });
}

// BinarisePixels with the three means taken row by row as the rows are
// binarised, instead of as three whole images written and read back. `out`
// may be the grey image's own buffer: the overwritten rows the means still
// subtract are kept in a ring. Binary row y goes to target(y), and done(y)
// follows it. False, with nothing written, where a radius is beyond the
// row-by-row means.
template <typename Target, typename Done>
bool BinariseWithRowMeans(const GreyImage& image, const GreyImage& density, const EngineContext& settings,
                          Target&& target, Done&& done) {
  const int radii[3] = {settings.smallBinarisationRadius, settings.mediumBinarisationRadius,
                        settings.largeBinarisationRadius};
  if (image.pixels.empty() || !std::all_of(radii, radii + 3, WindowMeanRows::Fits)) return false;
  const int width = image.width, height = image.height;
  const size_t rowBytes = static_cast<size_t>(width);
  // Row y - r - 1 is subtracted at row y: the ring keeps that many rows back.
  const int slots = std::min(*std::max_element(radii, radii + 3), height) + 2;
  std::vector<uint8_t> ring(slots * rowBytes), meanRows(3 * rowBytes);
  WindowMeanRows means[3] = {{width, height, radii[0]}, {width, height, radii[1]}, {width, height, radii[2]}};
  for (int y = 0; y < height; ++y) {
    for (int i = 0; i < 3; ++i) {
      const int leaving = y - radii[i] - 1;
      means[i].Next(image.pixels.data(), leaving >= 0 ? &ring[(leaving % slots) * rowBytes] : nullptr,
                    &meanRows[i * rowBytes]);
    }
    uint8_t* grey = &ring[(y % slots) * rowBytes];
    std::copy_n(&image.pixels[y * rowBytes], rowBytes, grey);
    uint8_t* const destination = target(y);
    InWidestLanes([&] {
      // Locals and restrict pointers declared inside the work, so that the
      // selection vectorises.
      const uint8_t smallLevel = settings.smallRadiusDensityLevel;
      const uint8_t mediumLevel = settings.mediumRadiusDensityLevel;
      const uint8_t* __restrict greys = grey;
      const uint8_t* __restrict levels = &density.pixels[y * rowBytes];
      const uint8_t* __restrict small = &meanRows[0];
      const uint8_t* __restrict medium = &meanRows[rowBytes];
      const uint8_t* __restrict large = &meanRows[2 * rowBytes];
      uint8_t* __restrict binary = destination;
      const size_t count = rowBytes;
      for (size_t x = 0; x < count; ++x)
        binary[x] = BinaryByDensity(greys[x], levels[x], small[x], medium[x], large[x], smallLevel, mediumLevel);
    });
    done(y);
  }
  return true;
}

// Rows of the binary image straight to `out`.
bool BinariseWithRowMeans(const GreyImage& image, const GreyImage& density, const EngineContext& settings,
                          uint8_t* out) {
  return BinariseWithRowMeans(
      image, density, settings, [&](int y) { return out + static_cast<size_t>(y) * image.width; }, [](int) {});
}

// MajorityFilter's interior row between the binary rows above and below it.
__attribute__((always_inline)) inline void MajorityRow(const uint8_t* __restrict above,
                                                       const uint8_t* __restrict here,
                                                       const uint8_t* __restrict below, int width,
                                                       uint16_t* __restrict columns, uint8_t* __restrict out) {
  for (int x = 0; x < width; ++x) columns[x] = static_cast<uint16_t>(above[x] + here[x] + below[x]);
  for (int x = 1; x + 1 < width; ++x) {
    const int sum = columns[x - 1] + columns[x] + columns[x + 1];
    out[x] = sum >= 1152 ? kValley : kRidge;  // 1152: only 5 or more valley pixels reach it
  }
}

}  // namespace

GreyImage BinariseByDensity(const GreyImage& image, const GreyImage& density, const EngineContext& settings) {
  GreyImage binary(image.width, image.height);
  if (BinariseWithRowMeans(image, density, settings, binary.pixels.data())) return binary;
  return BinariseByDensity(image, density, ComputeBinarisationMeans(image, settings), settings);
}

GreyImage BinariseByDensity(GreyImage&& image, const GreyImage& density, const EngineContext& settings) {
  if (BinariseWithRowMeans(image, density, settings, image.pixels.data())) return std::move(image);
  const BinarisationMeans means = ComputeBinarisationMeans(image, settings);
  return BinariseByDensity(std::move(image), density, means, settings);
}

GreyImage BinariseByDensity(const GreyImage& image, const GreyImage& density, const BinarisationMeans& means,
                            const EngineContext& settings) {
  GreyImage binary(image.width, image.height);
  BinarisePixels(image, density, means, settings, binary.pixels.data());
  return binary;
}

GreyImage BinariseByDensity(GreyImage&& image, const GreyImage& density, const BinarisationMeans& means,
                            const EngineContext& settings) {
  BinarisePixels(image, density, means, settings, image.pixels.data());
  return std::move(image);
}

GreyImage FilteredBinaryByDensity(GreyImage&& image, const GreyImage& density, const EngineContext& settings) {
  const int width = image.width, height = image.height;
  if (width >= 3 && height >= 3) {
    // The binary rows pass through a ring of three; each filtered row goes
    // to the grey image's buffer, whose rows the means no longer read.
    const size_t rowBytes = static_cast<size_t>(width);
    std::vector<uint8_t> binaryRows(3 * rowBytes);
    std::vector<uint16_t> columnSums(rowBytes);
    uint8_t* const pixels = image.pixels.data();
    auto row = [&](int y) { return &binaryRows[(y % 3) * rowBytes]; };
    auto filter = [&](int y) {
      if (y < 2) return;
      uint8_t* const out = pixels + (y - 1) * rowBytes;
      InWidestLanes([&] { MajorityRow(row(y - 2), row(y - 1), row(y), width, columnSums.data(), out); });
      out[0] = out[width - 1] = kValley;
    };
    if (BinariseWithRowMeans(image, density, settings, row, filter)) {
      std::fill_n(pixels, rowBytes, kValley);
      std::fill_n(pixels + (height - 1) * rowBytes, rowBytes, kValley);
      return std::move(image);
    }
  }
  return MajorityFilter(BinariseByDensity(std::move(image), density, settings));
}

GreyImage BinariseByMean(const GreyImage& image, int radius) {
  GreyImage mean = BoxMean(image, radius);
  GreyImage binary(image.width, image.height);
  for (size_t i = 0; i < image.pixels.size(); ++i)
    binary.pixels[i] = image.pixels[i] >= mean.pixels[i] ? kValley : kRidge;
  return binary;
}

GreyImage MajorityFilter(const GreyImage& binary) {
  GreyImage filtered(binary.width, binary.height, kValley);
  if (binary.width < 3 || binary.height < 3) return filtered;
  std::vector<uint16_t> columnSums(binary.width);
  InWidestLanes([&] {
    // Locals, not the enclosing function's: byte stores could alias those.
    const int width = binary.width, height = binary.height;
    uint16_t* __restrict columns = columnSums.data();
    const uint8_t* const source = binary.pixels.data();
    uint8_t* const target = filtered.pixels.data();
    for (int y = 1; y + 1 < height; ++y) {
      const uint8_t* above = source + static_cast<size_t>(y - 1) * width;
      MajorityRow(above, above + width, above + 2 * width, width, columns, target + static_cast<size_t>(y) * width);
    }
  });
  return filtered;
}

uint8_t ComputeClarity(const GreyImage& binary, const GreyImage& directions) {
  EdgeClasses classes(binary, directions);
  std::vector<uint8_t> classRow(binary.width);
  int64_t foregroundCount = 0, edge = 0;
  InWidestLanes([&] {
    const int width = binary.width, height = binary.height;
    uint8_t* const row = classRow.data();
    for (int y = 0; y < height; ++y) {
      classes.Row(y, row);
      int rowForeground = 0, rowEdge = 0;  // counts of one row fit an int
      for (int x = 0; x < width; ++x) {
        rowForeground += row[x] & 1;
        rowEdge += row[x] >> 1;
      }
      foregroundCount += rowForeground;
      edge += rowEdge;
    }
  });
  return foregroundCount == 0 ? 0 : static_cast<uint8_t>(edge * 255 / foregroundCount);
}

}  // namespace kvr::engine
