#include "sdk/engine/preprocessing/four_direction_estimates.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sdk/engine/preprocessing/wide_intrinsics.h"

#include "sdk/engine/preprocessing/box_mean.h"
#include "sdk/engine/preprocessing/integer_geometry.h"
#include "sdk/engine/preprocessing/wide_lanes.h"
#include "sdk/engine/template/angle_units.h"

namespace kvr::engine {

namespace {

// Channel c of the row at channels + c * stride.
template <typename Value>
__attribute__((always_inline)) inline void EnergiesOfRow(const GreyImage& image, int y, Value* channels,
                                                         size_t stride) {
  const int width = image.width;
  if (y < 1 || y + 1 >= image.height || width < 3) {
    for (int channel = 0; channel < kEnergyChannels; ++channel)
      std::fill(channels + channel * stride, channels + channel * stride + width, 0);
    return;
  }
  for (int channel = 0; channel < kEnergyChannels; ++channel)
    channels[channel * stride] = channels[channel * stride + width - 1] = 0;
  const uint8_t* above = &image.pixels[static_cast<size_t>(y - 1) * width];
  const uint8_t* here = above + width;
  const uint8_t* below = here + width;
  // One pass per channel, each with its own output: separate streams that the
  // compiler vectorises (bytes may alias anything, so it needs to see them
  // apart).
  auto fill = [&](Value* __restrict out, const uint8_t* first, int firstShift, const uint8_t* second, int secondShift)
      __attribute__((always_inline)) {
    for (int x = 1; x + 1 < width; ++x) {
      const int centre = here[x];
      out[x] =
          static_cast<Value>(std::abs(centre - first[x + firstShift]) + std::abs(centre - second[x + secondShift]));
    }
  };
  fill(channels, here, -1, here, 1);
  fill(channels + stride, above, -1, below, 1);
  fill(channels + 2 * stride, above, 0, below, 0);
  fill(channels + 3 * stride, below, -1, above, 1);
}

}  // namespace

void DirectionalEnergiesOfRow(const GreyImage& image, int y, int64_t* channels) {
  EnergiesOfRow(image, y, channels, image.width);
}
#if KVR_WIDE_LANES
namespace {
__attribute__((target("avx2"))) void EnergiesOfRowAvx2(const GreyImage& image, int y, int32_t* channels) {
  EnergiesOfRow(image, y, channels, image.width);
}
}  // namespace
#endif

void DirectionalEnergiesOfRow(const GreyImage& image, int y, int32_t* channels) {
#if KVR_WIDE_LANES
  if (WideLanesAvailable()) {
    EnergiesOfRowAvx2(image, y, channels);
    return;
  }
#endif
  EnergiesOfRow(image, y, channels, image.width);
}

FourDirectionEstimate EstimateFromFourDirections(int64_t a, int64_t b, int64_t c, int64_t d) {
  FourDirectionEstimate estimate;
  estimate.strongest = std::max(std::max(a, b), std::max(c, d));
  const int64_t m = estimate.strongest;

  // The four energies summed less four times the strongest: the same for
  // every sector, and zero for a flat window.
  const int64_t denominator = a + b + c + d - 4 * m;
  if (denominator == 0) return estimate;

  // Sectors between neighbouring axes, at 45, 75, 105 and 15; the weakest
  // pair brackets the ridge (the first of equal pairs).
  const int64_t energies[4] = {a, b, c, d};
  constexpr int kSectorAngles[4] = {45, 75, 105, 15};
  const int64_t pairs[4] = {b + c, c + d, d + a, a + b};
  int chosen = 0;
  for (int sector = 1; sector < 4; ++sector)
    if (pairs[sector] < pairs[chosen]) chosen = sector;
  const int64_t belowLower = energies[chosen], lower = energies[(chosen + 1) % 4];
  const int64_t upper = energies[(chosen + 2) % 4], beyondUpper = energies[(chosen + 3) % 4];

  const int64_t offset = TruncatedQuotient(15 * (3 * (beyondUpper - belowLower) - lower + upper), denominator);
  int64_t turned = kSectorAngles[chosen] + offset;
  if (turned < 0 || turned >= kHalfCircleSteps)
    turned = (turned % kHalfCircleSteps + kHalfCircleSteps) % kHalfCircleSteps;
  estimate.direction = static_cast<int>(turned);

  int64_t low, high;
  if (upper < lower) {
    low = upper;
    high = belowLower;
  } else {
    low = lower;
    high = beyondUpper;
  }
  int64_t k = (15 - std::llabs(offset)) * (high - low) / 30;
  if (high + k == 0) {
    estimate.unreliability = 255;
  } else {
    int64_t value = TruncatedQuotient(std::max<int64_t>(low - k, 0) * 255, high + k);
    estimate.unreliability = static_cast<int>(std::clamp<int64_t>(value, 0, 255));
  }
  return estimate;
}

namespace {

// The estimates of `count` pixels whose four channels lie `stride` apart.
template <typename Sum>
void EstimatesOfRow(const Sum* sums, size_t stride, int count, int64_t strengthFloor, uint8_t* direction,
                    uint8_t* unreliability) {
  for (int x = 0; x < count; ++x) {
    FourDirectionEstimate estimate = EstimateFromFourDirections(sums[x], 71 * sums[stride + x] / 100,
                                                                sums[2 * stride + x], 71 * sums[3 * stride + x] / 100);
    if (estimate.strongest <= strengthFloor) estimate.unreliability = 255;
    direction[x] = static_cast<uint8_t>(estimate.direction);
    unreliability[x] = static_cast<uint8_t>(estimate.unreliability);
  }
}

#if KVR_WIDE_LANES
// Helpers of the lane copies, compiled for the narrowest of them and inlined
// into each (the AVX-512 copies include AVX2).
#define KVR_LANE_HELPER __attribute__((target("avx2"), always_inline)) inline

// Pixels per stretch: the sums of a stretch stay in the first-level cache.
constexpr int kStretch = 256;

// Sums up to this (every window of radius 31 or less) keep the lane form
// exact. In 32-bit integers: 71 x a sum, 60 x a sum (the offset's numerator),
// 255 x a sum (the unreliability's dividend) and 256 x 1.5 x a sum (a
// quotient estimate times the spread) all stay below 2^31. In floats: every
// quotient taken is at most 2^21 (or only needs to reach 256), and three
// roundings of 2^-24 each keep it within 3 x 2^-24 x 2^21 < 1 of the true
// one, so one integer correction step makes it exact.
constexpr int32_t kLargestLaneEnergy = 1 << 21;
static_assert(int64_t{256} * 3 * kLargestLaneEnergy / 2 < INT32_MAX);
static_assert(int64_t{255} * kLargestLaneEnergy < INT32_MAX && int64_t{71} * kLargestLaneEnergy < INT32_MAX);
static_assert(3 * int64_t{kLargestLaneEnergy} < int64_t{1} << 24);

// The lane helpers below take and return vectors but are always inlined into
// functions compiled for those registers, so no call passes one by value.
// (Templates are instantiated at the end of the file, hence no pop.)
#pragma GCC diagnostic ignored "-Wpsabi"

// Eight lanes of 32-bit integers, floats and bytes: 256-bit registers, also
// in the AVX-512 copy (sixteen lanes measured slower: the chain of quotients
// is long, and 512-bit steps slow the others down).
constexpr int kLanes = 8;
typedef int32_t LaneInt __attribute__((vector_size(4 * kLanes)));
typedef float LaneFloat __attribute__((vector_size(4 * kLanes)));
typedef uint8_t LaneBytes __attribute__((vector_size(kLanes)));

// Lanes holding 0..255, stored as bytes. A conversion would narrow 8 lanes
// one by one; their low bytes are picked instead.
KVR_LANE_HELPER void StoreBytes(LaneInt values, uint8_t* to) {
  typedef uint8_t Bytes __attribute__((vector_size(4 * kLanes)));
  const Bytes bytes = reinterpret_cast<Bytes>(values);
  const LaneBytes low = __builtin_shufflevector(bytes, bytes, 0, 4, 8, 12, 16, 20, 24, 28);
  std::memcpy(to, &low, sizeof low);
}
// floor(n / d) from an estimate at most 1 off, for n >= 0 and d > 0.
KVR_LANE_HELPER LaneInt CorrectedQuotient(LaneInt n, LaneInt d, LaneInt estimate) {
  const LaneInt remainder = n - estimate * d;
  // Comparisons give -1 where true.
  return estimate + (remainder < 0) - (remainder >= d);
}

KVR_LANE_HELPER LaneInt Loaded(const int32_t* from) {
  LaneInt value;
  std::memcpy(&value, from, sizeof value);
  return value;
}
KVR_LANE_HELPER void Stored(LaneInt value, int32_t* to) { std::memcpy(to, &value, sizeof value); }
KVR_LANE_HELPER LaneInt Smaller(LaneInt a, LaneInt b) { return a < b ? a : b; }
KVR_LANE_HELPER LaneInt Larger(LaneInt a, LaneInt b) { return a < b ? b : a; }
KVR_LANE_HELPER LaneInt Magnitude(LaneInt a) { return a < 0 ? -a : a; }

// The float quotient of 32-bit integers, truncated.
KVR_LANE_HELPER LaneInt TruncatedRatio(LaneInt n, LaneInt d) {
  return __builtin_convertvector(__builtin_convertvector(n, LaneFloat) / __builtin_convertvector(d, LaneFloat),
                                 LaneInt);
}

// floor(n x numerator / divisor) for 0 <= n <= largest as the high half of
// n x multiplier: the multiplier's excess e over 2^32 x numerator / divisor
// adds n e / (divisor 2^32) to the ratio, less than 1 / divisor while n e <
// 2^32, never enough to reach the next integer.
constexpr uint64_t kHighHalf = uint64_t{1} << 32;
constexpr uint32_t HighHalfMultiplier(uint64_t numerator, uint64_t divisor, uint64_t largest) {
  const uint64_t multiplier = (numerator * kHighHalf + divisor - 1) / divisor;
  const uint64_t excess = multiplier * divisor - numerator * kHighHalf;
  return multiplier < kHighHalf && largest * excess < kHighHalf ? static_cast<uint32_t>(multiplier) : 0;
}
constexpr uint32_t kWeightMultiplier = HighHalfMultiplier(71, 100, kLargestLaneEnergy);
// |15 - |offset|| <= 30 times a difference of energies.
constexpr uint32_t kThirtiethMultiplier = HighHalfMultiplier(1, 30, 30 * uint64_t{kLargestLaneEnergy});
static_assert(kWeightMultiplier != 0 && kThirtiethMultiplier != 0);

// The high halves of the 64-bit products of lanes of at most 2^31 with a
// multiplier: even and odd lanes multiplied apart.
template <uint32_t kMultiplier>
KVR_LANE_HELPER LaneInt HighHalfOfProduct(LaneInt n) {
  static_assert(kLanes == 8);
  const __m256i values = reinterpret_cast<__m256i>(n), multiplier = _mm256_set1_epi32(static_cast<int>(kMultiplier));
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(values, multiplier), 32);
  const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(values, 32), multiplier);
  return reinterpret_cast<LaneInt>(_mm256_blend_epi32(even, odd, 0xAA));
}

