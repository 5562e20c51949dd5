/*
 * Turns integer genuine and impostor scores into error rates, where a comparison matches when its
 * score is at least the threshold. ComputeErrorRates evaluates every threshold from 0 to one above
 * the largest score, and the result holds that curve in rising threshold order. From the curve it
 * derives an interpolated equal error rate and the FNMR at FMR targets of 1 % and 0.1 %. It also
 * gives the single point at the engine's own threshold.
 */
#include "apps/rezo_eval/error_rates.h"

#include <algorithm>

namespace kvr::apps {
namespace {

OperatingPoint At(const std::vector<int>& genuine, const std::vector<int>& impostor, int threshold) {
  OperatingPoint point;
  point.threshold = threshold;
  const auto accepted = std::count_if(impostor.begin(), impostor.end(), [&](int s) { return s >= threshold; });
  const auto rejected = std::count_if(genuine.begin(), genuine.end(), [&](int s) { return s < threshold; });
  // An empty score list gives a rate of 0 rather than a division by zero.
  point.falseMatchRate = impostor.empty() ? 0 : static_cast<double>(accepted) / impostor.size();
  point.falseNonMatchRate = genuine.empty() ? 0 : static_cast<double>(rejected) / genuine.size();
  return point;
}

// The curve is in rising threshold order and FNMR never falls as the threshold rises, so the first
// point that reaches the target has the lowest FNMR among those that do. 1.0 is returned only if
// no point reaches it.
double FnmrAtFmr(const std::vector<OperatingPoint>& curve, double fmr) {
  for (const OperatingPoint& point : curve) {
    if (point.falseMatchRate <= fmr) return point.falseNonMatchRate;
  }
  return 1.0;
}

}  // namespace

ErrorRates ComputeErrorRates(const std::vector<int>& genuine, const std::vector<int>& impostor, int engineThreshold) {
  int largest = 0;
  for (int s : genuine) largest = std::max(largest, s);
  for (int s : impostor) largest = std::max(largest, s);
  ErrorRates rates;
  // The threshold one above the largest score accepts nothing, so the curve ends with FMR 0.
  // Negative scores fall below every threshold, including 0.
  for (int t = 0; t <= largest + 1; ++t) rates.curve.push_back(At(genuine, impostor, t));

  // FMR falls and FNMR rises with the threshold; interpolate between the two
  // thresholds where their difference changes sign.
  rates.equalErrorRate = 0;
  for (size_t k = 0; k + 1 < rates.curve.size(); ++k) {
    const OperatingPoint& a = rates.curve[k];
    const OperatingPoint& b = rates.curve[k + 1];
    const double da = a.falseMatchRate - a.falseNonMatchRate;
    const double db = b.falseMatchRate - b.falseNonMatchRate;
    if (da >= 0 && db <= 0) {
      // Linear interpolation where FMR − FNMR turns from non-negative to non-positive; for
      // example, FMR/FNMR pairs of 0.05/0.01 and 0.02/0.06 give da = 0.04 and db = −0.04, so f =
      // 0.5 and the EER is 0.035. If both differences are zero, f is 0; if the sign never changes,
      // the EER stays 0.
      const double f = da == db ? 0 : da / (da - db);
      const double fmr = a.falseMatchRate + f * (b.falseMatchRate - a.falseMatchRate);
      const double fnmr = a.falseNonMatchRate + f * (b.falseNonMatchRate - a.falseNonMatchRate);
      rates.equalErrorRate = (fmr + fnmr) / 2;
      break;
    }
  }
  rates.fnmrAtFmr1 = FnmrAtFmr(rates.curve, 0.01);
  rates.fnmrAtFmr01 = FnmrAtFmr(rates.curve, 0.001);
  rates.atEngineThreshold = At(genuine, impostor, engineThreshold);
  return rates;
}

}  // namespace kvr::apps
