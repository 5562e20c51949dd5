#include "sdk/engine/minutiae/thinning.h"

#include <array>
#include <vector>

namespace kvr::engine {
namespace {

constexpr uint8_t kDeletableIndices[] = {7,   14,  15,  28,  30,  31,  56,  60,  62,  63,  67,  88,
                                         97,  99,  112, 120, 124, 126, 131, 135, 143, 159, 191, 193,
                                         195, 208, 216, 224, 225, 227, 240, 248, 252, 254};

std::array<bool, 256> DeletableTable() {
  std::array<bool, 256> table{};
  for (uint8_t index : kDeletableIndices) table[index] = true;
  return table;
}

// Neighbours in the order N, NE, E, SE, S, SW, W, NW: bit i of the first
// sub-pass index; the second sub-pass starts the order at S.
constexpr int kNeighbours[8][2] = {{0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}};

}  // namespace

void ThinRidges(GreyImage& skeleton, int maxIterations) {
  static const std::array<bool, 256> deletable = DeletableTable();
  const int width = skeleton.width;
  const int height = skeleton.height;
  if (width < 3 || height < 3) return;
  // Rows that a sub-pass found nothing to delete in are skipped until a
  // deletion happens in them again.
  std::vector<uint8_t> settled[2] = {std::vector<uint8_t>(height, 0), std::vector<uint8_t>(height, 0)};
  GreyImage before;
  for (int iteration = 0; iteration < maxIterations; ++iteration) {
    bool deletedAny = false;
    for (int subPass = 0; subPass < 2; ++subPass) {
      before = skeleton;
      const int rotation = subPass == 0 ? 0 : 4;
      for (int y = 1; y + 1 < height; ++y) {
        if (settled[subPass][y]) continue;
        settled[subPass][y] = 1;
        bool deletedInRow = false;
        for (int x = 1; x + 1 < width; ++x) {
          if (before.at(x, y) != kRidge) continue;
          int index = 0;
          for (int bit = 0; bit < 8; ++bit) {
            const int* offset = kNeighbours[(bit + rotation) % 8];
            if (before.at(x + offset[0], y + offset[1]) == kRidge) index |= 1 << bit;
          }
          if (deletable[index]) {
            skeleton.at(x, y) = kValley;
            deletedInRow = true;
          }
        }
        if (deletedInRow) {
          settled[0][y] = 0;
          settled[1][y] = 0;
          deletedAny = true;
        }
      }
    }
    if (!deletedAny) break;
  }
}

}  // namespace kvr::engine
