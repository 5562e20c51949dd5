// Guards the accuracy of the whole capture road on a few fingers of a public
// set: sensor, exposure, recording, stitching, extraction, merging and
// identification through Ridgeon's exports. A fault anywhere on the road
// (frames misplaced, rows lost, the wrong image extracted) shows here as
// failed sweeps or lost genuine matches.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "apps/rezo_eval/sweep_road.h"

namespace kvr::apps {
namespace {

// Figures measured when the guard was set (2 fingers, seed 20261215): EER
// 10.34 % over 56 genuine and 64 impostor pairs (the swept band alone gives
// 8.52 %), Identify2 accepting 9 of 10 genuine sweeps and no impostor; the
// floors leave a margin of two genuine pairs and one genuine sweep.
constexpr int kGuardFingers = 2;
constexpr double kEerFloor = 0.1034 + 2.0 / 56;
constexpr int kGenuineIdentified = 8;

TEST(SweepAccuracyGuard, Fvc2002Db1BFirstFingersSweptOnModel720) {
  std::string error;
  const std::vector<FingerImage> images =
      ListFingerImages(std::string(KVR_SOURCE_DIR) + "/../shared/data/fingerprints/FVC2002_DB1_B", error);
  ASSERT_EQ(80u, images.size()) << error;
  SweepRoadOptions options;
  options.onlyFingers = kGuardFingers;
  options.settingsFile = std::string(KVR_SOURCE_DIR) + "/config/delivered_settings.reg";
  options.bandFolder = (std::filesystem::temp_directory_path() / "kvr-sweep-guard-bands").string();
  SweepRoadResult road;
  ASSERT_TRUE(EvaluateSweepRoad(images, options, road, error)) << error;
  std::filesystem::remove_all(options.bandFolder);

  ASSERT_EQ(road.sweeps.size(), size_t(8 * kGuardFingers));
  int attempts = 0;
  for (const SweepOutcome& sweep : road.sweeps) {
    EXPECT_EQ(sweep.result, 1);
    EXPECT_GT(sweep.rowsStitched, 100);
    EXPECT_NE(sweep.matchesHost, 0) << "the frames the host read stitch to another image than it extracted from";
    attempts += sweep.attempts;
  }
  EXPECT_LE(attempts, int(road.sweeps.size()) + 2);
  EXPECT_LE(road.pairs.equalErrorRate, kEerFloor);
  EXPECT_EQ(road.enrolmentFailures, 0);
  EXPECT_GE(road.identifyMatches[1], kGenuineIdentified);
  EXPECT_EQ(road.identifyMatches[0], 0);
}

}  // namespace
}  // namespace kvr::apps
