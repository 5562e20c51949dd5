#include "sweep_stitching.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kvr::device {
namespace {

// A finger's rows as the sensor would see them: 200 pixels wide so that a
// drifting 192-pixel window stays inside, textured so that every row and
// every shift of it is told apart.
constexpr int kSourceWidth = 200;

uint8_t SourcePixel(int row, int x) {
  uint32_t h = uint32_t(row) * 2654435761u ^ uint32_t(x) * 40503u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return uint8_t(h % 200 + 20);
}

// Frames of 4 lines that each take 4 consecutive source rows starting at
// firstRow(f), seen through a window starting at column windowAt(f).
template <typename FirstRow, typename WindowAt>
std::vector<uint8_t> Frames(int count, FirstRow firstRow, WindowAt windowAt) {
  std::vector<uint8_t> lines;
  for (int f = 0; f < count; ++f)
    for (int l = 0; l < 4; ++l)
      for (int x = 0; x < kLinePixels; ++x) lines.push_back(SourcePixel(firstRow(f) + l, windowAt(f) + x));
  return lines;
}

SweepFrames FourLineFrames(const std::vector<uint8_t>& lines) {
  return SweepFrames{lines.data(), int(lines.size() / (4 * kLinePixels)), 4, 4};
}

// The image we expect: each entry places one source row seen through a
// window, at a left edge; everything else white.
struct PlacedRow {
  int sourceRow, window, left;
};
std::vector<uint8_t> ImageOf(const std::vector<PlacedRow>& rows, bool mirrored) {
  std::vector<uint8_t> image(kImageBytes, 255);
  for (size_t r = 0; r < rows.size(); ++r)
    for (int x = 0; x < kLinePixels; ++x)
      image[r * kImageWidth + rows[r].left + x] = SourcePixel(rows[r].sourceRow, rows[r].window + x);
  if (mirrored)
    for (int y = 0; y < kImageHeight; ++y) std::reverse(image.begin() + y * kImageWidth, image.begin() + (y + 1) * kImageWidth);
  return image;
}

// A finger moving one line per frame toward the strip's last line, no drift:
// frames 2, 4 and 6 bring two rows each, and the rows of the last one stay
// pending, so the forward run writes rows 4..7 in the middle columns.
TEST(SweepStitching, ForwardSweepPlacesTheRowsEachFrameBrought) {
  const auto lines = Frames(8, [](int f) { return f; }, [](int) { return 4; });
  const StitchedSweep s = StitchSweep(FourLineFrames(lines), 1);
  EXPECT_EQ(s.forward.rows, 4);
  EXPECT_EQ(s.forward.driftTotal, 0);
  EXPECT_EQ(s.forward.differenceTotal, 0);
  EXPECT_EQ(s.forward.image, ImageOf({{4, 4, 44}, {5, 4, 44}, {6, 4, 44}, {7, 4, 44}}, false));
  EXPECT_TRUE(s.forwardChosen);
  EXPECT_EQ(s.rows, 4);
  EXPECT_EQ(s.image, s.forward.image);
}

// A finger moving one line per frame toward the strip's first line while
// drifting one column per frame: each placement moves two columns further
// and the backward image is mirrored at the end.
TEST(SweepStitching, BackwardSweepFollowsTheDriftAndIsMirrored) {
  const auto lines = Frames(8, [](int f) { return 20 - f; }, [](int f) { return f; });
  const StitchedSweep s = StitchSweep(FourLineFrames(lines), 1);
  EXPECT_EQ(s.backward.rows, 4);
  EXPECT_EQ(s.backward.driftTotal, 3 * 2);  // three comparisons that found new rows, shift 4 each
  EXPECT_EQ(s.backward.differenceTotal, 0);
  // Rows from frame 2 (window 2) at 44 + 2, then from frame 4 (window 4) at 44 + 4.
  EXPECT_EQ(s.backward.image, ImageOf({{19, 2, 46}, {18, 2, 46}, {17, 4, 48}, {16, 4, 48}}, true));
  EXPECT_FALSE(s.forwardChosen);
  EXPECT_EQ(s.rows, 4);
  EXPECT_EQ(s.image, s.backward.image);
}

// The reference frame stays until a frame has moved past the threshold, so
// slow motion adds up; a finger that does not move writes nothing.
TEST(SweepStitching, StillFingerWritesNothing) {
  const auto slow = Frames(10, [](int f) { return f / 2; }, [](int) { return 4; });
  EXPECT_EQ(StitchSweep(FourLineFrames(slow), 1).forward.rows, 2);
  const auto still = Frames(10, [](int) { return 0; }, [](int) { return 4; });
  EXPECT_EQ(StitchSweep(FourLineFrames(still), 1).rows, 0);
  EXPECT_EQ(EstimateMotionRows(FourLineFrames(still)), 0);
  EXPECT_GT(EstimateMotionRows(FourLineFrames(slow)), 0);
}

// Placement clamps to the image: rows drifting right past column 280 are
// cut there, from the line's first pixel on.
TEST(SweepStitching, RowsDriftingPastTheEdgeAreClamped) {
  // The window moves 3 columns per frame: shift 0 per two frames, offset +6.
  const auto lines = Frames(40, [](int f) { return f; }, [](int f) { return 3 * f; });
  const StitchRun run = StitchOneWay(FourLineFrames(lines), true, 1);
  ASSERT_EQ(run.rows, 36);
  const uint8_t* last = &run.image[size_t(run.rows - 1) * kImageWidth];
  // Two rows per placement, each placement 6 columns further right; the last
  // rows are source rows 38 and 39 seen through frame 36's window.
  const int left = 44 + 6 * (run.rows / 2);
  ASSERT_GT(left + kLinePixels, kImageWidth);
  EXPECT_EQ(last[left - 1], 255);
  EXPECT_EQ(last[kImageWidth - 1], SourcePixel(39, 3 * 36 + kImageWidth - 1 - left));
}

TEST(SweepStitching, ChoiceRule) {
  struct Case {
    long long forwardDrift, forwardDifference, backwardDrift, backwardDifference;
    bool forward;
  } cases[] = {
      {5, 900, 6, 100, true},     // smaller drift wins whatever the differences
      {16, 100, 6, 900, false},   // backward smaller by 10
      {15, 100, 6, 900, true},    // backward smaller by 9: differences decide
      {15, 900, 6, 100, false},
      {6, 100, 6, 100, false},    // a full tie goes backward
  };
  for (const Case& c : cases) {
    StitchRun f, b;
    f.driftTotal = c.forwardDrift;
    f.differenceTotal = c.forwardDifference;
    b.driftTotal = c.backwardDrift;
    b.differenceTotal = c.backwardDifference;
    EXPECT_EQ(ChooseForward(f, b), c.forward) << c.forwardDrift << " " << c.backwardDrift;
  }
}

// The run stops before it would write past row 320.
TEST(SweepStitching, StopsAtTheImageHeight) {
  const auto lines = Frames(400, [](int f) { return 2 * f; }, [](int) { return 4; });
  SweepFrames frames = FourLineFrames(lines);
  const StitchRun run = StitchOneWay(frames, true, 1);
  EXPECT_LE(run.rows, kImageHeight);
  EXPECT_GT(run.rows, kImageHeight - 4);
}

TEST(SweepStitching, ModelShapes) {
  std::vector<uint8_t> decoded(3 * 16 * kLinePixels);
  const SweepFrames a = SweepFramesOf(decoded, 720);
  EXPECT_EQ(a.frameCount, 3);
  EXPECT_EQ(a.stripLines, 16);
  const SweepFrames b = SweepFramesOf(decoded, 721);
  EXPECT_EQ(b.frameCount, 6);
  EXPECT_EQ(b.linesPerFrame, 8);
  EXPECT_EQ(b.stripLines, 4);
}

}  // namespace
}  // namespace kvr::device
