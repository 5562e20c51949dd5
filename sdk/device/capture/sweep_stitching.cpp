/*
 * Stitches a recorded sweep by matching each frame's strip against the last frame that moved far
 * enough, then copying the rows that frame brought into a 280 x 320 image. Run does one pass in
 * one direction. StitchSweep runs both directions, counts dark-pixel columns on the forward pass
 * only, and keeps the image that ChooseForward picks. Rows found new in a frame stay pending and
 * are written only when a later frame also moves past the threshold, so the last pending rows are
 * never written.
 */
#include "sweep_stitching.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace kvr::device {
namespace {

// The search compares 180 pixels of a line at 13 horizontal shifts; the
// reference line is taken from its middle (pixels 6..185).
constexpr int kCompared = 180;
constexpr int kShifts = kLinePixels - kCompared;  // 12: shifts 0..12
constexpr int kCentreShift = 6;
constexpr int kDarkPixel = 129;
constexpr int kSideMargin = (kImageWidth - kLinePixels) / 2;  // 44

struct DarkPixels {
  long long count = 0;
  long long positionSum = 0;
};

const uint8_t* StripOf(const SweepFrames& frames, int frame) {
  const int first = frame * frames.linesPerFrame + frames.linesPerFrame - frames.stripLines;
  return frames.lines + size_t(first) * kLinePixels;
}

// Line `l` of a strip counted from the edge where new rows appear.
const uint8_t* EdgeLine(const uint8_t* strip, int stripLines, bool forward, int l) {
  return strip + size_t(forward ? stripLines - 1 - l : l) * kLinePixels;
}

StitchRun Run(const SweepFrames& frames, bool forward, int speedThreshold, DarkPixels* dark) {
  StitchRun run;
  run.image.assign(kImageBytes, 255);
  const int n = frames.stripLines;
  if (frames.frameCount < 1 || n < 1) return run;
  const uint8_t* reference = StripOf(frames, 0);
  int pending = 0;
  int previousShift = 0;
  int offset = 0;
  // Frame 0 is the first reference and the search starts at frame 2, so frame 1 is never compared.
  for (int f = 2; f < frames.frameCount; ++f) {
    const uint8_t* current = StripOf(frames, f);
    const uint8_t* edge = EdgeLine(reference, n, forward, 0) + kCentreShift;
    long long best = std::numeric_limits<long long>::max();
    int bestK = 0, bestL = 0;
    // Finds the line l, counted from the new-row edge, and the shift k whose 180 pixels differ
    // least from the reference's edge line; ties keep the earliest k, then the earliest l. l is
    // how many lines the finger moved: an edge line that reappears 2 lines in gives bestL 2, and k
    // 6 means no sideways drift.
    for (int k = 0; k <= kShifts; ++k) {
      for (int l = 0; l < n; ++l) {
        const uint8_t* line = EdgeLine(current, n, forward, l) + k;
        long long sum = 0;
        for (int x = 0; x < kCompared; ++x) sum += std::abs(int(edge[x]) - int(line[x]));
        if (sum < best) {
          best = sum;
          bestK = k;
          bestL = l;
        }
      }
    }
    if (dark) {
      for (int i = 0; i < n * kLinePixels; ++i) {
        if (current[i] < kDarkPixel) {
          ++dark->count;
          dark->positionSum += i % kLinePixels;
        }
      }
    }
    // With too little motion the reference stays, so slow movement adds up over later frames.
    if (bestL <= speedThreshold) continue;

    run.driftTotal += std::abs(kCentreShift - bestK);
    run.differenceTotal += best;
    // The offset uses the shift measured when the pending rows were found; bestK 4 makes
    // previousShift 2, which moves the next placement 2 columns right.
    offset += previousShift;
    // Stops before writing past row 320; rows already written stay.
    if (run.rows + pending > kImageHeight) break;
    const int left = std::clamp(offset + kSideMargin, 0, kImageWidth);
    const int right = std::clamp(offset + kSideMargin + kLinePixels, 0, kImageWidth);
    for (int r = 0; r < pending; ++r) {
      // Forward takes the reference's last pending lines in order; backward takes its first
      // pending lines reversed, and the whole image is mirrored below.
      const uint8_t* source = reference + size_t(forward ? n - pending + r : pending - 1 - r) * kLinePixels;
      std::copy(source, source + (right - left), run.image.begin() + size_t(run.rows + r) * kImageWidth + left);
    }
    run.rows += pending;
    pending = bestL;
    previousShift = kCentreShift - bestK;
    reference = current;
  }
  if (!forward) {
    for (int y = 0; y < kImageHeight; ++y) {
      auto row = run.image.begin() + size_t(y) * kImageWidth;
      std::reverse(row, row + kImageWidth);
    }
  }
  return run;
}

}  // namespace

SweepFrames SweepFramesOf(const std::vector<uint8_t>& decoded, int sensorModel) {
  SweepFrames frames;
  frames.lines = decoded.data();
  frames.linesPerFrame = sensorModel == 721 ? 8 : 16;
  frames.stripLines = sensorModel == 721 ? 4 : 16;
  // Whole frames only, so the bytes of a trailing partial frame are ignored. Any model other than
  // 721 gets 16-line frames compared whole.
  frames.frameCount = int(decoded.size() / (size_t(frames.linesPerFrame) * kLinePixels));
  return frames;
}

StitchRun StitchOneWay(const SweepFrames& frames, bool forward, int speedThreshold) {
  return Run(frames, forward, speedThreshold, nullptr);
}

bool ChooseForward(const StitchRun& f, const StitchRun& b) {
  if (f.driftTotal < b.driftTotal) return true;
  // A full tie goes backward. Drifts 15 and 6 differ by 9, so the differences decide.
  if (b.driftTotal + 10 <= f.driftTotal) return false;
  return f.differenceTotal < b.differenceTotal;
}

StitchedSweep StitchSweep(const SweepFrames& frames, int speedThreshold) {
  StitchedSweep result;
  DarkPixels dark;
  result.forward = Run(frames, true, speedThreshold, &dark);
  result.backward = Run(frames, false, speedThreshold, nullptr);
  // Integer mean column; fingerCentre keeps its default when no pixel was dark.
  if (dark.count > 0) result.fingerCentre = int(dark.positionSum / dark.count);

  result.forwardChosen = ChooseForward(result.forward, result.backward);
  const StitchRun& chosen = result.forwardChosen ? result.forward : result.backward;
  result.image = chosen.image;
  result.rows = chosen.rows;
  return result;
}

int EstimateMotionRows(const SweepFrames& frames) {
  // Threshold 0 lets any frame that moved by at least one line write rows.
  return std::max(StitchOneWay(frames, true, 0).rows, StitchOneWay(frames, false, 0).rows);
}

}  // namespace kvr::device
