// Directional means of whole rows, neighbouring pixels together (eight,
// sixteen or, with AVX-512, thirty-two at a time), each pixel along its own
// direction. Gives exactly DirectionalMean for every pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sdk/engine/preprocessing/grey_image.h"

namespace kvr::engine {

// The windows of directions one chunk (of sixteen pixels, or thirty-two with
// AVX-512) was smoothed over, kept so that later passes over the same
// directions need not choose them again. Valid while the chunk's lanes with a
// direction and a pass left are the same.
struct WindowPlan {
  static constexpr int kMostWindows = 4;  // chunks needing more choose afresh each pass
  static constexpr uint8_t kUnplanned = 0xFF;
  uint32_t lanes = 0;  // the directed lanes with a pass left when chosen
  uint8_t count = kUnplanned;
  uint8_t kinds = 0;  // chunks of sixteen: two bits per window
  uint8_t bases[kMostWindows] = {};
  uint8_t largestSteps[kMostWindows] = {};  // chunks of thirty-two: the largest step of each window's lanes
};

// Smooths rows of one image, loaded into a copy framed by zeros so that
// every bar can be read without bounds checks; the bars of every direction are
// kept as distances in that copy.
class DirectionalSmoother {
 public:
  DirectionalSmoother(int width, int height);

  // The image whose means SmoothRow gives, of the smoother's size.
  void Load(const GreyImage& image);

  // Row y of `target` (the loaded image's size; may be the image loaded):
  // where passes[x] >= pass the directional mean of the loaded image at (x, y)
  // along directions[x] & kDirectionBits, elsewhere the loaded pixel.
  // `directions` and `passes` (0..127) point at the row's first pixel; pass is
  // 1..127.
  void SmoothRow(int y, const uint8_t* directions, const uint8_t* passes, int pass, GreyImage& target) const {
    SmoothRow(y, directions, passes, pass, target, nullptr);
  }
  // The same, keeping each chunk's windows in `plans` (PlanCount() entries,
  // fresh for each set of directions) for later passes over the same
  // directions.
  void SmoothRow(int y, const uint8_t* directions, const uint8_t* passes, int pass, GreyImage& target,
                 WindowPlan* plans) const;
  // Plans for the chunks of the path the last Load chose.
  size_t PlanCount() const;

  // Every pixel: SmoothRow of each row with every pixel taking the pass.
  // `directions` holds the whole image's directions.
  void SmoothEveryPixel(const uint8_t* directions, GreyImage& target) const;

 private:
  static constexpr int kLeftMargin = 8;    // a bar's reach
  static constexpr int kRightMargin = 16;  // a bar's reach past a chunk of eight that starts at the last column
  static constexpr int kInsideRows = 13;   // a bar's height

  uint8_t* FramedRow(int y) { return &framed_[static_cast<size_t>(y + kFrameRows) * stride_ + kLeftMargin]; }
  const uint8_t* FramedRow(int y) const {
    return &framed_[static_cast<size_t>(y + kFrameRows) * stride_ + kLeftMargin];
  }
  // Whether loads go to the word path (AVX-512 on images at least a chunk of
  // thirty-two wide and more than a bar high).
  bool WordPath() const;
  // Chunks per row that keep plans: of thirty-two on the word path, else of
  // sixteen (none in rows narrower than sixteen).
  int PlannedChunksPerRow() const;
  // Divisors by direction of pixels of row y whose bars cross no left or
  // right border; null where the inside marks must give them.
  const int32_t* RowDivisors(int y) const;
  // Ones inside the image and zeros outside, as seen from row y.
  const uint8_t* InsideRow(int y) const;
  // Zeros in the frame rows and margins of a framed copy.
  template <typename Pixel>
  void ClearFrame(Pixel* framed) const;

  static constexpr int kFrameRows = 6;  // a bar's reach
  int width_;
  int height_;
  std::ptrdiff_t stride_;
  size_t framedSize_;
  std::unique_ptr<uint8_t[]> framed_;  // loads write every pixel; the frame and margins are cleared once
  std::vector<uint8_t> inside_;
  std::vector<int32_t> offsets_;  // per window of directions, its bar positions in the framed copy
  // With AVX-512, the rows a bar reaches from the row being smoothed, again
  // as words, converted from the framed copy as the rows go down, and the
  // bar positions of the wider windows; empty until a load needs them.
  // Framed row f is kept at slot f % kWordRows, and the rows of the first
  // slots again after the last, so that the rows of any bar lie one after the
  // other while each row is mostly converted once.
  static constexpr int kWordRows = 32;
  static constexpr int kRepeatedWordRows = 2 * kFrameRows;
  static_assert(kWordRows >= 2 * kFrameRows + 1, "a bar's rows must fit the ring");
  const uint16_t* WordRow(int y) const;
  std::unique_ptr<uint16_t[]> wordRing_;  // kWordRows + kRepeatedWordRows rows
  mutable int wordsBegin_ = 0;            // the framed rows held: wordsBegin_ .. wordsEnd_ - 1
  mutable int wordsEnd_ = 0;
  std::vector<int32_t> wideOffsets_;
  bool wordsLoaded_ = false;  // the last load is to be read as words
};

// Every pixel replaced by its directional mean along the direction bits of
// `directions` (bit 7 ignored).
GreyImage SmoothAlongDirections(const GreyImage& image, const GreyImage& directions);

}  // namespace kvr::engine
