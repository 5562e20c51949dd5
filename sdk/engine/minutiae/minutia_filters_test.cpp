/*
 * Tests each filter on a few hand-placed minutiae, always compacting afterwards, so that the
 * default EngineContext thresholds for distance, crowding, opposite direction and border are
 * pinned down by cases just inside and just outside them.
 */
#include "sdk/engine/minutiae/minutia_filters.h"

#include <gtest/gtest.h>

namespace kvr::engine {
namespace {

// Only position, kind and direction are set. The cast means every direction passed in must fit in
// a byte.
Minutia At(int x, int y, int kind, int direction) {
  Minutia minutia;
  minutia.x = x;
  minutia.y = y;
  minutia.kind = kind;
  minutia.direction = static_cast<uint8_t>(direction);
  return minutia;
}

// Each case places a minutia at (50, 50) with direction 0 and a second one gap pixels to the
// right. The case is removed exactly when both vanish, and the names give the odd distance that
// even gaps count as.
TEST(RemoveFacingPairs, CloseOppositePairsGoFartherOnesStay) {
  struct Case {
    const char* name;
    int kind, gap, secondDirection;
    bool removed;
  } cases[] = {
      {"endings 1 apart", kRidgeEnding, 1, 120, true},
      {"endings 2 apart count as distance 3", kRidgeEnding, 2, 120, false},
      {"forks 5 apart", kBifurcation, 5, 120, true},
      {"forks 6 apart count as distance 7", kBifurcation, 6, 120, false},
      {"endings 1 apart, not opposite", kRidgeEnding, 1, 60, false},
      {"within the opposite tolerance", kRidgeEnding, 1, 138, true},
      {"just outside it", kRidgeEnding, 1, 139, false},
  };
  EngineContext settings;
  for (const Case& c : cases) {
    std::vector<Minutia> minutiae = {At(50, 50, c.kind, 0), At(50 + c.gap, 50, c.kind, c.secondDirection)};
    RemoveFacingPairs(minutiae, settings);
    CompactMinutiae(minutiae);
    EXPECT_EQ(minutiae.empty(), c.removed) << c.name;
  }
}

TEST(RemoveCrowdedMinutiae, SevenInACrowdAllGoSixStay) {
  EngineContext settings;
  std::vector<Minutia> crowd;
  // The seven points step 2 in x and alternate between y 100 and 104. The test relies on all of
  // them lying within crowding distance of each other, so each has six neighbours. The first six
  // alone give each one five.
  for (int i = 0; i < 7; ++i) crowd.push_back(At(100 + 2 * i, 100 + (i % 2) * 4, kRidgeEnding, 30 * i));
  std::vector<Minutia> six(crowd.begin(), crowd.begin() + 6);
  crowd.push_back(At(200, 200, kRidgeEnding, 10));  // a loner far away survives
  RemoveCrowdedMinutiae(crowd, settings);
  CompactMinutiae(crowd);
  ASSERT_EQ(crowd.size(), 1u);
  EXPECT_EQ(crowd[0].x, 200);
  RemoveCrowdedMinutiae(six, settings);
  CompactMinutiae(six);
  EXPECT_EQ(six.size(), 6u);
}

TEST(RemoveBorderMinutiae, NearTheImageEdgeOrBackgroundIsRemoved) {
  EngineContext settings;
  GreyImage directions(100, 80, 0);
  // The single background cell at (60, 45) lies within the border square of the minutia at (52,
  // 40), 8 and 5 pixels away, so that minutia is removed.
  directions.at(60, 45) |= kBackgroundBit;
  std::vector<Minutia> minutiae = {At(9, 40, kRidgeEnding, 0),  At(10, 40, kRidgeEnding, 0),
                                   At(89, 40, kRidgeEnding, 0), At(90, 40, kRidgeEnding, 0),
                                   At(50, 69, kRidgeEnding, 0), At(50, 70, kRidgeEnding, 0),
                                   At(52, 40, kRidgeEnding, 0)};
  RemoveBorderMinutiae(minutiae, directions, settings);
  CompactMinutiae(minutiae);
  // Only x = 10, x = 89 and y = 69 keep the full square inside the 100 by 80 image. The minutiae
  // at 9, 90 and 70 are one pixel too close to an edge.
  ASSERT_EQ(minutiae.size(), 3u);
  EXPECT_EQ(minutiae[0].x, 10);
  EXPECT_EQ(minutiae[1].x, 89);
  EXPECT_EQ(minutiae[2].y, 69);
}

}  // namespace
}  // namespace kvr::engine
