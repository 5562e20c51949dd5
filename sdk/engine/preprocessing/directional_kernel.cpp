#include "sdk/engine/preprocessing/directional_kernel.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace kvr::engine {
namespace {

constexpr int kSamples = 101;
constexpr int kReach = kKernelReach;
constexpr double kHalfLength = 5.5;
constexpr double kHalfWidth = 0.5;
constexpr double kPi = 3.14159265358979323846;

using CoverageGrid = std::array<std::array<int, 2 * kReach + 1>, 2 * kReach + 1>;

// Sub-cell positions j in [0, kSamples) with low <= f(j) <= high, where f is
// monotone in j (rising when `rising`). Each coordinate below is built from j
// by correctly rounded steps that all keep its order, so the samples that pass
// a test form one run and two bisections find it without testing every one.
template <typename F>
std::pair<int, int> MonotoneRun(F f, bool rising, double low, double high) {
  auto firstWhere = [](auto test) {  // first j for which test turns true for good
    int lo = 0, hi = kSamples;
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      if (test(mid)) hi = mid;
      else lo = mid + 1;
    }
    return lo;
  };
  const double first = f(0), last = f(kSamples - 1);
  if (first >= low && first <= high && last >= low && last <= high) return {0, kSamples};
  if (rising)
    return {firstWhere([&](int j) { return f(j) >= low; }), firstWhere([&](int j) { return f(j) > high; })};
  return {firstWhere([&](int j) { return f(j) <= high; }), firstWhere([&](int j) { return f(j) < low; })};
}

// Sample points sit at the centres of a 101 x 101 grid of sub-cells, so a
// pixel fully inside the bar counts 10201 and neighbours never share a point.
CoverageGrid MeasureCoverage(int direction) {
  CoverageGrid grid{};
  const double angle = direction * kDegreesPerStep * kPi / 180.0;
  const double cosine = std::cos(angle);
  const double sine = std::sin(angle);
  for (int row = -kReach; row <= kReach; ++row) {
    for (int column = -kReach; column <= kReach; ++column) {
      double centreAlong = column * cosine + row * sine;
      double centreAcross = -column * sine + row * cosine;
      // Skip pixels whose whole square is away from the bar.
      if (std::fabs(centreAcross) > kHalfWidth + 0.75 || std::fabs(centreAlong) > kHalfLength + 0.75) continue;
      int covered = 0;
      for (int i = 0; i < kSamples; ++i) {
        double y = row + (i + 0.5) / kSamples - 0.5;
        auto sampleX = [&](int j) { return column + (j + 0.5) / kSamples - 0.5; };
        // The same expressions as a point-by-point test of the bar would use.
        auto along = [&](int j) { return sampleX(j) * cosine + y * sine; };
        auto across = [&](int j) { return -sampleX(j) * sine + y * cosine; };
        auto [alongBegin, alongEnd] = MonotoneRun(along, cosine >= 0, -kHalfLength, kHalfLength);
        auto [acrossBegin, acrossEnd] = MonotoneRun(across, sine <= 0, -kHalfWidth, kHalfWidth);
        covered += std::max(0, std::min(alongEnd, acrossEnd) - std::max(alongBegin, acrossBegin));
      }
      grid[row + kReach][column + kReach] = covered;
    }
  }
  return grid;
}