// 71 / 100 of the diagonal sums, rounded down.
KVR_LANE_HELPER LaneInt Weighted(LaneInt sum) {
  return HighHalfOfProduct<kWeightMultiplier>(sum);
}

// What the passes of a stretch hand on, per pixel.
struct StretchState {
  int32_t numerator[kStretch];            // of the offset, over minus the divisor
  int32_t divisor[kStretch];              // minus the rule's denominator; 0 for a flat window
  int32_t low[kStretch], high[kStretch];  // then the spread and the dividend
  int32_t sectorAngle[kStretch];
  int32_t weak[kStretch];                            // -1 where the strongest energy is at most the floor
  uint8_t direction[kLanes], unreliability[kLanes];  // of a last partial group
};

// EstimateFromFourDirections on sums of at most kLargestLaneEnergy, kLanes
// pixels at once, with selects for the sector and the bracketing pair. It
// runs in three passes over a stretch: one pass of the whole rule is a chain
// of three quotients too long for the processor to overlap enough pixels.
// |offset| <= 45: with the weakest pair (lower, upper), lower <= beyondUpper
// and upper <= belowLower, so the strongest is belowLower or beyondUpper and
// |3 (beyondUpper - belowLower) - lower + upper| <= 3 |denominator|.
KVR_LANE_HELPER void SectorsOfLanes(const int32_t* s0, const int32_t* s1, const int32_t* s2,
                                                          const int32_t* s3, int32_t strengthFloor, StretchState& state,
                                                          int x) {
  const LaneInt a = Loaded(s0), b = Weighted(Loaded(s1)), c = Loaded(s2), d = Weighted(Loaded(s3));
  const LaneInt strongest = Larger(Larger(a, b), Larger(c, d));
  Stored(4 * strongest - (a + b + c + d), state.divisor + x);
  Stored(strongest <= strengthFloor, state.weak + x);

  // The first of the weakest neighbouring pairs, and the energies from it on.
  const LaneInt p0 = b + c, p1 = c + d, p2 = d + a, p3 = a + b;
  const LaneInt is1 = p1 < p0;
  const LaneInt best01 = Smaller(p0, p1);
  const LaneInt is2 = p2 < best01;
  const LaneInt is3 = p3 < Smaller(best01, p2);
  LaneInt belowLower = is1 ? b : a, lower = is1 ? c : b, upper = is1 ? d : c, beyondUpper = is1 ? a : d;
  LaneInt sectorAngle = is1 ? LaneInt{} + 75 : LaneInt{} + 45;
  belowLower = is2 ? c : belowLower;
  lower = is2 ? d : lower;
  upper = is2 ? a : upper;
  beyondUpper = is2 ? b : beyondUpper;
  sectorAngle = is2 ? LaneInt{} + 105 : sectorAngle;
  belowLower = is3 ? d : belowLower;
  lower = is3 ? a : lower;
  upper = is3 ? b : upper;
  beyondUpper = is3 ? c : beyondUpper;
  sectorAngle = is3 ? LaneInt{} + 15 : sectorAngle;
  Stored(sectorAngle, state.sectorAngle + x);
  Stored(15 * (3 * (beyondUpper - belowLower) - lower + upper), state.numerator + x);
  const LaneInt upperFirst = upper < lower;
  Stored(upperFirst ? upper : lower, state.low + x);
  Stored(upperFirst ? belowLower : beyondUpper, state.high + x);  // high >= low
}

