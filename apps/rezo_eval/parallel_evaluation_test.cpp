// Evaluation on several threads gives exactly the one-thread results.
#include <gtest/gtest.h>

#include <string>

#include "apps/rezo_eval/set_evaluation.h"

namespace kvr::apps {
namespace {

// Two fingers of eight impressions give 16 images. The same images are evaluated on one thread and
// on two, both with the device settings.
TEST(ParallelEvaluation, TwoThreadsScoreExactlyAsOne) {
  std::string error;
  const std::vector<FingerImage> images =
      ListFingerImages(std::string(KVR_SOURCE_DIR) + "/../shared/data/fingerprints/FVC2002_DB3_B", error);
  ASSERT_FALSE(images.empty()) << error;
  SetEvaluation single, parallel;
  ASSERT_TRUE(EvaluateSet(images, EngineSettings::kDevice, 2, single, error, 1)) << error;
  ASSERT_TRUE(EvaluateSet(images, EngineSettings::kDevice, 2, parallel, error, 2)) << error;
  ASSERT_EQ(16, single.images);
  // Exact equality holds even for the double mean, because minutia counts are summed in image
  // order after all threads have finished.
  EXPECT_EQ(single.meanMinutiae, parallel.meanMinutiae);
  // The score vectors must match element by element. This needs each score kept in its
  // comparison's own slot, not appended by whichever thread finished first.
  EXPECT_EQ(single.genuine, parallel.genuine);
  EXPECT_EQ(single.impostor, parallel.impostor);
  EXPECT_EQ(single.enrolmentFailures, parallel.enrolmentFailures);
  EXPECT_EQ(single.enrolledGenuine, parallel.enrolledGenuine);
  EXPECT_EQ(single.enrolledImpostor, parallel.enrolledImpostor);
  EXPECT_EQ(single.pairs.atEngineThreshold.falseNonMatchRate, parallel.pairs.atEngineThreshold.falseNonMatchRate);
  EXPECT_EQ(single.enrolment.atEngineThreshold.falseMatchRate, parallel.enrolment.atEngineThreshold.falseMatchRate);
}

}  // namespace
}  // namespace kvr::apps
