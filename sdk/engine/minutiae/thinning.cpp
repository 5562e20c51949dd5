#include "sdk/engine/minutiae/thinning.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/engine/preprocessing/wide_lanes.h"

#include "sdk/engine/preprocessing/wide_intrinsics.h"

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

#if KVR_WIDE_LANES
// A sub-pass's deletable table as 256 bits, byte i holding indices 8 i to
// 8 i + 7 from bit 0 up: small enough for two byte shuffles to look up.
using DeletableBits = std::array<uint8_t, 32>;

DeletableBits BitsOf(const std::array<bool, 256>& table) {
  DeletableBits bits{};
  for (int index = 0; index < 256; ++index)
    if (table[index]) bits[index / 8] = static_cast<uint8_t>(bits[index / 8] | 1 << (index % 8));
  return bits;
}

// 0xFF on ridge pixels.
__attribute__((target("avx2"), always_inline)) inline __m256i RidgeAvx2(const uint8_t* pixels) {
  return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels)), _mm256_setzero_si256());
}

// One bit of the neighbour index from a ridge mask.
__attribute__((target("avx2"), always_inline)) inline __m256i IndexBitAvx2(__m256i ridgeMask, int position) {
  return _mm256_and_si256(ridgeMask, _mm256_set1_epi8(static_cast<char>(1 << position)));
}

// One row's sub-pass in 32-byte lanes, for rows with at least 32 interior
// pixels: the neighbour index, the table bit and the deletion of every pixel
// at once, no branch per pixel. The last block overlaps the one before it;
// it decides from the same kept rows, so it deletes the same pixels again.
// Returns whether it deleted any.
__attribute__((target("avx2"))) bool ThinRowAvx2(const uint8_t* above, const uint8_t* here, const uint8_t* below,
                                                 uint8_t* row, int width, const DeletableBits& bits) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lowBytes = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bits.data())));
  const __m256i highBytes =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bits.data() + 16)));
  const __m256i bitOfIndex = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 32,
                                              64, -128, 0, 0, 0, 0, 0, 0, 0, 0);
  __m256i deletedAny = zero;
  const int last = width - 33;  // the block ending at the last interior pixel
  for (int x = 1;; x += 32) {
    if (x > last) x = last;
    // The neighbour order of NeighbourIndex: N, NE, E, SE, S, SW, W, NW.
    const __m256i index = _mm256_or_si256(
        _mm256_or_si256(
            _mm256_or_si256(IndexBitAvx2(RidgeAvx2(above + x), 0), IndexBitAvx2(RidgeAvx2(above + x + 1), 1)),
            _mm256_or_si256(IndexBitAvx2(RidgeAvx2(here + x + 1), 2), IndexBitAvx2(RidgeAvx2(below + x + 1), 3))),
        _mm256_or_si256(
            _mm256_or_si256(IndexBitAvx2(RidgeAvx2(below + x), 4), IndexBitAvx2(RidgeAvx2(below + x - 1), 5)),
            _mm256_or_si256(IndexBitAvx2(RidgeAvx2(here + x - 1), 6), IndexBitAvx2(RidgeAvx2(above + x - 1), 7))));
    // Ridge pixels with a valley neighbour (index 255 is deletable in neither
    // sub-pass, but the test costs little).
    const __m256i candidate = _mm256_andnot_si256(_mm256_cmpeq_epi8(index, _mm256_set1_epi8(-1)), RidgeAvx2(here + x));
    const __m256i byteIndex = _mm256_and_si256(_mm256_srli_epi16(index, 3), _mm256_set1_epi8(0x1F));
    const __m256i inHighHalf = _mm256_cmpgt_epi8(byteIndex, _mm256_set1_epi8(15));
    const __m256i tableByte = _mm256_blendv_epi8(_mm256_shuffle_epi8(lowBytes, byteIndex),
                                                 _mm256_shuffle_epi8(highBytes, byteIndex), inHighHalf);
    const __m256i indexBit = _mm256_shuffle_epi8(bitOfIndex, _mm256_and_si256(index, _mm256_set1_epi8(7)));
    const __m256i keep = _mm256_cmpeq_epi8(_mm256_and_si256(tableByte, indexBit), zero);
    const __m256i deleted = _mm256_andnot_si256(keep, candidate);
    // Ridge is 0 and valley 255: or-ing the deletion mask deletes.
    uint8_t* out = row + x;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(out)), deleted));
    deletedAny = _mm256_or_si256(deletedAny, deleted);
    if (x == last) break;
  }
  return !_mm256_testz_si256(deletedAny, deletedAny);
}