#define KVR_WIDEST_HELPER __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"), always_inline)) inline

// Which of four sectors each lane takes: the second of the first pair, of
// the second pair, and the second pair over the first.
struct Choice {
  __mmask8 second01, second23, later;
};
// _mm256_mask_blend_epi32(k, x, y) takes y where k is set.
KVR_WIDEST_HELPER __m256i Picked(const Choice& choice, __m256i sector0, __m256i sector1, __m256i sector2,
                                 __m256i sector3) {
  return _mm256_mask_blend_epi32(choice.later, _mm256_mask_blend_epi32(choice.second01, sector0, sector1),
                                 _mm256_mask_blend_epi32(choice.second23, sector2, sector3));
}

KVR_WIDEST_HELPER void StoredAt(int32_t* to, __m256i value) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), value);
}

// SectorsOfLanes with its selects on mask registers, one instruction each
// (blends by vector masks take several). The weakest pair is found as the
// better of the first pairs of 0/1 and 2/3, which gives the same first
// weakest pair with shorter chains.
KVR_WIDEST_HELPER void SectorsOfMaskedLanes(const int32_t* s0, const int32_t* s1, const int32_t* s2, const int32_t* s3,
                                            int32_t strengthFloor, StretchState& state, int x) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s0));
  const __m256i b = reinterpret_cast<__m256i>(Weighted(Loaded(s1)));
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s2));
  const __m256i d = reinterpret_cast<__m256i>(Weighted(Loaded(s3)));
  const __m256i strongest = _mm256_max_epi32(_mm256_max_epi32(a, b), _mm256_max_epi32(c, d));
  const __m256i p0 = _mm256_add_epi32(b, c), p1 = _mm256_add_epi32(c, d);
  const __m256i p2 = _mm256_add_epi32(d, a), p3 = _mm256_add_epi32(a, b);
  StoredAt(state.divisor + x, _mm256_sub_epi32(_mm256_slli_epi32(strongest, 2), _mm256_add_epi32(p0, p2)));
  StoredAt(state.weak + x, _mm256_movm_epi32(_mm256_cmple_epi32_mask(strongest, _mm256_set1_epi32(strengthFloor))));

  const __mmask8 is1 = _mm256_cmplt_epi32_mask(p1, p0), is3 = _mm256_cmplt_epi32_mask(p3, p2);
  const __mmask8 later = _mm256_cmplt_epi32_mask(_mm256_min_epi32(p2, p3), _mm256_min_epi32(p0, p1));
  const Choice choice{is1, is3, later};
  const __m256i belowLower = Picked(choice, a, b, c, d), lower = Picked(choice, b, c, d, a);
  const __m256i upper = Picked(choice, c, d, a, b), beyondUpper = Picked(choice, d, a, b, c);
  StoredAt(state.sectorAngle + x, Picked(choice, _mm256_set1_epi32(45), _mm256_set1_epi32(75), _mm256_set1_epi32(105),
                                  _mm256_set1_epi32(15)));
  const __m256i spread = _mm256_sub_epi32(beyondUpper, belowLower);
  const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(spread, 1), spread),
                                       _mm256_sub_epi32(upper, lower));
  StoredAt(state.numerator + x, _mm256_sub_epi32(_mm256_slli_epi32(sum, 4), sum));
  StoredAt(state.low + x, _mm256_min_epi32(upper, lower));
  StoredAt(state.high + x, _mm256_mask_blend_epi32(_mm256_cmplt_epi32_mask(upper, lower), beyondUpper, belowLower));
}

