#include "sdk/engine/minutiae/thinning.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kvr::engine {
namespace {

constexpr uint8_t kDeletableIndices[] = {7,   14,  15,  28,  30,  31,  56,  60,  62,  63,  67,  88,
                                         97,  99,  112, 120, 124, 126, 131, 135, 143, 159, 191, 193,
                                         195, 208, 216, 224, 225, 227, 240, 248, 252, 254};

// Deletable neighbourhoods of each sub-pass, indexed by the first sub-pass's
// bit order (the second's index is that one turned by four neighbours).
std::array<std::array<bool, 256>, 2> DeletableTables() {
  std::array<std::array<bool, 256>, 2> tables{};
  for (uint8_t index : kDeletableIndices) {
    tables[0][index] = true;
    tables[1][((index << 4) | (index >> 4)) & 0xFF] = true;
  }
  return tables;
}

// Index of the ridge neighbours of x in the order N, NE, E, SE, S, SW, W, NW
// (bit 0 first), the rows as they were before the sub-pass.
inline int NeighbourIndex(const uint8_t* above, const uint8_t* here, const uint8_t* below, int x) {
  return (above[x] == kRidge) | (above[x + 1] == kRidge) << 1 | (here[x + 1] == kRidge) << 2 |
         (below[x + 1] == kRidge) << 3 | (below[x] == kRidge) << 4 | (below[x - 1] == kRidge) << 5 |
         (here[x - 1] == kRidge) << 6 | (above[x - 1] == kRidge) << 7;
}

// Neighbour indices of a whole row at once, and marks (1) on the ridge pixels
// that have a valley among their eight neighbours: a ridge pixel inside the
// ridge (index 255) is deletable in neither sub-pass, so only the marked ones
// need the table. No branch, so the loop vectorises.
void IndexRow(const uint8_t* __restrict above, const uint8_t* __restrict here, const uint8_t* __restrict below,
              int width, uint8_t* __restrict indices, uint8_t* __restrict candidates) {
  for (int x = 1; x + 1 < width; ++x) {
    const uint8_t index = static_cast<uint8_t>(NeighbourIndex(above, here, below, x));
    indices[x] = index;
    candidates[x] = (here[x] == kRidge) & (index != 0xFF);
  }
}

// Calls visit(x) for each marked x in [1, width - 1), eight marks at a time:
// runs without candidates cost one test per word.
template <typename Visit>
void ForEachCandidate(const uint8_t* candidates, int width, Visit&& visit) {
  int x = 1;
  for (; x + 8 <= width - 1; x += 8) {
    uint64_t word;
    std::memcpy(&word, candidates + x, sizeof word);
    // Marks are bytes of 1: on this little-endian target mark i is bit 8 i.
    while (word != 0) {
      visit(x + __builtin_ctzll(word) / 8);
      word &= word - 1;
    }
  }
  for (; x + 1 < width; ++x)
    if (candidates[x]) visit(x);
}

}  // namespace

void ThinRidges(GreyImage& skeleton, int maxIterations) {
  static const std::array<std::array<bool, 256>, 2> deletable = DeletableTables();
  const int width = skeleton.width;
  const int height = skeleton.height;
  if (width < 3 || height < 3) return;
  // Rows that a sub-pass found nothing to delete in are skipped until a
  // deletion happens in them again.
  std::vector<uint8_t> settled[2] = {std::vector<uint8_t>(height, 0), std::vector<uint8_t>(height, 0)};
  // A sub-pass decides on the image as it was before it: rows go top to
  // bottom, so only the row above (already changed) and the current row
  // (changed as it goes) need their earlier state kept.
  std::vector<uint8_t> kept[2] = {std::vector<uint8_t>(width), std::vector<uint8_t>(width)};
  std::vector<uint8_t> candidates(width, 0), indices(width, 0);
  for (int iteration = 0; iteration < maxIterations; ++iteration) {
    bool deletedAny = false;
    for (int subPass = 0; subPass < 2; ++subPass) {
      const std::array<bool, 256>& table = deletable[subPass];
      const uint8_t* above = &skeleton.pixels[0];
      int spare = 0;
      for (int y = 1; y + 1 < height; ++y) {
        uint8_t* row = &skeleton.pixels[static_cast<size_t>(y) * width];
        if (settled[subPass][y]) {
          above = row;  // unchanged by this sub-pass
          continue;
        }
        settled[subPass][y] = 1;
        uint8_t* here = kept[spare].data();
        spare ^= 1;
        std::memcpy(here, row, width);
        const uint8_t* below = row + width;
        bool deletedInRow = false;
        IndexRow(above, here, below, width, indices.data(), candidates.data());
        ForEachCandidate(candidates.data(), width, [&](int x) {
          if (table[indices[x]]) {
            row[x] = kValley;
            deletedInRow = true;
          }
        });
        above = here;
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