DirectionalKernel KernelFromCoverage(const CoverageGrid& grid) {
  std::vector<KernelTap> taps;
  int total = grid[kReach][kReach];
  for (int row = -kReach; row <= 0; ++row) {
    for (int column = -kReach; column <= kReach; ++column) {
      if (row == 0 && column >= 0) break;
      int weight = grid[row + kReach][column + kReach];
      if (weight > 0) taps.push_back({row, column, weight});
    }
  }
  // Keep the strongest taps if the sampled bar grazes more pixels than fit.
  std::stable_sort(taps.begin(), taps.end(),
                   [](const KernelTap& a, const KernelTap& b) { return a.weight > b.weight; });
  if (taps.size() > static_cast<size_t>(kKernelMaxTaps)) taps.resize(kKernelMaxTaps);
  // Sampling a rotated bar misses the exact area by a fraction of a percent;
  // scaling every weight to the common total lets interior means use one
  // divisor, and the centre takes the last rounding remainder.
  for (const KernelTap& tap : taps) total += 2 * tap.weight;
  DirectionalKernel kernel;
  int scaledTotal = 0;
  for (const KernelTap& tap : taps) {
    KernelTap scaled = tap;
    scaled.weight = static_cast<int>((static_cast<int64_t>(tap.weight) * kKernelTotalWeight + total / 2) / total);
    kernel.taps[kernel.tapCount++] = scaled;
    scaledTotal += 2 * scaled.weight;
  }
  kernel.centreWeight = kKernelTotalWeight - scaledTotal;
  return kernel;
}

std::array<DirectionalKernel, kHalfCircleSteps> BuildKernels() {
  // Measure 0..30 and derive the rest by symmetry so mirrored directions get
  // exactly mirrored weights: 60 - v is the transpose of v, 120 - v its
  // left-right mirror.
  std::array<CoverageGrid, kHalfCircleSteps> grids{};
  for (int v = 0; v <= 30; ++v) grids[v] = MeasureCoverage(v);
  for (int v = 31; v <= 60; ++v) {
    for (int row = 0; row <= 2 * kReach; ++row)
      for (int column = 0; column <= 2 * kReach; ++column) grids[v][row][column] = grids[60 - v][column][row];
  }
  for (int v = 61; v < kHalfCircleSteps; ++v) {
    for (int row = 0; row <= 2 * kReach; ++row)
      for (int column = 0; column <= 2 * kReach; ++column)
        grids[v][row][column] = grids[kHalfCircleSteps - v][row][2 * kReach - column];
  }
  std::array<DirectionalKernel, kHalfCircleSteps> kernels{};
  for (int v = 0; v < kHalfCircleSteps; ++v) kernels[v] = KernelFromCoverage(grids[v]);
  return kernels;
}

uint8_t Mean3x3At(const GreyImage& image, int x, int y) {
  int sum = 0, count = 0;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      if (!image.contains(x + dx, y + dy)) continue;
      sum += image.at(x + dx, y + dy);
      ++count;
    }
  }
  return static_cast<uint8_t>(sum / count);
}

}  // namespace

const DirectionalKernel& KernelForDirection(int direction) {
  static const std::array<DirectionalKernel, kHalfCircleSteps> kernels = BuildKernels();
  return kernels[direction];
}

uint8_t DirectionalMean(const GreyImage& image, int x, int y, int direction) {
  if (direction < 0 || direction >= kHalfCircleSteps) return Mean3x3At(image, x, y);
  const DirectionalKernel& kernel = KernelForDirection(direction);
  int64_t sum = static_cast<int64_t>(kernel.centreWeight) * image.at(x, y);
  const bool interior = x >= kReach && y >= kReach && x + kReach < image.width && y + kReach < image.height;
  if (interior) {
    for (int t = 0; t < kernel.tapCount; ++t) {
      const KernelTap& tap = kernel.taps[t];
      sum += static_cast<int64_t>(tap.weight) *
             (image.at(x + tap.columnOffset, y + tap.rowOffset) + image.at(x - tap.columnOffset, y - tap.rowOffset));
    }
    return static_cast<uint8_t>(sum / kKernelTotalWeight);
  }
  int64_t weightUsed = kernel.centreWeight;
  for (int t = 0; t < kernel.tapCount; ++t) {
    const KernelTap& tap = kernel.taps[t];
    for (int sign : {1, -1}) {
      int tx = x + sign * tap.columnOffset;
      int ty = y + sign * tap.rowOffset;
      if (!image.contains(tx, ty)) continue;
      sum += static_cast<int64_t>(tap.weight) * image.at(tx, ty);
      weightUsed += tap.weight;
    }
  }
  return static_cast<uint8_t>(sum / weightUsed);
}

}  // namespace kvr::engine
