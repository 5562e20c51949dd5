#include "sdk/engine/preprocessing/four_direction_estimates.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "sdk/engine/preprocessing/integer_geometry.h"
#include "sdk/engine/preprocessing/wide_lanes.h"
#include "sdk/engine/template/angle_units.h"

namespace kvr::engine {

namespace {

template <typename Value>
__attribute__((always_inline)) inline void EnergiesOfRow(const GreyImage& image, int y, Value* channels) {
  const int width = image.width;
  if (y < 1 || y + 1 >= image.height || width < 3) {
    std::fill(channels, channels + kEnergyChannels * width, 0);
    return;
  }
  for (int channel = 0; channel < kEnergyChannels; ++channel)
    channels[channel * width] = channels[channel * width + width - 1] = 0;
  const uint8_t* above = &image.pixels[static_cast<size_t>(y - 1) * width];
  const uint8_t* here = above + width;
  const uint8_t* below = here + width;
  // One pass per channel, each with its own output: separate streams that the
  // compiler vectorises (bytes may alias anything, so it needs to see them
  // apart).
  auto fill = [&](Value* __restrict out, const uint8_t* first, int firstShift, const uint8_t* second, int secondShift) {
    for (int x = 1; x + 1 < width; ++x) {
      const int centre = here[x];
      out[x] =
          static_cast<Value>(std::abs(centre - first[x + firstShift]) + std::abs(centre - second[x + secondShift]));
    }
  };
  fill(channels, here, -1, here, 1);
  fill(channels + width, above, -1, below, 1);
  fill(channels + 2 * width, above, 0, below, 0);
  fill(channels + 3 * width, below, -1, above, 1);
}

}  // namespace

void DirectionalEnergiesOfRow(const GreyImage& image, int y, int64_t* channels) { EnergiesOfRow(image, y, channels); }
#if KVR_WIDE_LANES
namespace {
__attribute__((target("avx2"))) void EnergiesOfRowAvx2(const GreyImage& image, int y, int32_t* channels) {
  EnergiesOfRow(image, y, channels);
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
  EnergiesOfRow(image, y, channels);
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
void EstimatesOfRow(const Sum* sums, int stride, int count, int64_t strengthFloor, uint8_t* direction,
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
// Pixels per stretch: the sums of a stretch stay in the first-level cache.
constexpr int kStretch = 256;

// Sums up to this keep every step of the branch-free estimate exact in
// doubles (products stay below 2^53, quotients below 2^52).
constexpr int32_t kLargestLaneEnergy = 1 << 20;

// EstimateFromFourDirections on sums of at most kLargestLaneEnergy, with
// selects for the sector and the bracketing pair, in doubles.
__attribute__((target("avx2"), always_inline)) inline void EstimatesOfStretch(
    const int32_t* __restrict s0, const int32_t* __restrict s1, const int32_t* __restrict s2,
    const int32_t* __restrict s3, int count, double strengthFloor, uint8_t* __restrict direction,
    uint8_t* __restrict unreliability) {
  const double by100 = std::nextafter(1.0 / 100.0, 1.0);
  for (int i = 0; i < count; ++i) {
    const double a = s0[i], c = s2[i];
    const double b = static_cast<int32_t>(static_cast<double>(71 * s1[i]) * by100);
    const double d = static_cast<int32_t>(static_cast<double>(71 * s3[i]) * by100);
    const double strongest = std::max(std::max(a, b), std::max(c, d));
    const double denominator = a + b + c + d - 4 * strongest;
    // The first of the weakest neighbouring pairs, and the energies from it on.
    const double p0 = b + c, p1 = c + d, p2 = d + a, p3 = a + b;
    const bool is1 = p1 < p0;
    const double best01 = is1 ? p1 : p0;
    const bool is2 = p2 < best01;
    const double best012 = is2 ? p2 : best01;
    const bool is3 = p3 < best012;
    // One weight per sector, 1 for the chosen one: the sums below pick exactly
    // (chains of selects, or selects on combined conditions, would keep the
    // compiler from vectorising).
    const double t1 = is1 ? 1.0 : 0.0, t2 = is2 ? 1.0 : 0.0, w3 = is3 ? 1.0 : 0.0;
    const double w2 = t2 * (1 - w3);
    const double w1 = t1 * (1 - t2) * (1 - w3);
    const double w0 = 1 - w1 - w2 - w3;
    const double belowLower = w0 * a + w1 * b + w2 * c + w3 * d;
    const double lower = w0 * b + w1 * c + w2 * d + w3 * a;
    const double upper = w0 * c + w1 * d + w2 * a + w3 * b;
    const double beyondUpper = w0 * d + w1 * a + w2 * b + w3 * c;
    const double sectorAngle = w0 * 45 + w1 * 75 + w2 * 105 + w3 * 15;

    const double offset =
        std::trunc(15 * (3 * (beyondUpper - belowLower) - lower + upper) / (denominator != 0 ? denominator : -1));
    double turned = sectorAngle + offset;
    turned -= kHalfCircleSteps * std::floor(turned / kHalfCircleSteps);
    const bool upperFirst = upper < lower;
    const double low = upperFirst ? upper : lower;
    const double high = upperFirst ? belowLower : beyondUpper;
    const double k = std::trunc((15 - std::abs(offset)) * (high - low) / 30);
    const double spread = high + k;
    double value = std::trunc(std::max(low - k, 0.0) * 255 / (spread != 0 ? spread : 1));
    value = spread == 0 ? 255 : std::min(std::max(value, 0.0), 255.0);
    const int32_t turnedStep = static_cast<int32_t>(turned), valueStep = static_cast<int32_t>(value);
    const bool flat = denominator == 0;
    direction[i] = static_cast<uint8_t>(flat ? kNoDirection : turnedStep);
    unreliability[i] = static_cast<uint8_t>(flat | (strongest <= strengthFloor) ? 255 : valueStep);
  }
}

__attribute__((target("avx2"))) void EstimatesOfRowAvx2(const int32_t* sums, int width, int64_t strengthFloor,
                                                        uint8_t* direction, uint8_t* unreliability) {
  // A floor beyond every lane's energy is met by none: clamping it keeps the
  // comparison exact.
  const double floor = static_cast<double>(std::min<int64_t>(strengthFloor, kLargestLaneEnergy));
  for (int start = 0; start < width; start += kStretch) {
    const int count = std::min(kStretch, width - start);
    const int32_t* s0 = sums + start;
    uint32_t outside = 0;
    for (int channel = 0; channel < kEnergyChannels; ++channel)
      for (int i = 0; i < count; ++i)
        outside |= static_cast<uint32_t>(static_cast<uint32_t>(s0[channel * width + i]) > kLargestLaneEnergy);
    if (outside != 0)
      EstimatesOfRow(s0, width, count, strengthFloor, direction + start, unreliability + start);
    else
      EstimatesOfStretch(s0, s0 + width, s0 + 2 * width, s0 + 3 * width, count, floor, direction + start,
                         unreliability + start);
  }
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
  if (WideLanesAvailable()) {
    EstimatesOfRowAvx2(sums, width, strengthFloor, direction, unreliability);
    return;
  }
#endif
  EstimatesOfRow(sums, width, width, strengthFloor, direction, unreliability);
}

}  // namespace kvr::engine
