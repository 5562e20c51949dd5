// Verification error rates from genuine and impostor scores: a pair is
// accepted when its score reaches the threshold.
#pragma once

#include <vector>

namespace kvr::apps {

struct OperatingPoint {
  int threshold = 0;
  double falseMatchRate = 0;     // impostor scores >= threshold
  double falseNonMatchRate = 0;  // genuine scores < threshold
};

struct ErrorRates {
  double equalErrorRate = 0;  // where both curves cross, interpolated
  double fnmrAtFmr1 = 0;      // at the lowest threshold with FMR <= 1 %
  double fnmrAtFmr01 = 0;     // likewise FMR <= 0.1 %
  OperatingPoint atEngineThreshold;
  std::vector<OperatingPoint> curve;  // every threshold from 0 to above the largest score
};

ErrorRates ComputeErrorRates(const std::vector<int>& genuine, const std::vector<int>& impostor, int engineThreshold);

}  // namespace kvr::apps
