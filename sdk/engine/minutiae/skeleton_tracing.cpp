#include "sdk/engine/minutiae/skeleton_tracing.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "sdk/engine/preprocessing/integer_geometry.h"

namespace kvr::engine {
namespace {

// Trace priority: the four edge neighbours first, then the corners.
constexpr int kPriority[8][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}, {1, -1}, {1, 1}, {-1, 1}, {-1, -1}};

bool Contains(const std::vector<PixelPosition>& positions, size_t from, PixelPosition position) {
  for (size_t i = from; i < positions.size(); ++i)
    if (positions[i] == position) return true;
  return false;
}

int StatusForCrossingNumber(int crossingNumber) {
  if (crossingNumber == 0) return 0;
  if (crossingNumber == 2) return 2;
  return -1;
}

// Crossing number of each neighbourhood (see CrossingNumber); a table, as
// the 32-bit build has no population count instruction.
constexpr std::array<uint8_t, 256> CrossingTable() {
  std::array<uint8_t, 256> table{};
  for (unsigned ridges = 0; ridges < 256; ++ridges) {
    const unsigned changes = ~ridges & ((ridges >> 1) | (ridges << 7)) & 0xFF;
    uint8_t count = 0;
    for (int bit = 0; bit < 8; ++bit) count += (changes >> bit) & 1;
    table[ridges] = count;
  }
  return table;
}
constexpr std::array<uint8_t, 256> kCrossings = CrossingTable();

}  // namespace

int CrossingNumber(const GreyImage& skeleton, int x, int y) {
  const uint8_t* here = &skeleton.pixels[static_cast<size_t>(y) * skeleton.width + x];
  const uint8_t* above = here - skeleton.width;
  const uint8_t* below = here + skeleton.width;
  // Bit i: neighbour i of the cyclic order N, NE, E, SE, S, SW, W, NW is
  // ridge. A change counts where bit i is clear and the next one round is set.
  const unsigned ridges = (above[0] == kRidge) | (above[1] == kRidge) << 1 | (here[1] == kRidge) << 2 |
                          (below[1] == kRidge) << 3 | (below[0] == kRidge) << 4 | (below[-1] == kRidge) << 5 |
                          (here[-1] == kRidge) << 6 | (above[-1] == kRidge) << 7;
  return kCrossings[ridges];
}

bool NextRidgeNeighbour(const GreyImage& skeleton, PixelPosition from, PixelPosition* next) {
  for (const auto& offset : kPriority) {
    int x = from.x + offset[0];
    int y = from.y + offset[1];
    if (skeleton.contains(x, y) && skeleton.at(x, y) == kRidge) {
      *next = {x, y};
      return true;
    }
  }
  return false;
}

void SetPixels(GreyImage& image, const std::vector<PixelPosition>& positions, uint8_t value) {
  for (const PixelPosition& position : positions) image.at(position.x, position.y) = value;
}

RidgeTrace TraceFromEnding(GreyImage& skeleton, PixelPosition ending, int maxSteps) {
  RidgeTrace trace;
  trace.last = ending;
  PixelPosition current = ending;
  while (trace.steps < maxSteps) {
    PixelPosition next;
    if (!NextRidgeNeighbour(skeleton, current, &next) || !InsideTraceMargin(skeleton, next.x, next.y)) break;
    skeleton.at(current.x, current.y) = kValley;
    trace.cleared.push_back(current);
    current = next;
    ++trace.steps;
    trace.last = current;
    if (CrossingNumber(skeleton, current.x, current.y) != 1) break;
  }
  return trace;
}

std::vector<Branch> TraceForkBranches(GreyImage& skeleton, PixelPosition fork, const BranchRules& rules) {
  std::vector<Branch> branches;
  const uint8_t forkValue = skeleton.at(fork.x, fork.y);
  skeleton.at(fork.x, fork.y) = kValley;
  while (branches.size() < 3) {
    PixelPosition start;
    if (!NextRidgeNeighbour(skeleton, fork, &start) || !InsideTraceMargin(skeleton, start.x, start.y)) break;
    Branch branch;
    PixelPosition current = fork;
    PixelPosition next = start;
    for (int step = 1; step <= rules.maxSteps; ++step) {
      if (step > 1) {
        // Keep the second step from slipping into a sibling branch that
        // leaves the fork beside this one.
        PixelPosition shielded[2];
        uint8_t saved[2] = {0, 0};
        int shieldCount = 0;
        if (step == 2 && rules.shieldSiblings) {
          if (start.x == fork.x) {
            shielded[0] = {fork.x - 1, fork.y};
            shielded[1] = {fork.x + 1, fork.y};
            shieldCount = 2;
          } else if (start.y == fork.y) {
            shielded[0] = {fork.x, fork.y - 1};
            shielded[1] = {fork.x, fork.y + 1};
            shieldCount = 2;
          }
          for (int i = 0; i < shieldCount; ++i) {
            saved[i] = skeleton.at(shielded[i].x, shielded[i].y);
            skeleton.at(shielded[i].x, shielded[i].y) = kValley;
          }
        }
        bool found = NextRidgeNeighbour(skeleton, current, &next);
        for (int i = shieldCount - 1; i >= 0; --i) skeleton.at(shielded[i].x, shielded[i].y) = saved[i];
        if (!found) {
          // A dead end: clear it too, so the next branch cannot start here again.
          skeleton.at(current.x, current.y) = kValley;
          branch.cleared.push_back(current);
          branch.status = 0;
          break;
        }
        if (!InsideTraceMargin(skeleton, next.x, next.y)) {
          branch.status = -1;
          break;
        }
        skeleton.at(current.x, current.y) = kValley;
        branch.cleared.push_back(current);
      }
      current = next;
      branch.positions.push_back(current);
      bool reachedEarlierBranch = false;
      for (const Branch& earlier : branches)
        reachedEarlierBranch = reachedEarlierBranch || Contains(earlier.positions, 2, current);
      if (reachedEarlierBranch) {
        branch.status = 2;
        break;
      }
      if (static_cast<int>(branch.positions.size()) >= rules.fullLengthPositions || step == rules.maxSteps) {
        branch.status = 1;
        break;
      }
      if (step >= rules.firstCheckedStep) {
        int crossingNumber = CrossingNumber(skeleton, current.x, current.y);
        if (crossingNumber != 1) {
          branch.status = StatusForCrossingNumber(crossingNumber);
          break;
        }
      }
    }
    branch.direction = DirectionBetween(fork.x, fork.y, branch.end().x, branch.end().y);
    branches.push_back(std::move(branch));
  }
  skeleton.at(fork.x, fork.y) = forkValue;
  return branches;
}

}  // namespace kvr::engine
