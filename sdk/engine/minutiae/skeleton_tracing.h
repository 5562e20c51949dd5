// Walking along one-pixel-wide ridges of the skeleton (0 ridge, 255
// background): crossing numbers, the trace step and the branch record used
// around forks. A trace clears the pixels it leaves so it never turns back;
// callers put them back when they are done.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/engine/preprocessing/grey_image.h"

namespace kvr::engine {

struct PixelPosition {
  int x = 0;
  int y = 0;
  bool operator==(const PixelPosition& other) const { return x == other.x && y == other.y; }
  bool operator!=(const PixelPosition& other) const { return !(*this == other); }
};

// Whether any of the eight pixels from p on is ridge: lets scans over the
// skeleton, mostly background, pass eight pixels with one test.
inline bool HasRidgeAmongEight(const uint8_t* p) {
  static_assert(kRidge == 0, "the zero-byte test finds ridge pixels");
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return ((word - 0x0101010101010101ULL) & ~word & 0x8080808080808080ULL) != 0;
}

// Background-to-ridge changes around the 8 neighbours: 1 at a line end, 2 on
// a line, 3 at a fork. The pixel must not lie on the image border.
int CrossingNumber(const GreyImage& skeleton, int x, int y);

// Crossing-number sets for MarkCrossings: bit n stands for crossing number n.
constexpr unsigned kLineEnds = 1u << 1;
constexpr unsigned kForks = 1u << 3;

// Sets marks[x] to 1 for the x in [first, last] of row y whose pixel is
// ridge, not background in `directions` and of a crossing number in `wanted`,
// and to 0 for the others of that stretch, so that scans for line ends or
// forks visit only those (a whole row at once in wide lanes). The row and the
// stretch keep off the image border.
void MarkCrossings(const GreyImage& skeleton, const GreyImage& directions, int y, int first, int last, unsigned wanted,
                   uint8_t* marks);

// The first marked x in [from, last], or last + 1; eight marks per test. The
// marks must be followed by eight bytes that are 0 or belong to them.
inline int NextMark(const uint8_t* marks, int from, int last) {
  for (int x = from; x <= last; x += 8) {
    uint64_t word;
    std::memcpy(&word, marks + x, sizeof word);
    // Marks are bytes of 1: on this little-endian target byte i is bit 8 i.
    if (word != 0) return std::min(x + __builtin_ctzll(word) / 8, last + 1);
  }
  return last + 1;
}

// True when (x, y) keeps at least one pixel to every image edge.
inline bool InsideTraceMargin(const GreyImage& image, int x, int y) {
  return x >= 1 && y >= 1 && x + 1 < image.width && y + 1 < image.height;
}

// The first ridge neighbour in the order N, E, S, W, NE, SE, SW, NW.
bool NextRidgeNeighbour(const GreyImage& skeleton, PixelPosition from, PixelPosition* next);

void SetPixels(GreyImage& image, const std::vector<PixelPosition>& positions, uint8_t value);

// A ridge followed from a line end while it stays a plain line.
struct RidgeTrace {
  PixelPosition last;
  int steps = 0;
  std::vector<PixelPosition> cleared;  // pixels left behind, now background
};
RidgeTrace TraceFromEnding(GreyImage& skeleton, PixelPosition ending, int maxSteps);

// A branch followed from a fork.
struct Branch {
  std::vector<PixelPosition> positions;  // pixels reached, in order
  std::vector<PixelPosition> cleared;    // pixels left behind, now background
  int status = -1;    // 0 ridge ended, 1 traced to full length, 2 another fork ahead, -1 anything else
  int direction = 0;  // from the fork to the last position

  const PixelPosition& end() const { return positions.back(); }
};

struct BranchRules {
  int maxSteps = 30;
  int firstCheckedStep = 2;           // crossing numbers are ignored before this step
  bool shieldSiblings = false;        // hide the fork's side neighbours during the second step
  int fullLengthPositions = 1 << 30;  // recording this many positions ends the branch with status 1
};

// Traces up to three branches from `fork`, one after the other; the fork is
// restored afterwards, the branch pixels stay cleared. Tracing stops early when
// a branch cannot start.
std::vector<Branch> TraceForkBranches(GreyImage& skeleton, PixelPosition fork, const BranchRules& rules);

}  // namespace kvr::engine
