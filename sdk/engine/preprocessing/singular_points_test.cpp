/*
 * Tests singular point detection on synthetic flows. SingularFlow gives the ridge direction of an
 * ideal loop or delta, and FieldAround and PixelFlowAround lay it out as a block field or a pixel
 * direction image. The tests check the Poincare index on hand-made rings, candidate finding near
 * edges and holes, and refinement to a position, kind and direction.
 */
#include "sdk/engine/preprocessing/singular_points.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sdk/engine/preprocessing/integer_geometry.h"

namespace kvr::engine {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Ridge direction half the polar angle around (cx, cy) (a loop core), or minus
// half of it (a delta).
int SingularFlow(double dx, double dy, int sign) {
  double degrees = std::atan2(dy, dx) * 180.0 / kPi;
  int v = static_cast<int>(std::lround(sign * degrees / 2.0 / 1.5));
  return ((v % 120) + 120) % 120;
}

// Every block has quality 255. A centre at a half-block position such as 4.5 leaves no block
// exactly on the singularity.
BlockField FieldAround(int width, int height, double cx, double cy, int sign) {
  BlockField field;
  field.width = width;
  field.height = height;
  field.direction.resize(static_cast<size_t>(width) * height);
  field.quality.assign(field.direction.size(), 255);
  for (int by = 0; by < height; ++by)
    for (int bx = 0; bx < width; ++bx)
      field.direction[static_cast<size_t>(by) * width + bx] =
          static_cast<uint8_t>(SingularFlow(bx - cx, by - cy, sign));
  return field;
}

// The whorl ring 0,30,60,90 repeated turns 30 per step, so it totals 240, two half turns. The
// delta ring steps -15 eight times, giving -1. In the ambiguous ring, both readings of 0 are 60
// away from 60.
TEST(PoincareIndex, LoopWhorlDeltaAndAmbiguousRings) {
  int loop[8], whorl[8], delta[8];
  for (int i = 0; i < 8; ++i) {
    loop[i] = i * 15;
    whorl[i] = (i * 30) % 120;
    delta[i] = (120 - i * 15) % 120;
  }
  EXPECT_EQ(PoincareIndex(loop, 8), 1);
  EXPECT_EQ(PoincareIndex(whorl, 8), 2);
  EXPECT_EQ(PoincareIndex(delta, 8), -1);
  int ambiguous[4] = {0, 60, 0, 60};
  EXPECT_EQ(PoincareIndex(ambiguous, 4), 0);
  int uniform[8] = {10, 10, 10, 10, 10, 10, 10, 10};
  EXPECT_EQ(PoincareIndex(uniform, 8), 0);
}

TEST(FindSingularCandidates, LoopAndDeltaInsideTheField) {
  for (int sign : {1, -1}) {
    std::vector<SingularCandidate> candidates = FindSingularCandidates(FieldAround(10, 10, 4.5, 4.5, sign));
    ASSERT_FALSE(candidates.empty()) << sign;
    for (const SingularCandidate& candidate : candidates) {
      EXPECT_EQ(candidate.kind, sign == 1 ? 1 : 3);
      EXPECT_NEAR(candidate.blockX, 4.5, 1.0);
      EXPECT_NEAR(candidate.blockY, 4.5, 1.0);
    }
  }
}

TEST(FindSingularCandidates, NoneWithinOneBlockOfTheFieldEdge) {
  EXPECT_TRUE(FindSingularCandidates(FieldAround(10, 10, 1.0, 4.5, 1)).empty());
  EXPECT_TRUE(FindSingularCandidates(FieldAround(10, 10, 4.5, 8.5, 1)).empty());
  BlockField field = FieldAround(10, 10, 4.5, 4.5, 1);
  // Once this block has no direction, ReadRing rejects every block whose inner or outer ring
  // includes it.
  field.direction[3 * 10 + 6] = kBlockWithoutDirection;  // a hole in the rings
  // Every block whose rings reach the hole is out.
  for (const SingularCandidate& candidate : FindSingularCandidates(field)) {
    int dx = std::abs(candidate.blockX - 6), dy = std::abs(candidate.blockY - 3);
    // The 5 by 5 square around a candidate, minus its corners, covers both rings and the centre.
    EXPECT_FALSE(dx <= 2 && dy <= 2 && !(dx == 2 && dy == 2)) << candidate.blockX << "," << candidate.blockY;
  }
}

GreyImage PixelFlowAround(int size, double cx, double cy) {
  GreyImage directions(size, size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) directions.at(x, y) = static_cast<uint8_t>(SingularFlow(x - cx, y - cy, 1));
  return directions;
}

TEST(RefineSingularPoints, PlacesALoopAtItsCentrePointingAlongTheOpenSide) {
  GreyImage directions = PixelFlowAround(160, 70.0, 72.0);
  EngineContext settings;
  std::vector<SingularPoint> points = RefineSingularPoints({{4, 4, 1}, {4, 5, 1}}, directions, settings);
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].kind, 1);
  EXPECT_NEAR(points[0].x, 70, 2);
  EXPECT_NEAR(points[0].y, 72, 2);
  // In this loop flow, a ray at polar angle θ crosses ridges of direction θ/2. Only the ray at
  // angle 0 runs along them, so the direction found is near 0.
  EXPECT_LE(FoldedFullCircleDifference(points[0].direction, 0), 4);
}

TEST(RefineSingularPoints, TouchingCandidatesOfDifferentKindsGiveNothing) {
  GreyImage directions = PixelFlowAround(160, 70.0, 72.0);
  EngineContext settings;
  // Blocks (4,4) and (5,5) touch diagonally, which forms one group of mixed kinds.
  EXPECT_TRUE(RefineSingularPoints({{4, 4, 1}, {5, 5, 3}}, directions, settings).empty());
  // Far apart they are two groups of one kind each.
  EXPECT_EQ(RefineSingularPoints({{2, 2, 1}, {7, 7, 3}}, directions, settings).size(), 2u);
}

}  // namespace
}  // namespace kvr::engine
