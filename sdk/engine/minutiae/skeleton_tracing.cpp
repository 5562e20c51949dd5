/*
 * Walks the one-pixel skeleton. CrossingNumber classifies a pixel from a 256-entry table of
 * neighbour patterns. MarkCrossings flags the line ends or forks of a row stretch, with an AVX2
 * path for stretches of 32 or more. TraceFromEnding and TraceForkBranches set each pixel they
 * leave to valley, so NextRidgeNeighbour never steps back, and they list those pixels in `cleared`
 * for callers to restore with SetPixels. Only the fork pixel itself is restored by the tracer.
 */
#include "sdk/engine/minutiae/skeleton_tracing.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "sdk/engine/preprocessing/integer_geometry.h"
#include "sdk/engine/preprocessing/wide_lanes.h"

#if KVR_WIDE_LANES
#include <immintrin.h>
#endif

namespace kvr::engine {
namespace {

// Trace priority: the four edge neighbours first, then the corners.
constexpr int kPriority[8][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}, {1, -1}, {1, 1}, {-1, 1}, {-1, -1}};

// The fork tracer passes 2, so an earlier branch's first two positions, the ones next to the fork,
// do not count as meeting that branch.
bool Contains(const std::vector<PixelPosition>& positions, size_t from, PixelPosition position) {
  for (size_t i = from; i < positions.size(); ++i)
    if (positions[i] == position) return true;
  return false;
}

// The pixel behind a trace is already cleared, so a plain line pixel counts 1. Here 0 means
// nothing is left ahead and the ridge ended, 2 means two ways lead on so a fork is ahead, and any
// other count becomes -1.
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
    // Rotating right by one puts neighbour i + 1 into bit i. Example: only N set (1) gives rotated
    // bit 7 set and ~ridges bit 7 set, so the count is 1, a line end; N and S (0x11) give 2.
    const unsigned changes = ~ridges & ((ridges >> 1) | (ridges << 7)) & 0xFF;
    uint8_t count = 0;
    for (int bit = 0; bit < 8; ++bit) count += (changes >> bit) & 1;
    table[ridges] = count;
  }
  return table;
}
// The table is built at compile time, so no lookup needs runtime setup.
constexpr std::array<uint8_t, 256> kCrossings = CrossingTable();

}  // namespace

int CrossingNumber(const GreyImage& skeleton, int x, int y) {
  // Neighbours are read through raw pointers with no bounds check, which is why (x, y) must keep
  // off the image border.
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

namespace {

// Every x of the stretch gets 0 or 1, so stale marks from an earlier row never survive.
void PlainMarkCrossings(const GreyImage& skeleton, const GreyImage& directions, int y, int first, int last,
                        unsigned wanted, uint8_t* marks) {
  const size_t start = static_cast<size_t>(y) * skeleton.width;
  for (int x = first; x <= last; ++x)
    marks[x] = skeleton.pixels[start + x] == kRidge && !(directions.pixels[start + x] & kBackgroundBit) &&
               ((wanted >> CrossingNumber(skeleton, x, y)) & 1);
}

#if KVR_WIDE_LANES
// 0xFF on ridge pixels.
__attribute__((target("avx2"), always_inline)) inline __m256i RidgeMaskAvx2(const uint8_t* pixels) {
  // kRidge is 0, so comparing with zero finds ridge bytes.
  return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels)), _mm256_setzero_si256());
}

// The neighbour bit `position` of CrossingNumber's order where the pixels
// at `pixels` are ridge.
__attribute__((target("avx2"), always_inline)) inline __m256i NeighbourBitAvx2(const uint8_t* pixels, int position) {
  return _mm256_and_si256(RidgeMaskAvx2(pixels), _mm256_set1_epi8(static_cast<char>(1 << position)));
}

