// Stitching a recorded sweep into one grey image. Pure computation over
// decoded frames, so it can be tested and measured without a device.
//
// Input: decoded frames back to back (frame f occupies lines
// f * linesPerFrame onward, 192 pixels per line, 255 white). Output: a
// 280 x 320 image (row-major, 280 bytes per row, white where nothing was
// placed), the number of rows written, and the totals that chose the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvr::device {

constexpr int kLinePixels = 192;
constexpr int kImageWidth = 280;
constexpr int kImageHeight = 320;
constexpr size_t kImageBytes = size_t(kImageWidth) * kImageHeight;

struct SweepFrames {
  const uint8_t* lines = nullptr;
  int frameCount = 0;
  int linesPerFrame = 16;  // 16 (model 720) or 8 (model 721)
  int stripLines = 16;     // the last lines of a frame that are compared: 16 or 4
};

// The frame shape of a sensor model: 720 has 16-line frames compared whole,
// 721 has 8-line frames of which the last 4 are compared.
SweepFrames SweepFramesOf(const std::vector<uint8_t>& decoded, int sensorModel);

struct StitchRun {
  std::vector<uint8_t> image;  // kImageBytes
  int rows = 0;
  long long driftTotal = 0;
  long long differenceTotal = 0;
};

// One run over the frames. `forward`: new rows appear at the strip's last
// line; otherwise at its first line (and the image is mirrored at the end).
// A frame brings new rows only when its vertical shift exceeds
// `speedThreshold`.
StitchRun StitchOneWay(const SweepFrames& frames, bool forward, int speedThreshold);

struct StitchedSweep {
  std::vector<uint8_t> image;  // the chosen run's image, kImageBytes
  int rows = 0;
  bool forwardChosen = true;
  StitchRun forward, backward;
  // Mean column (0..191) of the dark pixels of the compared strips; 96 when
  // none was dark.
  int fingerCentre = 96;
};

// The choice between the runs: the smaller drift total wins, except that the
// backward run needs to be smaller by 10; on a closer call the forward run
// wins only with the smaller difference total.
bool ChooseForward(const StitchRun& forward, const StitchRun& backward);

// Both runs and the choice between them.
StitchedSweep StitchSweep(const SweepFrames& frames, int speedThreshold);

// Rows the larger of the two runs would write with no speed threshold: the
// motion test of the exposure step.
int EstimateMotionRows(const SweepFrames& frames);

}  // namespace kvr::device
