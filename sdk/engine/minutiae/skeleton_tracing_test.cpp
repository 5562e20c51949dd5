#include "sdk/engine/minutiae/skeleton_tracing.h"

#include <gtest/gtest.h>

#include <vector>

#include "sdk/engine/preprocessing/wide_lanes.h"

namespace kvr::engine {
namespace {

// Marks on every lane width against the definition, for line ends, forks
// and both, over whole rows and over stretches just long enough for a block
// of 32, one short of it and with tails; pixels outside the stretch keep
// what they held.
TEST(MarkCrossings, MarksRidgePixelsOfTheWantedCrossingNumbersOnly) {
  const int width = 83, height = 9;
  GreyImage skeleton(width, height, kValley), directions(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if ((x * 5 + y * 11 + x * y) % 7 < 2 || x == 40) skeleton.at(x, y) = kRidge;
      directions.at(x, y) = (x + y) % 13 == 0 ? kBackgroundBit : static_cast<uint8_t>(x % 120);
    }
  const int stretches[][2] = {{1, width - 2}, {5, 36}, {5, 35}, {2, 70}};
  for (Lanes lanes : {Lanes::kAvx512, Lanes::kAvx2, Lanes::kSse2})
    for (unsigned wanted : {kLineEnds, kForks, kLineEnds | kForks}) {
      int marked = 0;  // the fixture must hold some of each kind
      for (const auto& stretch : stretches)
        for (int y = 1; y + 1 < height; ++y) {
          LaneCeiling() = lanes;
          std::vector<uint8_t> marks(width + 8, 7);
          MarkCrossings(skeleton, directions, y, stretch[0], stretch[1], wanted, marks.data());
          for (int x = 0; x < width; ++x) {
            const bool inside = x >= stretch[0] && x <= stretch[1];
            const int expected = !inside ? 7
                                         : skeleton.at(x, y) == kRidge && !(directions.at(x, y) & kBackgroundBit) &&
                                               ((wanted >> CrossingNumber(skeleton, x, y)) & 1);
            ASSERT_EQ(marks[x], expected) << "lanes " << static_cast<int>(lanes) << " wanted " << wanted << " row " << y
                                          << " stretch " << stretch[0] << " at " << x;
            marked += inside && expected == 1;
          }
        }
      EXPECT_GT(marked, 0) << wanted;
    }
  LaneCeiling() = Lanes::kAvx512;
}

// The next mark across words and at the stretch's end.
TEST(NextMark, FindsTheFirstMarkFromWhereTheScanStands) {
  std::vector<uint8_t> marks(40, 0);
  marks[3] = marks[17] = marks[30] = 1;
  EXPECT_EQ(NextMark(marks.data(), 0, 31), 3);
  EXPECT_EQ(NextMark(marks.data(), 4, 31), 17);
  EXPECT_EQ(NextMark(marks.data(), 18, 29), 30);  // past the end: none
  EXPECT_EQ(NextMark(marks.data(), 18, 31), 30);
  EXPECT_EQ(NextMark(marks.data(), 31, 31), 32);
}

}  // namespace
}  // namespace kvr::engine