// The four channels of a stretch's last partial group of lanes, zero-padded.
struct PaddedGroup {
  int32_t channel[kEnergyChannels][kLanes] = {};
};
inline PaddedGroup PaddedTail(const int32_t* sums, size_t stride, int x, int count) {
  PaddedGroup group;
  for (int channel = 0; channel < kEnergyChannels; ++channel)
    std::copy(sums + channel * stride + x, sums + channel * stride + count, group.channel[channel]);
  return group;
}

// The first pass over a stretch, one copy per lane width.
using StretchSectors = void (*)(const int32_t* sums, size_t stride, int count, int32_t strengthFloor,
                                StretchState& state);

__attribute__((target("avx2"))) void SectorsOfStretchAvx2(const int32_t* sums, size_t stride, int count,
                                                          int32_t strengthFloor, StretchState& state) {
  int x = 0;
  for (; x + kLanes <= count; x += kLanes)
    SectorsOfLanes(sums + x, sums + stride + x, sums + 2 * stride + x, sums + 3 * stride + x, strengthFloor, state, x);
  if (x < count) {
    const PaddedGroup tail = PaddedTail(sums, stride, x, count);
    SectorsOfLanes(tail.channel[0], tail.channel[1], tail.channel[2], tail.channel[3], strengthFloor, state, x);
  }
}

