// Guards the engine's accuracy on a public set: a change anywhere in
// extraction, matching or merging that costs accuracy fails here. The figures
// are those measured when the guard was set, plus two genuine pairs
// (0.71 %) of margin.
#include <gtest/gtest.h>

#include <string>

#include "apps/rezo_eval/set_evaluation.h"

namespace kvr::apps {
namespace {

const std::string kSetFolder = std::string(KVR_SOURCE_DIR) + "/../shared/data/fingerprints/FVC2002_DB1_B";

TEST(AccuracyGuard, Fvc2002Db1BWithTheGeneralProfile) {
  std::string error;
  const std::vector<FingerImage> images = ListFingerImages(kSetFolder, error);
  ASSERT_EQ(80u, images.size()) << error;
  SetEvaluation result;
  ASSERT_TRUE(EvaluateSet(images, EngineSettings::kGeneral, 0, result, error)) << error;
  ASSERT_EQ(280u, result.genuine.size());
  ASSERT_EQ(2880u, result.impostor.size());
  EXPECT_LE(result.pairs.equalErrorRate, 0.0250 + 0.0071);
  EXPECT_LE(result.pairs.fnmrAtFmr1, 0.0321 + 0.0071);
  EXPECT_LE(result.pairs.atEngineThreshold.falseNonMatchRate, 0.0429 + 0.0071);
  EXPECT_LE(result.pairs.atEngineThreshold.falseMatchRate, 0.0010);
  // The enrolment road the device uses (50 genuine comparisons): every
  // finger enrols, and at most two genuine comparisons are lost at FMR 1 %.
  EXPECT_EQ(0, result.enrolmentFailures);
  EXPECT_LE(result.enrolment.fnmrAtFmr1, 0.04);
}

}  // namespace
}  // namespace kvr::apps
