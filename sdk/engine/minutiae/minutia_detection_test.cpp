/*
 * Tests minutia detection on small hand-drawn skeletons, mostly through DetectAndCompact, so only
 * the entries that detection itself left unmarked are checked. Each test draws ridges with
 * SkeletonFixture, runs detection with default EngineContext settings and checks position, kind,
 * direction, and the deviation and density bytes. Several tests also compare the skeleton with a
 * copy taken beforehand, because tracing clears pixels and must put them back. The last test feeds
 * BifurcationDirection three branch directions and checks how it picks the closest pair and when
 * it gives kNoValue.
 */
#include "sdk/engine/minutiae/minutia_detection.h"

#include <gtest/gtest.h>

#include "sdk/engine/minutiae/minutia_filters.h"
#include "sdk/engine/minutiae/skeleton_fixtures_for_test.h"
#include "sdk/engine/preprocessing/integer_geometry.h"

namespace kvr::engine {
namespace {

using testing::SkeletonFixture;

// Detection followed by the same compaction the filters use, so entries that detection marked with
// kNoValue drop out here too.
std::vector<Minutia> DetectAndCompact(SkeletonFixture& fixture, const EngineContext& settings) {
  std::vector<Minutia> minutiae = DetectMinutiae(fixture.skeleton, fixture.directions, fixture.density, settings);
  CompactMinutiae(minutiae);
  return minutiae;
}

TEST(DetectMinutiae, LongLineGivesTwoEndingsPointingIntoIt) {
  SkeletonFixture fixture(100, 60);
  fixture.HorizontalLine(30, 69, 30);  // 40 pixels
  EngineContext settings;
  // Copied before detection so the test can check afterwards that every pixel cleared by a trace
  // was restored.
  GreyImage before = fixture.skeleton;
  std::vector<Minutia> minutiae = DetectAndCompact(fixture, settings);
  ASSERT_EQ(minutiae.size(), 2u);
  EXPECT_EQ(minutiae[0].x, 30);
  EXPECT_EQ(minutiae[0].kind, kRidgeEnding);
  EXPECT_EQ(minutiae[0].direction, 0);
  EXPECT_EQ(minutiae[1].x, 69);
  // The two endings point into the line from opposite ends, so their directions come out 120
  // apart.
  EXPECT_EQ(minutiae[1].direction, 120);
  EXPECT_EQ(FoldedFullCircleDifference(minutiae[0].direction, minutiae[1].direction), 120);
  EXPECT_EQ(minutiae[0].deviation, 0);                // uniform directions around it
  EXPECT_EQ(minutiae[0].density, kNoValue);           // no density map
  EXPECT_EQ(fixture.skeleton.pixels, before.pixels);  // traces leave the skeleton as it was
}

// Detection finds both ends of the 15-pixel line, but compacting removes both, so detection must
// have marked each one with kNoValue.
TEST(DetectMinutiae, ShortLineCannotBeTracedFarEnough) {
  SkeletonFixture fixture(100, 60);
  fixture.HorizontalLine(30, 44, 30);  // 15 pixels
  EngineContext settings;
  std::vector<Minutia> all = DetectMinutiae(fixture.skeleton, fixture.directions, fixture.density, settings);
  EXPECT_EQ(all.size(), 2u);
  EXPECT_TRUE(DetectAndCompact(fixture, settings).empty());
}

// The stem runs along y = 40 up to x = 50, and two diagonals leave from (51, 39) and (51, 41). The
// one fork is expected next to x = 50 on the stem's row, with a direction within 2 steps of 0, the
// same direction as the left ending of a line.
TEST(DetectMinutiae, ForkPointsBetweenItsTwoCloseBranches) {
  SkeletonFixture fixture(100, 80);
  fixture.HorizontalLine(20, 50, 40);  // stem from the left
  for (int i = 1; i <= 25; ++i) {
    fixture.skeleton.at(50 + i, 40 - i) = kRidge;  // up and to the right
    fixture.skeleton.at(50 + i, 40 + i) = kRidge;  // down and to the right
  }
  EngineContext settings;
  GreyImage before = fixture.skeleton;
  std::vector<Minutia> minutiae = DetectAndCompact(fixture, settings);
  Minutia fork;
  int forks = 0;
  // The free ends of the stem and of both branches may also be reported, so only bifurcations are
  // counted.
  for (const Minutia& minutia : minutiae)
    if (minutia.kind == kBifurcation) {
      fork = minutia;
      ++forks;
    }
  ASSERT_EQ(forks, 1);
  EXPECT_NEAR(fork.x, 50, 1);
  EXPECT_EQ(fork.y, 40);
  EXPECT_LE(FoldedFullCircleDifference(fork.direction, 0), 2);
  EXPECT_EQ(fixture.skeleton.pixels, before.pixels);
}

TEST(DetectMinutiae, DensityAndDeviationBytesFollowTheirSwitches) {
  SkeletonFixture fixture(100, 60);
  fixture.HorizontalLine(30, 69, 30);
  fixture.density = GreyImage(100, 60, 77);
  // The 21 by 21 window around the ending at (30, 30) spans x 20 to 40. That puts 11 of the
  // changed cells (x 30 to 40) inside it, each 60 off the rest. In integer arithmetic 255 * 660 /
  // 26460 gives 6. The ending at x = 69 sees none of them.
  for (int x = 30; x < 45; ++x) fixture.directions.at(x, 35) = 60;  // some disagreement nearby
  EngineContext settings;
  std::vector<Minutia> minutiae = DetectAndCompact(fixture, settings);
  ASSERT_EQ(minutiae.size(), 2u);
  EXPECT_EQ(minutiae[0].density, 77);
  EXPECT_EQ(minutiae[0].deviation, 255 * (11 * 60) / (60 * 21 * 21));
  // With both switches off, the same minutiae carry kNoValue in both bytes.
  settings.computeDeviation = 0;
  settings.computeDensity = 0;
  minutiae = DetectAndCompact(fixture, settings);
  EXPECT_EQ(minutiae[0].density, kNoValue);
  EXPECT_EQ(minutiae[0].deviation, kNoValue);
}

TEST(BifurcationDirection, MeanOfTheClosestPairAndDegenerateForks) {
  struct Case {
    int a, b, c, expected;
  } cases[] = {
      {0, 40, 200, 20},           // pair (0, 1) wins the tie with (0, 2)
      {230, 10, 120, 0},          // the pair straddles direction 0
      {100, 110, 120, kNoValue},  // all within 60: no clear fork
      {50, 50, 170, kNoValue},    // two branches on top of each other
  };
  for (const Case& c : cases) {
    int directions[3] = {c.a, c.b, c.c};
    // The streamed numbers name the failing case.
    EXPECT_EQ(BifurcationDirection(directions), c.expected) << c.a << "," << c.b << "," << c.c;
  }
}

}  // namespace
}  // namespace kvr::engine