__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))) void SectorsOfStretchAvx512(const int32_t* sums,
                                                                                          size_t stride, int count,
                                                                                          int32_t strengthFloor,
                                                                                          StretchState& state) {
  int x = 0;
  for (; x + kLanes <= count; x += kLanes)
    SectorsOfMaskedLanes(sums + x, sums + stride + x, sums + 2 * stride + x, sums + 3 * stride + x, strengthFloor,
                         state, x);
  if (x < count) {
    const PaddedGroup tail = PaddedTail(sums, stride, x, count);
    SectorsOfMaskedLanes(tail.channel[0], tail.channel[1], tail.channel[2], tail.channel[3], strengthFloor, state, x);
  }
}

// The direction, and the spread and dividend of the unreliability.
KVR_LANE_HELPER void DirectionsOfLanes(StretchState& state, int x, uint8_t* direction) {
  const LaneInt numerator = Loaded(state.numerator + x), spreadOfAll = Loaded(state.divisor + x);
  const LaneInt size = Magnitude(numerator), divisor = Larger(spreadOfAll, LaneInt{} + 1);
  const LaneInt quotient = CorrectedQuotient(size, divisor, TruncatedRatio(size, divisor));
  const LaneInt offset = numerator > 0 ? -quotient : quotient;
  LaneInt turned = Loaded(state.sectorAngle + x) + offset;
  turned += (turned < 0) & kHalfCircleSteps;
  turned -= (turned >= kHalfCircleSteps) & kHalfCircleSteps;
  StoreBytes(spreadOfAll == 0 ? LaneInt{} + kNoDirection : turned, direction);

  const LaneInt low = Loaded(state.low + x), high = Loaded(state.high + x);
  const LaneInt product = (15 - Magnitude(offset)) * (high - low);
  const LaneInt productSize = Magnitude(product);
  const LaneInt kSize = HighHalfOfProduct<kThirtiethMultiplier>(productSize);
  const LaneInt k = product < 0 ? -kSize : kSize;
  // k >= low - high, so the spread is never negative.
  Stored(high + k, state.low + x);
  Stored(Larger(low - k, LaneInt{}) * 255, state.high + x);
}