// Ridge pixels among the lanes of 64 bytes, read only in those lanes.
__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"), always_inline)) inline __mmask64 RidgeAvx512(
    const uint8_t* pixels, __mmask64 lanes) {
  return _mm512_mask_cmpeq_epi8_mask(lanes, _mm512_maskz_loadu_epi8(lanes, pixels), _mm512_setzero_si512());
}

// ThinRowAvx2 in 64-byte lanes, for rows of any width: the last block's
// masks keep its reads and writes inside the row, and a masked store of
// valley bytes deletes.
__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))) bool ThinRowAvx512(const uint8_t* above,
                                                                                 const uint8_t* here,
                                                                                 const uint8_t* below, uint8_t* row,
                                                                                 int width, const DeletableBits& bits) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i lowBytes = _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bits.data())));
  const __m512i highBytes = _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bits.data() + 16)));
  const __m512i bitOfIndex =
      _mm512_broadcast_i32x4(_mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0));
  uint64_t deletedAny = 0;
  const int end = width - 1;  // past the last interior pixel
  for (int x = 1; x < end; x += 64) {
    const __mmask64 lanes = end - x >= 64 ? ~__mmask64{0} : (__mmask64{1} << (end - x)) - 1;
    // The neighbour order of NeighbourIndex: N, NE, E, SE, S, SW, W, NW.
    const __mmask64 neighbours[8] = {RidgeAvx512(above + x, lanes),    RidgeAvx512(above + x + 1, lanes),
                                     RidgeAvx512(here + x + 1, lanes), RidgeAvx512(below + x + 1, lanes),
                                     RidgeAvx512(below + x, lanes),    RidgeAvx512(below + x - 1, lanes),
                                     RidgeAvx512(here + x - 1, lanes), RidgeAvx512(above + x - 1, lanes)};
    __m512i index = zero;
    for (int position = 0; position < 8; ++position)
      index = _mm512_mask_or_epi32(
          index, ~__mmask16{0}, index,
          _mm512_maskz_mov_epi8(neighbours[position], _mm512_set1_epi8(static_cast<char>(1 << position))));
    const __mmask64 candidate = RidgeAvx512(here + x, lanes) & _mm512_cmpneq_epi8_mask(index, _mm512_set1_epi8(-1));
    const __m512i byteIndex = _mm512_and_si512(_mm512_srli_epi16(index, 3), _mm512_set1_epi8(0x1F));
    const __m512i tableByte =
        _mm512_mask_blend_epi8(_mm512_cmpgt_epi8_mask(byteIndex, _mm512_set1_epi8(15)),
                               _mm512_shuffle_epi8(lowBytes, byteIndex), _mm512_shuffle_epi8(highBytes, byteIndex));
    const __m512i indexBit = _mm512_shuffle_epi8(bitOfIndex, _mm512_and_si512(index, _mm512_set1_epi8(7)));
    const __mmask64 deleted = candidate & _mm512_test_epi8_mask(tableByte, indexBit);
    _mm512_mask_storeu_epi8(row + x, deleted, _mm512_set1_epi8(static_cast<char>(kValley)));
    deletedAny |= deleted;
  }
  return deletedAny != 0;
}
#endif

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
#if KVR_WIDE_LANES
  const bool widestRows = WidestLanesAvailable();
  const bool wideRows = WideLanesAvailable() && width - 2 >= 32;
  static const std::array<DeletableBits, 2> deletableBits = {BitsOf(deletable[0]), BitsOf(deletable[1])};
#endif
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
#if KVR_WIDE_LANES
        if (widestRows) {
          deletedInRow = ThinRowAvx512(above, here, below, row, width, deletableBits[subPass]);
        } else if (wideRows) {
          deletedInRow = ThinRowAvx2(above, here, below, row, width, deletableBits[subPass]);
        } else
#endif
        {
          IndexRow(above, here, below, width, indices.data(), candidates.data());
          ForEachCandidate(candidates.data(), width, [&](int x) {
            if (table[indices[x]]) {
              row[x] = kValley;
              deletedInRow = true;
            }
          });
        }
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
