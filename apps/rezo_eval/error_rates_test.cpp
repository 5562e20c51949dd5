/*
 * Checks ComputeErrorRates on small score lists whose rates can be counted by hand, once with the
 * genuine and impostor scores apart and once with them overlapping.
 */
#include "apps/rezo_eval/error_rates.h"

#include <gtest/gtest.h>

namespace kvr::apps {
namespace {

TEST(ErrorRates, SeparatedScoresHaveNoErrorAtTheEngineThreshold) {
  // Every impostor scores below 48 and every genuine score is at or above it, so nothing is
  // wrongly accepted or rejected at any of these points.
  const ErrorRates rates = ComputeErrorRates({60, 70, 80, 90}, {0, 0, 10, 47}, 48);
  EXPECT_DOUBLE_EQ(0, rates.equalErrorRate);
  EXPECT_DOUBLE_EQ(0, rates.fnmrAtFmr1);
  EXPECT_DOUBLE_EQ(0, rates.atEngineThreshold.falseMatchRate);
  EXPECT_DOUBLE_EQ(0, rates.atEngineThreshold.falseNonMatchRate);
}

TEST(ErrorRates, OverlapIsInterpolatedAndLowFmrPointsUseTheSafeThreshold) {
  // Genuine 10, 20, 30, 40; impostor 0, 15, 25, 35, each 25 times.
  std::vector<int> impostor;
  for (int s : {0, 15, 25, 35}) impostor.insert(impostor.end(), 25, s);
  const ErrorRates rates = ComputeErrorRates({10, 20, 30, 40}, impostor, 30);
  // Thresholds 16..20: FMR 0.5, FNMR 0.25; from 21: both 0.5.
  EXPECT_DOUBLE_EQ(0.5, rates.equalErrorRate);
  EXPECT_DOUBLE_EQ(0.75, rates.fnmrAtFmr1);  // first threshold with no impostor accepted: 36
  // At threshold 30 only the 25 impostors scoring 35 are accepted (25 of 100), and genuine 10 and
  // 20 are rejected (2 of 4).
  EXPECT_DOUBLE_EQ(0.25, rates.atEngineThreshold.falseMatchRate);
  EXPECT_DOUBLE_EQ(0.5, rates.atEngineThreshold.falseNonMatchRate);
}

}  // namespace
}  // namespace kvr::apps