KVR_LANE_HELPER void UnreliabilitiesOfLanes(StretchState& state, int x, uint8_t* unreliability) {
  const LaneInt spread = Loaded(state.low + x), dividend = Loaded(state.high + x);
  const LaneInt spreadDivisor = Larger(spread, LaneInt{} + 1);
  // Quotients beyond 255 only need to stay beyond it.
  const LaneInt estimate = Smaller(TruncatedRatio(dividend, spreadDivisor), LaneInt{} + 256);
  const LaneInt value = Smaller(CorrectedQuotient(dividend, spreadDivisor, estimate), LaneInt{} + 255);
  const LaneInt forced = (Loaded(state.divisor + x) == 0) | (spread == 0) | Loaded(state.weak + x);
  StoreBytes(forced ? LaneInt{} + 255 : value, unreliability);
}

// A stretch of at most kStretch pixels whose sums are at most
// kLargestLaneEnergy; the last partial group of lanes reads a zero-padded
// copy.
KVR_LANE_HELPER void EstimatesOfStretch(const int32_t* sums, size_t stride, int count,
                                                              int32_t strengthFloor, uint8_t* direction,
                                                              uint8_t* unreliability, StretchSectors sectors) {
  StretchState state;
  sectors(sums, stride, count, strengthFloor, state);
  const int whole = count - count % kLanes;
  int x;
  for (x = 0; x < whole; x += kLanes) DirectionsOfLanes(state, x, direction + x);
  for (x = 0; x < whole; x += kLanes) UnreliabilitiesOfLanes(state, x, unreliability + x);
  if (whole < count) {
    DirectionsOfLanes(state, whole, state.direction);
    UnreliabilitiesOfLanes(state, whole, state.unreliability);
    std::copy(state.direction, state.direction + (count - whole), direction + whole);
    std::copy(state.unreliability, state.unreliability + (count - whole), unreliability + whole);
  }
}

// A floor beyond every lane's energy is met by none, and one below zero by
// all: clamping it keeps the comparison exact.
inline int32_t LaneFloor(int64_t strengthFloor) {
  return static_cast<int32_t>(std::clamp<int64_t>(strengthFloor, -1, kLargestLaneEnergy));
}

// checkSums: whether sums may exceed kLargestLaneEnergy (such stretches take
// the 64-bit rule).
KVR_LANE_HELPER void EstimatesOfRowInLanes(const int32_t* sums, size_t stride, int width,
                                                                 int64_t strengthFloor, uint8_t* direction,
                                                                 uint8_t* unreliability, bool checkSums,
                                                                 StretchSectors sectors) {
  const int32_t floor = LaneFloor(strengthFloor);
  for (int start = 0; start < width; start += kStretch) {
    const int count = std::min(kStretch, width - start);
    const int32_t* s0 = sums + start;
    uint32_t outside = 0;
    if (checkSums)
      for (int channel = 0; channel < kEnergyChannels; ++channel)
        for (int i = 0; i < count; ++i)
          outside |= static_cast<uint32_t>(static_cast<uint32_t>(s0[channel * stride + i]) > kLargestLaneEnergy);
    if (outside != 0)
      EstimatesOfRow(s0, stride, count, strengthFloor, direction + start, unreliability + start);
    else
      EstimatesOfStretch(s0, stride, count, floor, direction + start, unreliability + start, sectors);
  }
}

// Rows of the lane copies, called once per row (the estimate loops need not be
// inlined into the sum loops).
using LaneRowEstimates = void (*)(const int32_t* sums, size_t stride, int width, int64_t strengthFloor,
                                  uint8_t* direction, uint8_t* unreliability, bool checkSums);

__attribute__((target("avx2"))) void EstimatesOfRowAvx2(const int32_t* sums, size_t stride, int width,
                                                        int64_t strengthFloor, uint8_t* direction,
                                                        uint8_t* unreliability, bool checkSums) {
  EstimatesOfRowInLanes(sums, stride, width, strengthFloor, direction, unreliability, checkSums,
                        SectorsOfStretchAvx2);
}

__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))) void EstimatesOfRowAvx512(
    const int32_t* sums, size_t stride, int width, int64_t strengthFloor, uint8_t* direction, uint8_t* unreliability,
    bool checkSums) {
  EstimatesOfRowInLanes(sums, stride, width, strengthFloor, direction, unreliability, checkSums,
                        SectorsOfStretchAvx512);
}
#endif

}  // namespace