// MarkCrossings for stretches of at least 32 pixels, 32 at a time; the last
// block overlaps the one before and writes the same marks again. The
// crossing number counts the set bits of ~ridges & (ridges turned by one
// neighbour), by nibble lookups.
__attribute__((target("avx2"))) void MarkCrossingsAvx2(const GreyImage& skeleton, const GreyImage& directions, int y,
                                                       int first, int last, unsigned wanted, uint8_t* marks) {
  const int width = skeleton.width;
  const uint8_t* here = &skeleton.pixels[static_cast<size_t>(y) * width];
  const uint8_t* above = here - width;
  const uint8_t* below = here + width;
  const uint8_t* directionRow = &directions.pixels[static_cast<size_t>(y) * width];
  // Bit counts of the nibbles 0 to 15. The table is repeated in both 128-bit halves because byte
  // shuffles look up only within their own half.
  const __m256i nibbleBits =
      _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  alignas(16) uint8_t wantedBytes[16] = {};
  // Crossing numbers run from 0 to 8, so entries 9 to 15 stay 0. Shuffling this table by the
  // crossing numbers gives 0xFF exactly where a number is wanted.
  for (int n = 0; n <= 8; ++n) wantedBytes[n] = (wanted >> n) & 1 ? 0xFF : 0;
  const __m256i wantedTable =
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(wantedBytes)));
  const __m256i lowNibbles = _mm256_set1_epi8(0x0F);
  // The block whose 32 bytes end at last. For example, a stretch of 2 to 70 runs blocks at 2 and
  // 34 and then at 39, not 66. Stretches shorter than 32 would start before first, which
  // MarkCrossings rules out.
  const int lastBlock = last - 31;
  for (int x = first;; x += 32) {
    if (x > lastBlock) x = lastBlock;
    const __m256i ridges = _mm256_or_si256(
        _mm256_or_si256(_mm256_or_si256(NeighbourBitAvx2(above + x, 0), NeighbourBitAvx2(above + x + 1, 1)),
                        _mm256_or_si256(NeighbourBitAvx2(here + x + 1, 2), NeighbourBitAvx2(below + x + 1, 3))),
        _mm256_or_si256(_mm256_or_si256(NeighbourBitAvx2(below + x, 4), NeighbourBitAvx2(below + x - 1, 5)),
                        _mm256_or_si256(NeighbourBitAvx2(here + x - 1, 6), NeighbourBitAvx2(above + x - 1, 7))));
    // Bytes turned right by one bit: 16-bit shifts with the bits that cross
    // a byte boundary masked off.
    const __m256i turned = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(ridges, 1), _mm256_set1_epi8(0x7F)),
                                           _mm256_and_si256(_mm256_slli_epi16(ridges, 7), _mm256_set1_epi8(-128)));
    const __m256i changes = _mm256_andnot_si256(ridges, turned);
    // The low and high nibble counts add to the bit count of each byte, which is the crossing
    // number.
    const __m256i crossings =
        _mm256_add_epi8(_mm256_shuffle_epi8(nibbleBits, _mm256_and_si256(changes, lowNibbles)),
                        _mm256_shuffle_epi8(nibbleBits, _mm256_and_si256(_mm256_srli_epi16(changes, 4), lowNibbles)));
    const __m256i foreground =
        _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(directionRow + x)),
                                           _mm256_set1_epi8(static_cast<char>(kBackgroundBit))),
                          _mm256_setzero_si256());
    // Crossing numbers stay below 16, so the shuffle never hits its zeroing high bit and reads the
    // wanted entry directly.
    const __m256i marked = _mm256_and_si256(_mm256_and_si256(_mm256_shuffle_epi8(wantedTable, crossings), foreground),
                                            RidgeMaskAvx2(here + x));
    // Masking 0xFF down to 1 gives the same marks the plain path writes.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(marks + x), _mm256_and_si256(marked, _mm256_set1_epi8(1)));
    if (x == lastBlock) break;
  }
}
#endif

}  // namespace

