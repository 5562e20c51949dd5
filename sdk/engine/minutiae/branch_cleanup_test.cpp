#include "sdk/engine/minutiae/branch_cleanup.h"

#include <gtest/gtest.h>

#include "sdk/engine/minutiae/skeleton_fixtures_for_test.h"
#include "sdk/engine/minutiae/skeleton_tracing.h"

namespace kvr::engine {
namespace {

using testing::SkeletonFixture;

int CountForks(const GreyImage& skeleton) {
  int forks = 0;
  for (int y = 1; y + 1 < skeleton.height; ++y)
    for (int x = 1; x + 1 < skeleton.width; ++x)
      forks += skeleton.at(x, y) == kRidge && CrossingNumber(skeleton, x, y) == 3;
  return forks;
}

TEST(CleanUpBranches, ShortSlantedBridgeBetweenParallelRidgesIsCut) {
  SkeletonFixture fixture(140, 100);
  fixture.HorizontalLine(10, 129, 40);
  fixture.HorizontalLine(10, 129, 50);
  for (int i = 1; i <= 9; ++i) fixture.skeleton.at(60 + i / 2, 40 + i) = kRidge;
  ASSERT_EQ(CountForks(fixture.skeleton), 2);
  EngineContext settings;
  CleanUpBranches(fixture.skeleton, fixture.directions, settings);
  EXPECT_EQ(CountForks(fixture.skeleton), 0);
  for (int x = 10; x <= 129; ++x) {
    ASSERT_EQ(fixture.skeleton.at(x, 40), kRidge) << x;
    ASSERT_EQ(fixture.skeleton.at(x, 50), kRidge) << x;
  }
  for (int i = 1; i <= 9; ++i) EXPECT_EQ(fixture.skeleton.at(60 + i / 2, 40 + i), kValley) << i;
}

// A link that meets both ridges at right angles is a T on each side, not the
// bridge shape, and stays.
TEST(CleanUpBranches, UprightLinkBetweenRidgesIsKept) {
  SkeletonFixture fixture(140, 100);
  fixture.HorizontalLine(10, 129, 40);
  fixture.HorizontalLine(10, 129, 50);
  fixture.VerticalLine(60, 41, 49);
  GreyImage before = fixture.skeleton;
  EngineContext settings;
  CleanUpBranches(fixture.skeleton, fixture.directions, settings);
  EXPECT_EQ(fixture.skeleton.pixels, before.pixels);
}

TEST(CleanUpBranches, SmallLoopIsOpened) {
  SkeletonFixture fixture(140, 100);
  fixture.HorizontalLine(10, 59, 50);
  fixture.HorizontalLine(66, 129, 50);
  // A 6 x 6 ring between the two halves of the ridge.
  fixture.HorizontalLine(60, 65, 47);
  fixture.HorizontalLine(60, 65, 53);
  fixture.VerticalLine(60, 48, 52);
  fixture.VerticalLine(65, 48, 52);
  fixture.skeleton.at(60, 50) = kRidge;
  EngineContext settings;
  CleanUpBranches(fixture.skeleton, fixture.directions, settings);
  // Still one connected ridge from end to end, and no closed ring left.
  EXPECT_EQ(CountForks(fixture.skeleton), 0);
  EXPECT_EQ(fixture.skeleton.at(10, 50), kRidge);
  EXPECT_EQ(fixture.skeleton.at(129, 50), kRidge);
}

// Three forks a few pixels apart, joined in a small triangle, become one fork
// at the triangle's centre with a straight arm to each old corner.
TEST(CleanUpBranches, SmallTriangleCollapsesIntoOneFork) {
  SkeletonFixture fixture(140, 100);
  fixture.HorizontalLine(20, 120, 50);
  fixture.VerticalLine(65, 10, 43);
  fixture.VerticalLine(60, 48, 49);
  fixture.VerticalLine(70, 48, 49);
  for (int i = 1; i <= 4; ++i) {
    fixture.skeleton.at(60 + i, 48 - i) = kRidge;
    fixture.skeleton.at(70 - i, 48 - i) = kRidge;
  }
  ASSERT_EQ(CountForks(fixture.skeleton), 3);
  EngineContext settings;
  CleanUpBranches(fixture.skeleton, fixture.directions, settings);
  EXPECT_EQ(CountForks(fixture.skeleton), 1);
  EXPECT_EQ(CrossingNumber(fixture.skeleton, 65, 47), 3);
  EXPECT_EQ(fixture.skeleton.at(65, 50), kValley);  // the old base is gone
  EXPECT_EQ(fixture.skeleton.at(62, 46), kValley);  // and a side
  for (PixelPosition end : {PixelPosition{20, 50}, PixelPosition{120, 50}, PixelPosition{65, 10}})
    EXPECT_EQ(fixture.skeleton.at(end.x, end.y), kRidge);
}

TEST(ForkShapeClass, WideForksAndOneOppositeBranch) {
  EngineContext settings;
  struct Case {
    int a, b, c, expected;
  } cases[] = {
      {0, 60, 120, 1},   // 120 with 60 and 60
      {0, 118, 178, 1},  // 118 with 62 and 60
      {0, 45, 120, 2},   // 120 with 45 and 75
      {0, 80, 200, 2},   // 120 with 80 and 40
      {0, 80, 160, 0},   // 80 three times: no branch opposite
      {0, 20, 120, 0},   // a close pair
      {0, 30, 120, 0},   // 30 is not strictly above the lower level
  };
  for (const Case& c : cases) EXPECT_EQ(ForkShapeClass(c.a, c.b, c.c, settings), c.expected) << c.b << "," << c.c;
}

}  // namespace
}  // namespace kvr::engine