void EstimatesFromEnergyRow(const int64_t* sums, int width, int64_t strengthFloor, uint8_t* direction,
                            uint8_t* unreliability) {
  EstimatesOfRow(sums, width, width, strengthFloor, direction, unreliability);
}
void EstimatesFromEnergyRow(const int32_t* sums, int width, int64_t strengthFloor, uint8_t* direction,
                            uint8_t* unreliability) {
#if KVR_WIDE_LANES
  if (WidestLanesAvailable()) {
    EstimatesOfRowAvx512(sums, width, width, strengthFloor, direction, unreliability, true);
    return;
  }
  if (WideLanesAvailable()) {
    EstimatesOfRowAvx2(sums, width, width, strengthFloor, direction, unreliability, true);
    return;
  }
#endif
  EstimatesOfRow(sums, width, width, strengthFloor, direction, unreliability);
}

namespace {

// Energies are at most 2 x 255, so a row's window sums fit 16 bits for
// windows up to 128 pixels wide, and those windows' sums fit 32 bits.
constexpr int kLargestRowSumRadius = (UINT16_MAX / 510 - 1) / 2;
static_assert((2 * kLargestRowSumRadius + 1) * 510 <= UINT16_MAX);

// out[i] = values[i] + ... + values[i + length - 1] for every i with
// i + length <= count: runs of 1, 2, 4, ... values, each built from two of
// the last, added where the length's binary digits call for them, so every
// pass vectorises whatever the length. first and second hold count values.
__attribute__((always_inline)) inline void RunSums(const uint16_t* values, size_t count, int length,
                                                   uint16_t* __restrict first, uint16_t* __restrict second,
                                                   uint16_t* __restrict out) {
  const size_t outputs = count - length + 1;
  const uint16_t* runs = values;
  size_t covered = 0;  // values already summed into each output
  for (size_t run = 1; run <= static_cast<size_t>(length); run *= 2) {
    if ((length & run) != 0) {
      const uint16_t* from = runs + covered;
      if (covered == 0)
        std::copy(from, from + outputs, out);
      else
        for (size_t i = 0; i < outputs; ++i) out[i] = static_cast<uint16_t>(out[i] + from[i]);
      covered += run;
    }
    if (2 * run <= static_cast<size_t>(length)) {
      uint16_t* doubled = runs == first ? second : first;
      for (size_t i = 0; i + 2 * run <= count; ++i) doubled[i] = static_cast<uint16_t>(runs[i] + runs[i + run]);
      runs = doubled;
    }
  }
}

// The window sums of the four energies with radius up to kLargestRowSumRadius:
// each image row's energies are summed along the row once, in 16 bits, and
// kept in a ring until they leave the window; 32-bit column sums of those
// rows are the window sums. estimateRow(sums, stride, y) takes output row y,
// channel c at sums + c * stride.
template <typename EstimateRow>
__attribute__((always_inline)) inline void SmallWindowEstimates(const GreyImage& image, int radius,
                                                                EstimateRow&& estimateRow) {
  const int width = image.width, height = image.height;
  const int length = 2 * radius + 1;
  // A channel's row, with `radius` zeros either side standing for the
  // pixels a clipped window leaves out.
  const size_t stride = static_cast<size_t>(width) + 2 * radius;
  const size_t span = kEnergyChannels * stride;
  const int slots = length + 1;  // the window's rows and the one leaving it
  std::vector<uint16_t> energies(span, 0), first(span), second(span), zeros(span, 0);
  std::vector<uint16_t> rowSums(static_cast<size_t>(slots) * span, 0);
  std::vector<int32_t> columns(span, 0);
  // Lambdas are compiled for the wider registers only when inlined.
  auto slot = [&](int row) __attribute__((always_inline)) {
    return rowSums.data() + static_cast<size_t>(row % slots) * span;
  };
  auto sumRow = [&](int row) __attribute__((always_inline)) {
    EnergiesOfRow(image, row, energies.data() + radius, stride);
    RunSums(energies.data(), span, length, first.data(), second.data(), slot(row));
    return slot(row);
  };
  auto update = [&](const uint16_t* __restrict entering, const uint16_t* __restrict leaving)
      __attribute__((always_inline)) {
    int32_t* __restrict sums = columns.data();
    for (size_t i = 0; i < span; ++i) sums[i] += static_cast<int32_t>(entering[i]) - static_cast<int32_t>(leaving[i]);
  };
  for (int row = 0; row <= radius && row < height; ++row) update(sumRow(row), zeros.data());
  for (int y = 0; y < height; ++y) {
    const bool enters = y > 0 && y + radius < height, leaves = y - radius - 1 >= 0;
    if (enters || leaves)
      update(enters ? sumRow(y + radius) : zeros.data(), leaves ? slot(y - radius - 1) : zeros.data());
    estimateRow(columns.data(), stride, y);
  }
}

// Window sums of SlidingWindowSums, for windows too wide for 16-bit row sums.
template <typename Sum>
void WideWindowEstimates(const GreyImage& image, int radius, int64_t strengthFloor, uint8_t* direction,
                         uint8_t* unreliability) {
  const int width = image.width;
  SlidingWindowSums<kEnergyChannels, Sum>(
      width, image.height, radius, [&](int row, Sum* out) { DirectionalEnergiesOfRow(image, row, out); },
      [&](int y, const Sum* sums) {
        const size_t row = static_cast<size_t>(y) * width;
        EstimatesFromEnergyRow(sums, width, strengthFloor, direction + row, unreliability + row);
      });
}

#if KVR_WIDE_LANES
__attribute__((always_inline)) inline void SmallWindowEstimatesInLanes(const GreyImage& image, int radius,
                                                                       int64_t strengthFloor, uint8_t* direction,
                                                                       uint8_t* unreliability,
                                                                       LaneRowEstimates estimatesOfRow) {
  const int width = image.width;
  // Windows of radius 31 or less cannot reach the lanes' limit: no sums to
  // check.
  const int64_t side = 2 * radius + 1;
  const bool withinLanes = side * side * 510 <= kLargestLaneEnergy;
  SmallWindowEstimates(
      image, radius, [&](const int32_t* sums, size_t stride, int y) __attribute__((always_inline)) {
        const size_t row = static_cast<size_t>(y) * width;
        estimatesOfRow(sums, stride, width, strengthFloor, direction + row, unreliability + row, !withinLanes);
      });
}

__attribute__((target("avx2"))) void SmallWindowEstimatesAvx2(const GreyImage& image, int radius, int64_t strengthFloor,
                                                              uint8_t* direction, uint8_t* unreliability) {
  SmallWindowEstimatesInLanes(image, radius, strengthFloor, direction, unreliability, EstimatesOfRowAvx2);
}

// The sum passes run 16 lanes wide here, the estimate 8 (see kLanes).
__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))) void SmallWindowEstimatesAvx512(
    const GreyImage& image, int radius, int64_t strengthFloor, uint8_t* direction, uint8_t* unreliability) {
  SmallWindowEstimatesInLanes(image, radius, strengthFloor, direction, unreliability, EstimatesOfRowAvx512);
}
#endif

}  // namespace

