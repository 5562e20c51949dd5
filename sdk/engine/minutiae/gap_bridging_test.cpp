#include "sdk/engine/minutiae/gap_bridging.h"

#include <gtest/gtest.h>

#include "sdk/engine/minutiae/minutia_detection.h"
#include "sdk/engine/minutiae/minutia_filters.h"
#include "sdk/engine/minutiae/skeleton_fixtures_for_test.h"

namespace kvr::engine {
namespace {

using testing::SkeletonFixture;

TEST(BridgeRidgeGaps, CollinearLinesAcrossAnEightPixelGapBecomeOne) {
  SkeletonFixture fixture(120, 60);
  fixture.HorizontalLine(20, 49, 30);
  fixture.HorizontalLine(58, 89, 30);  // pixels 50..57 are the gap
  EngineContext settings;
  BridgeRidgeGaps(fixture.skeleton, fixture.directions, settings);
  for (int x = 20; x <= 89; ++x) ASSERT_EQ(fixture.skeleton.at(x, 30), kRidge) << x;
  std::vector<Minutia> minutiae = DetectMinutiae(fixture.skeleton, fixture.directions, fixture.density, settings);
  CompactMinutiae(minutiae);
  ASSERT_EQ(minutiae.size(), 2u);
  EXPECT_EQ(minutiae[0].x, 20);
  EXPECT_EQ(minutiae[1].x, 89);
}

TEST(BridgeRidgeGaps, LeavesParallelAndDistantEndingsAlone) {
  SkeletonFixture fixture(120, 80);
  fixture.HorizontalLine(20, 49, 30);
  fixture.HorizontalLine(20, 49, 36);  // parallel neighbour: its ends face the same way
  fixture.HorizontalLine(66, 95, 30);  // 16 pixels away: beyond the search radius
  fixture.HorizontalLine(58, 90, 60);
  fixture.directions.at(49, 60) |= kBackgroundBit;  // background endings start no search
  fixture.HorizontalLine(20, 49, 60);
  GreyImage before = fixture.skeleton;
  EngineContext settings;
  BridgeRidgeGaps(fixture.skeleton, fixture.directions, settings);
  for (int x = 50; x < 58; ++x) EXPECT_EQ(fixture.skeleton.at(x, 30), kValley) << x;
  // The lower pair is bridged from the foreground ending on its right.
  for (int x = 50; x < 58; ++x) EXPECT_EQ(fixture.skeleton.at(x, 60), kRidge) << x;
  for (int x = 0; x < 120; ++x) EXPECT_EQ(fixture.skeleton.at(x, 36), before.at(x, 36));
}

}  // namespace
}  // namespace kvr::engine