void MarkCrossings(const GreyImage& skeleton, const GreyImage& directions, int y, int first, int last, unsigned wanted,
                   uint8_t* marks) {
#if KVR_WIDE_LANES
  // Stretches shorter than one block, and machines without AVX2, take the per-pixel path, which
  // gives the same marks.
  if (last - first + 1 >= 32 && WideLanesAvailable()) {
    MarkCrossingsAvx2(skeleton, directions, y, first, last, wanted, marks);
    return;
  }
#endif
  PlainMarkCrossings(skeleton, directions, y, first, last, wanted, marks);
}

// contains() makes this safe at the image border. Edge neighbours come first, so on a line that
// also touches a diagonal pixel, the trace follows the edge neighbour.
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

// steps counts moves. The trace stops at maxSteps, when no ridge neighbour is left, when the next
// pixel would touch the image border (CrossingNumber could not read round it), or when the new
// pixel is not a plain continuation. On a straight line from x = 30 to 69, each new pixel counts 1
// until x = 69, which counts 0 and ends the trace there.
RidgeTrace TraceFromEnding(GreyImage& skeleton, PixelPosition ending, int maxSteps) {
  RidgeTrace trace;
  trace.last = ending;
  PixelPosition current = ending;
  while (trace.steps < maxSteps) {
    PixelPosition next;
    if (!NextRidgeNeighbour(skeleton, current, &next) || !InsideTraceMargin(skeleton, next.x, next.y)) break;
    // Clearing the pixel being left keeps the next search from choosing it. It also makes the
    // crossing number at the new pixel count only what lies ahead.
    skeleton.at(current.x, current.y) = kValley;
    trace.cleared.push_back(current);
    current = next;
    ++trace.steps;
    trace.last = current;
    if (CrossingNumber(skeleton, current.x, current.y) != 1) break;
  }
  return trace;
}

// The fork is set to valley while tracing, so no branch can pass back through it. Each branch
// starts at the fork's first ridge neighbour in priority order, and the pixels an earlier branch
// cleared make the next start differ. Step 1 only records the start; later steps clear the pixel
// they leave.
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
        // Only starts straight along a row or column are shielded: their side neighbours at the
        // fork also touch the start and could otherwise be picked. Shielded pixels are restored
        // right after the search.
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
        // Stopping at the margin leaves current as ridge and out of cleared, unlike the dead end
        // above.
        if (!InsideTraceMargin(skeleton, next.x, next.y)) {
          branch.status = -1;
          break;
        }
        skeleton.at(current.x, current.y) = kValley;
        branch.cleared.push_back(current);
      }
      current = next;
      branch.positions.push_back(current);
      // Meeting a pixel that an earlier branch recorded from its third position on ends this
      // branch with status 2.
      bool reachedEarlierBranch = false;
      for (const Branch& earlier : branches)
        reachedEarlierBranch = reachedEarlierBranch || Contains(earlier.positions, 2, current);
      if (reachedEarlierBranch) {
        branch.status = 2;
        break;
      }
      // With the default fullLengthPositions of 1 << 30, only maxSteps ends a branch this way.
      if (static_cast<int>(branch.positions.size()) >= rules.fullLengthPositions || step == rules.maxSteps) {
        branch.status = 1;
        break;
      }
      // Near the fork, the sibling branches' first pixels are still ridge and can raise the count,
      // so early steps go unchecked.
      if (step >= rules.firstCheckedStep) {
        int crossingNumber = CrossingNumber(skeleton, current.x, current.y);
        if (crossingNumber != 1) {
          branch.status = StatusForCrossingNumber(crossingNumber);
          break;
        }
      }
    }
    // For any maxSteps of at least 1, positions holds at least the start, pushed at step 1, so
    // end() has a pixel to return.
    branch.direction = DirectionBetween(fork.x, fork.y, branch.end().x, branch.end().y);
    branches.push_back(std::move(branch));
  }
  // Only the fork pixel is put back. The branch pixels in each cleared list stay valley until the
  // caller restores them.
  skeleton.at(fork.x, fork.y) = forkValue;
  return branches;
}

}  // namespace kvr::engine