void EstimatesOverWindows(const GreyImage& image, int radius, int64_t strengthFloor, uint8_t* direction,
                          uint8_t* unreliability) {
  const int width = image.width;
  if (width <= 0 || image.height <= 0) return;
  if (radius >= 0 && radius <= kLargestRowSumRadius) {
#if KVR_WIDE_LANES
    if (WidestLanesAvailable()) {
      SmallWindowEstimatesAvx512(image, radius, strengthFloor, direction, unreliability);
      return;
    }
    if (WideLanesAvailable()) {
      SmallWindowEstimatesAvx2(image, radius, strengthFloor, direction, unreliability);
      return;
    }
#endif
    SmallWindowEstimates(image, radius, [&](const int32_t* sums, size_t stride, int y) {
      const size_t row = static_cast<size_t>(y) * width;
      EstimatesOfRow(sums, stride, width, strengthFloor, direction + row, unreliability + row);
    });
    return;
  }
  // 71 / 100 of a diagonal sum is taken after multiplying by 71.
  if (WindowSumsFit32Bits(radius, 71 * 510))
    WideWindowEstimates<int32_t>(image, radius, strengthFloor, direction, unreliability);
  else
    WideWindowEstimates<int64_t>(image, radius, strengthFloor, direction, unreliability);
}

}  // namespace kvr::engine
