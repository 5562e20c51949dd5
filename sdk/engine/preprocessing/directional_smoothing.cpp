#include "sdk/engine/preprocessing/directional_smoothing.h"

#include <emmintrin.h>

// Wider vectors where the processor has them, chosen at run time; the 32-bit
// and Windows builds keep to SSE2 (their compilers cannot keep 32-byte stack
// slots aligned).
#if defined(__x86_64__) && defined(__linux__)
#define KVR_DIRECTIONAL_AVX2 1
// GCC 12's AVX-512 headers start some results from a self-initialised
// undefined vector, which its uninitialised-use check flags where they inline.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#define KVR_DIRECTIONAL_AVX2 0
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <stdexcept>

#include "sdk/engine/preprocessing/directional_kernel.h"
#include "sdk/engine/preprocessing/wide_lanes.h"

namespace kvr::engine {
namespace {

static_assert(kKernelReach == 6, "the smoother's frame is sized for bars reaching six pixels");

// Neighbouring pixels mostly have directions within a few steps of each
// other, and the bars of eight neighbouring directions together cover only
// a few more positions than one bar. So eight pixels are smoothed together
// over the positions of such a window of directions, each pixel with its own
// direction's weights (zero where its bar does not reach).
constexpr int kLanes = 8;
constexpr int kWindowDirections = 8;
// Narrower windows cover fewer positions: one direction alone, or four.
constexpr int kWindowWidths[] = {1, 4, kWindowDirections};
constexpr int kWindowKinds = 3;
constexpr int kWindowPositions = 20;  // the centre and up to 19 more, in groups of four

// The bar positions a window covers: the centre first.
struct DirectionWindow {
  std::array<int8_t, kWindowPositions> rowOffset{};
  std::array<int8_t, kWindowPositions> columnOffset{};
  int positionCount = 0;
  int groupCount = 0;
};

uint32_t WeightPair(int first, int second) {
  return static_cast<uint32_t>(first) | static_cast<uint32_t>(second) << 16;
}

// The bar positions of directions base .. base + directions - 1 (round the
// half circle) away from the centre, in the order their taps first appear.
std::vector<std::array<int8_t, 2>> BarPositions(int base, int directions) {
  std::vector<std::array<int8_t, 2>> positions;
  for (int j = 0; j < directions; ++j) {
    const DirectionalKernel& kernel = KernelForDirection((base + j) % kHalfCircleSteps);
    for (int t = 0; t < kernel.tapCount; ++t) {
      const std::array<int8_t, 2> position{static_cast<int8_t>(kernel.taps[t].rowOffset),
                                           static_cast<int8_t>(kernel.taps[t].columnOffset)};
      if (std::find(positions.begin(), positions.end(), position) == positions.end()) positions.push_back(position);
    }
  }
  return positions;
}

std::vector<DirectionWindow> BuildWindows(int directions) {
  std::vector<DirectionWindow> windows(kHalfCircleSteps);
  for (int base = 0; base < kHalfCircleSteps; ++base) {
    DirectionWindow& window = windows[base];
    const auto positions = BarPositions(base, directions);
    if (positions.size() >= kWindowPositions) throw std::logic_error("directional window: too many bar positions");
    // Position 0 is the centre, offset (0, 0).
    for (size_t q = 0; q < positions.size(); ++q) {
      window.rowOffset[q + 1] = positions[q][0];
      window.columnOffset[q + 1] = positions[q][1];
    }
    window.positionCount = static_cast<int>(positions.size()) + 1;
    window.groupCount = (window.positionCount + 3) / 4;
  }
  return windows;
}

// Windows of each kind, by the direction they start at.
using WindowTable = std::array<std::vector<DirectionWindow>, kWindowKinds>;
const WindowTable& Windows() {
  static const WindowTable windows = {BuildWindows(kWindowWidths[0]), BuildWindows(kWindowWidths[1]),
                                      BuildWindows(kWindowWidths[2])};
  return windows;
}

// The weights of a window's directions (base + j) over its positions, as
// pairs whose halves apply to the pixels at +offset and -offset (the centre's
// weight is split over its two halves, which both read the centre); zero
// where a direction's bar does not reach. Row j of a window holds its
// positions' pairs for direction base + j; the rows of window `base` start
// at base x width x kWindowPositions.
std::vector<uint32_t> BuildWeightRows(int kind) {
  const int width = kWindowWidths[kind];
  std::vector<uint32_t> rows(static_cast<size_t>(kHalfCircleSteps) * width * kWindowPositions);
  for (int base = 0; base < kHalfCircleSteps; ++base) {
    const DirectionWindow& window = Windows()[kind][base];
    for (int j = 0; j < width; ++j) {
      uint32_t* row = &rows[(static_cast<size_t>(base) * width + j) * kWindowPositions];
      const DirectionalKernel& kernel = KernelForDirection((base + j) % kHalfCircleSteps);
      row[0] = WeightPair(kernel.centreWeight - kernel.centreWeight / 2, kernel.centreWeight / 2);
      for (int t = 0; t < kernel.tapCount; ++t)
        for (int q = 1; q < window.positionCount; ++q)
          if (window.rowOffset[q] == kernel.taps[t].rowOffset && window.columnOffset[q] == kernel.taps[t].columnOffset)
            row[q] = WeightPair(kernel.taps[t].weight, kernel.taps[t].weight);
    }
  }
  return rows;
}

// The tables are made on first use, each only where the path in use reads
// it, and kept for the process.
const std::vector<uint32_t>& WeightRows(int kind) {
  static const std::vector<uint32_t> one = BuildWeightRows(0);
  if (kind == 0) return one;
  static const std::vector<uint32_t> four = BuildWeightRows(1);
  if (kind == 1) return four;
  static const std::vector<uint32_t> eight = BuildWeightRows(2);
  return eight;
}

// The same pairs by position: a position's pairs for the window's directions
// side by side, for picking each lane's pair in one step. Window `base` starts
// at base x kWindowPositions x width.
std::vector<uint32_t> BuildPairsByPosition(int kind) {
  const int width = kWindowWidths[kind];
  const std::vector<uint32_t>& rows = WeightRows(kind);
  std::vector<uint32_t> byPosition(rows.size());
  for (int base = 0; base < kHalfCircleSteps; ++base)
    for (int q = 0; q < kWindowPositions; ++q)
      for (int j = 0; j < width; ++j)
        byPosition[(static_cast<size_t>(base) * kWindowPositions + q) * width + j] =
            rows[(static_cast<size_t>(base) * width + j) * kWindowPositions + q];
  return byPosition;
}

const std::vector<uint32_t>& PairsByPosition(int kind) {
  static const std::vector<uint32_t> four = BuildPairsByPosition(1);
  if (kind == 1) return four;
  static const std::vector<uint32_t> eight = BuildPairsByPosition(2);
  return eight;
}

// Where a lane's bar crosses at most one border of the image, its divisor
// depends only on its direction and how far it is from that border, in
// slots of 120 directions: slot e (0..5) for column e, 6 + e for column
// width - 1 - e; the same from 12 on for rows from the top and bottom; and
// slot 24 with the whole weight, for bars inside. Valid for images at least
// a bar wide (or high), where a bar never reaches both opposite borders.
constexpr int kEdgeColumns = kKernelReach;
constexpr int kEdgeMinimumWidth = 2 * kKernelReach + 1;
constexpr int kEdgeSlots = 2 * kEdgeColumns;
constexpr int kRowEdgeSlots = kEdgeSlots;
constexpr int kInsideSlot = 2 * kEdgeSlots;

using EdgeDivisorTable = std::array<int32_t, (kInsideSlot + 1) * kHalfCircleSteps>;

EdgeDivisorTable BuildEdgeDivisors() {
  EdgeDivisorTable divisors;
  divisors.fill(kKernelTotalWeight);
  for (int slot = 0; slot < kInsideSlot; ++slot) {
    const bool vertical = slot >= kRowEdgeSlots;
    const int e = slot % kEdgeSlots;
    // A column (or row) as far from the border as the slot says, in an image
    // of the smallest width the table serves.
    const int at = e < kEdgeColumns ? e : kEdgeMinimumWidth - 1 - (e - kEdgeColumns);
    for (int direction = 0; direction < kHalfCircleSteps; ++direction) {
      const DirectionalKernel& kernel = KernelForDirection(direction);
      int32_t divisor = kernel.centreWeight;
      for (int t = 0; t < kernel.tapCount; ++t) {
        const int offset = vertical ? kernel.taps[t].rowOffset : kernel.taps[t].columnOffset;
        for (int reached : {at + offset, at - offset})
          if (reached >= 0 && reached < kEdgeMinimumWidth) divisor += kernel.taps[t].weight;
      }
      divisors[static_cast<size_t>(slot) * kHalfCircleSteps + direction] = divisor;
    }
  }
  return divisors;
}

// Fixed in size, so kept out of the heap, like the kernels.
const EdgeDivisorTable& EdgeDivisors() {
  static const EdgeDivisorTable divisors = BuildEdgeDivisors();
  return divisors;
}

// The slot of position p of n (rows or columns) near a border, or -1 inside.
int EdgeSlot(int p, int n) {
  if (p < kEdgeColumns) return p;
  if (p >= n - kEdgeColumns) return kEdgeColumns + n - 1 - p;
  return -1;
}

// One window's weights as its sums read them.
struct WindowWeights {
  const uint32_t* rows;        // row j at j x kWindowPositions; null where pairs are picked by position
  const uint32_t* byPosition;  // null with one direction or without AVX2
  int width;                   // directions in the window
  int positionCount;
  int groupCount;
};

// floor(sum / kKernelTotalWeight) for sums up to 255 x the total (< 2^25):
// with m = ceil(2^48 / total), m x total - 2^48 < 2^17, so sum x m / 2^48
// exceeds sum / total by less than 1 / total and never reaches the next
// integer.
constexpr uint32_t kTotalReciprocal = 2508443707u;
static_assert(static_cast<uint64_t>(kTotalReciprocal) * kKernelTotalWeight >= (uint64_t{1} << 48) &&
              static_cast<uint64_t>(kTotalReciprocal - 1) * kKernelTotalWeight < (uint64_t{1} << 48));

__m128i DivideByTotalWeight(__m128i sums) {
  const __m128i reciprocal = _mm_set1_epi32(static_cast<int>(kTotalReciprocal));
  const __m128i even = _mm_srli_epi64(_mm_mul_epu32(sums, reciprocal), 48);
  const __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(sums, 32), reciprocal), 48);
  return _mm_or_si128(even, _mm_slli_epi64(odd, 32));
}

// Lane i of the result is column i of the four rows: the weight pairs of one
// position for four pixels.
void Transpose(__m128i r0, __m128i r1, __m128i r2, __m128i r3, __m128i columns[4]) {
  const __m128i t0 = _mm_unpacklo_epi32(r0, r1);
  const __m128i t1 = _mm_unpacklo_epi32(r2, r3);
  const __m128i t2 = _mm_unpackhi_epi32(r0, r1);
  const __m128i t3 = _mm_unpackhi_epi32(r2, r3);
  columns[0] = _mm_unpacklo_epi64(t0, t1);
  columns[1] = _mm_unpackhi_epi64(t0, t1);
  columns[2] = _mm_unpacklo_epi64(t2, t3);
  columns[3] = _mm_unpackhi_epi64(t2, t3);
}

__m128i LoadEight(const uint8_t* pixels) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixels)); }

__m128i Select(__m128i mask, __m128i chosen, __m128i other) {
  return _mm_or_si128(_mm_and_si128(mask, chosen), _mm_andnot_si128(mask, other));
}

// The lowest direction among the lanes of `mask` (bytes 0..119).
int LowestDirection(__m128i directions, __m128i mask) {
  __m128i lowest = Select(mask, directions, _mm_set1_epi8(kHalfCircleSteps));
  lowest = _mm_min_epu8(lowest, _mm_srli_si128(lowest, 8));
  lowest = _mm_min_epu8(lowest, _mm_srli_si128(lowest, 4));
  lowest = _mm_min_epu8(lowest, _mm_srli_si128(lowest, 2));
  lowest = _mm_min_epu8(lowest, _mm_srli_si128(lowest, 1));
  return _mm_cvtsi128_si32(lowest) & 0xFF;
}

// Each lane's steps from `base` round the half circle, 0..119.
__m128i StepsFrom(__m128i directions, int base) {
  const __m128i difference = _mm_sub_epi8(directions, _mm_set1_epi8(static_cast<char>(base)));
  const __m128i below = _mm_cmpgt_epi8(_mm_setzero_si128(), difference);
  return _mm_add_epi8(difference, _mm_and_si128(below, _mm_set1_epi8(kHalfCircleSteps)));
}

__m128i InWindow(__m128i steps, __m128i mask) {
  return _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(kWindowDirections), steps), mask);
}

// The 3 x 3 sums of eight pixels, as words.
__m128i Sum3x3OfEight(const uint8_t* centre, std::ptrdiff_t stride) {
  const __m128i zero = _mm_setzero_si128();
  __m128i sum = zero;
  for (std::ptrdiff_t row : {-stride, std::ptrdiff_t{0}, stride})
    for (int column = -1; column <= 1; ++column)
      sum = _mm_add_epi16(sum, _mm_unpacklo_epi8(LoadEight(centre + row + column), zero));
  return sum;
}

struct LaneSums {
  __m128i low;   // lanes 0-3
  __m128i high;  // lanes 4-7
};

// The weighted bar sums of the pixels around `centre`, each lane with the
// weight row of its step in the window (a window of one direction has one row
// for all). The sums are kept in locals: the weight loads may alias
// any vector in memory, which would force memory-held sums to be reloaded.
LaneSums WindowSumsSse2(const WindowWeights& window, const int32_t* offsets, const uint8_t* centre, const uint8_t* step,
                        bool oneDirection) {
  const __m128i zero = _mm_setzero_si128();
  __m128i low = zero, high = zero;
  auto addPosition = [&](int q, __m128i lowWeights, __m128i highWeights) {
    const std::ptrdiff_t offset = offsets[q];
    const __m128i pairs = _mm_unpacklo_epi8(LoadEight(centre + offset), LoadEight(centre - offset));
    low = _mm_add_epi32(low, _mm_madd_epi16(_mm_unpacklo_epi8(pairs, zero), lowWeights));
    high = _mm_add_epi32(high, _mm_madd_epi16(_mm_unpackhi_epi8(pairs, zero), highWeights));
  };
  if (oneDirection) {
    const uint32_t* weights = window.rows;
    for (int q = 0; q < window.positionCount; ++q) {
      const __m128i both = _mm_set1_epi32(static_cast<int>(weights[q]));
      addPosition(q, both, both);
    }
    return {low, high};
  }
  const uint32_t* weights[kLanes];
  for (int i = 0; i < kLanes; ++i) weights[i] = window.rows + step[i] * kWindowPositions;
  for (int group = 0; group < window.groupCount; ++group) {
    const int first = 4 * group;
    auto row = [&](int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights[i] + first)); };
    __m128i lowWeights[4], highWeights[4];
    Transpose(row(0), row(1), row(2), row(3), lowWeights);
    Transpose(row(4), row(5), row(6), row(7), highWeights);
    for (int k = 0; k < 4; ++k) addPosition(first + k, lowWeights[k], highWeights[k]);
  }
  return {low, high};
}

#if KVR_DIRECTIONAL_AVX2
// The same sums with AVX2, all eight lanes in one register: the pixel pairs
// widen in one step and the weight rows transpose in half the steps.
#define KVR_AVX2 __attribute__((target("avx2"), always_inline)) inline

KVR_AVX2 void AddPositionAvx2(__m256i& sums, const uint8_t* centre, std::ptrdiff_t offset, __m256i weights) {
  const __m128i pairs = _mm_unpacklo_epi8(LoadEight(centre + offset), LoadEight(centre - offset));
  sums = _mm256_add_epi32(sums, _mm256_madd_epi16(_mm256_cvtepu8_epi16(pairs), weights));
}

// Position q's pairs for the window's directions; a window of four has them
// twice, which the lanes' steps (0..3) never tell apart.
KVR_AVX2 __m256i PairsAt(const WindowWeights& window, int q) {
  const uint32_t* pairs = window.byPosition + q * window.width;
  if (window.width == kWindowDirections) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs));
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs)));
}

KVR_AVX2 __m256i BarSumsAvx2(const WindowWeights& window, const int32_t* offsets, const uint8_t* centre,
                             const uint8_t* step, bool oneDirection) {
  __m256i sums = _mm256_setzero_si256();
  if (oneDirection) {
    const uint32_t* weights = window.rows;
    for (int q = 0; q < window.positionCount; ++q)
      AddPositionAvx2(sums, centre, offsets[q], _mm256_set1_epi32(static_cast<int>(weights[q])));
  } else {
    // Each lane's pair picked from the position's eight by its step.
    const __m256i steps = _mm256_cvtepu8_epi32(LoadEight(step));
    for (int q = 0; q < window.positionCount; ++q) {
      const __m256i pairs = PairsAt(window, q);
      AddPositionAvx2(sums, centre, offsets[q], _mm256_permutevar8x32_epi32(pairs, steps));
    }
  }
  return sums;
}

// The means as eight bytes; dividing here keeps the sums in registers (a
// vector handed back through memory would be read back in halves, which the
// processor cannot forward from the store).
__attribute__((target("avx2"))) __m128i WindowMeansAvx2(const WindowWeights& window, const int32_t* offsets,
                                                        const uint8_t* centre, const uint8_t* step, bool oneDirection) {
  const __m256i sums = BarSumsAvx2(window, offsets, centre, step, oneDirection);
  const __m256i reciprocal = _mm256_set1_epi32(static_cast<int>(kTotalReciprocal));
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(sums, reciprocal), 48);
  const __m256i odd = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(sums, 32), reciprocal), 48);
  const __m256i means = _mm256_or_si256(even, _mm256_slli_epi64(odd, 32));
  const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(means), _mm256_extracti128_si256(means, 1));
  return _mm_packus_epi16(words, words);
}

KVR_AVX2 __m256i QuotientsAvx2(__m256i sums) {
  const __m256i reciprocal = _mm256_set1_epi32(static_cast<int>(kTotalReciprocal));
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(sums, reciprocal), 48);
  const __m256i odd = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(sums, 32), reciprocal), 48);
  return _mm256_or_si256(even, _mm256_slli_epi64(odd, 32));
}

// Position q's weight pairs, one per direction of the window (all alike for
// a window of one direction).
KVR_AVX2 __m256i PositionPairs(const WindowWeights& window, int q, bool oneDirection) {
  return oneDirection ? _mm256_set1_epi32(static_cast<int>(window.rows[q])) : PairsAt(window, q);
}

// Sixteen pixels from centre + offset, as words.
KVR_AVX2 __m256i WordsAt(const uint8_t* centre, std::ptrdiff_t offset) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(centre + offset)));
}

// The two pixels of a position away from the centre, which share a weight.
KVR_AVX2 __m256i BarSumAt(const uint8_t* centre, std::ptrdiff_t offset) {
  return _mm256_add_epi16(WordsAt(centre, offset), WordsAt(centre, -offset));
}

// Two positions' words weighted by `weights`, whose pairs' low words are the
// first position's weights and high words the second's, each lane's pair
// picked by its step (or one pair for all with one direction).
KVR_AVX2 void AddTwoPositions(__m256i& low, __m256i& high, __m256i first, __m256i second, __m256i weights,
                              bool oneDirection, __m256i lowSteps, __m256i highSteps) {
  const __m256i lowWeights = oneDirection ? weights : _mm256_permutevar8x32_epi32(weights, lowSteps);
  const __m256i highWeights = oneDirection ? weights : _mm256_permutevar8x32_epi32(weights, highSteps);
  low = _mm256_add_epi32(low, _mm256_madd_epi16(_mm256_unpacklo_epi16(first, second), lowWeights));
  high = _mm256_add_epi32(high, _mm256_madd_epi16(_mm256_unpackhi_epi16(first, second), highWeights));
}

// Sixteen lanes at once. Away from the centre a position's two pixels share
// one weight, so their sum as a word is weighted once, and two positions'
// sums share one multiply-add: fewer shuffles than weighting each pixel.
__attribute__((target("avx2"))) __m128i WindowMeans16Avx2(const WindowWeights& window, const int32_t* offsets,
                                                          const uint8_t* centre, const uint8_t* step,
                                                          bool oneDirection) {
  // Word unpacking leaves lanes 0-3 and 8-11 in `low`, 4-7 and 12-15 in
  // `high`, the order in which packing the quotients restores them.
  const __m128i steps = _mm_loadu_si128(reinterpret_cast<const __m128i*>(step));
  const __m128i ordered = _mm_unpacklo_epi32(steps, _mm_srli_si128(steps, 8));
  const __m256i lowSteps = _mm256_cvtepu8_epi32(ordered);
  const __m256i highSteps = _mm256_cvtepu8_epi32(_mm_srli_si128(ordered, 8));
  __m256i low = _mm256_setzero_si256(), high = _mm256_setzero_si256();
  // The centre's split weight joined again (below 2^15, as every weight),
  // against the centre alone.
  const __m256i centreWeight = _mm256_madd_epi16(PositionPairs(window, 0, oneDirection), _mm256_set1_epi16(1));
  AddTwoPositions(low, high, WordsAt(centre, 0), BarSumAt(centre, offsets[1]),
                  _mm256_blend_epi16(centreWeight, PositionPairs(window, 1, oneDirection), 0xAA), oneDirection,
                  lowSteps, highSteps);
  // Positions past the window's count have offset and weights zero.
  for (int q = 2; q < window.positionCount; q += 2) {
    const __m256i weights =
        _mm256_blend_epi16(PositionPairs(window, q, oneDirection), PositionPairs(window, q + 1, oneDirection), 0xAA);
    AddTwoPositions(low, high, BarSumAt(centre, offsets[q]), BarSumAt(centre, offsets[q + 1]), weights, oneDirection,
                    lowSteps, highSteps);
  }
  const __m256i words = _mm256_packs_epi32(QuotientsAvx2(low), QuotientsAvx2(high));
  return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

__attribute__((target("avx2"))) void WindowSumsAvx2(const WindowWeights& window, const int32_t* offsets,
                                                    const uint8_t* centre, const uint8_t* step, bool oneDirection,
                                                    int32_t* sums) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums), BarSumsAvx2(window, offsets, centre, step, oneDirection));
}
#undef KVR_AVX2

bool UseAvx2() { return WideLanesAvailable(); }
#else
bool UseAvx2() { return false; }
#endif

// The means of the lanes over a window whose bars lie inside the image, as
// eight bytes.
__m128i WindowMeans(bool wide, const WindowWeights& window, const int32_t* offsets, const uint8_t* centre,
                    const uint8_t* step, bool oneDirection) {
#if KVR_DIRECTIONAL_AVX2
  if (wide) return WindowMeansAvx2(window, offsets, centre, step, oneDirection);
#else
  (void)wide;
#endif
  const LaneSums sums = WindowSumsSse2(window, offsets, centre, step, oneDirection);
  const __m128i means = _mm_packs_epi32(DivideByTotalWeight(sums.low), DivideByTotalWeight(sums.high));
  return _mm_packus_epi16(means, means);
}

// The same for sixteen lanes (bit i of `lanes` for lane i), as sixteen bytes.
__m128i WindowMeans16(bool wide, const WindowWeights& window, const int32_t* offsets, const uint8_t* centre,
                      const uint8_t* step, bool oneDirection, int lanes) {
  if (!(lanes & 0xFF00)) return WindowMeans(wide, window, offsets, centre, step, oneDirection);
  if (!(lanes & 0xFF)) {
    const __m128i high = WindowMeans(wide, window, offsets, centre + kLanes, step + kLanes, oneDirection);
    return _mm_unpacklo_epi64(high, high);
  }
#if KVR_DIRECTIONAL_AVX2
  if (wide) return WindowMeans16Avx2(window, offsets, centre, step, oneDirection);
#endif
  return _mm_unpacklo_epi64(WindowMeans(wide, window, offsets, centre, step, oneDirection),
                            WindowMeans(wide, window, offsets, centre + kLanes, step + kLanes, oneDirection));
}

// The sums of the lanes, into sums[0..7].
void WindowSums(bool wide, const WindowWeights& window, const int32_t* offsets, const uint8_t* centre,
                const uint8_t* step, bool oneDirection, int32_t* sums) {
#if KVR_DIRECTIONAL_AVX2
  if (wide) return WindowSumsAvx2(window, offsets, centre, step, oneDirection, sums);
#else
  (void)wide;
#endif
  const LaneSums found = WindowSumsSse2(window, offsets, centre, step, oneDirection);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sums), found.low);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + 4), found.high);
}

// The largest step (steps outside the window are zero).
int LargestStep(__m128i steps) {
  __m128i largest = _mm_max_epu8(steps, _mm_srli_si128(steps, 8));
  largest = _mm_max_epu8(largest, _mm_srli_si128(largest, 4));
  largest = _mm_max_epu8(largest, _mm_srli_si128(largest, 2));
  largest = _mm_max_epu8(largest, _mm_srli_si128(largest, 1));
  return _mm_cvtsi128_si32(largest) & 0xFF;
}

// Calls visit(kind, base, mask, lanes, step) for windows of directions until
// every lane of `remaining` (0xFF bytes) has had its window: the narrowest kind
// of window that takes in the lanes, starting at the lowest direction left, or
// where it wraps past 119 if that takes in every lane. `mask` and `lanes` give
// the window's lanes as bytes and as bits.
template <typename Visit>
void ForEachWindow(__m128i laneDirections, __m128i remaining, Visit visit) {
  int remainingLanes = _mm_movemask_epi8(remaining);
  while (remainingLanes) {
    int base = LowestDirection(laneDirections, remaining);
    __m128i steps = StepsFrom(laneDirections, base);
    __m128i mask = InWindow(steps, remaining);
    int lanes = _mm_movemask_epi8(mask);
    if (lanes != remainingLanes) {
      const int wrapped = LowestDirection(laneDirections, _mm_andnot_si128(mask, remaining));
      const __m128i wrappedSteps = StepsFrom(laneDirections, wrapped);
      const __m128i wrappedMask = InWindow(wrappedSteps, remaining);
      if (_mm_movemask_epi8(wrappedMask) == remainingLanes) {
        base = wrapped;
        steps = wrappedSteps;
        mask = wrappedMask;
        lanes = remainingLanes;
      }
    }
    remaining = _mm_andnot_si128(mask, remaining);
    remainingLanes &= ~lanes;
    // Lanes outside the window take the first row: their sums are thrown away.
    steps = _mm_and_si128(steps, mask);
    const int largest = LargestStep(steps);
    const int kind = largest == 0 ? 0 : largest < kWindowWidths[1] ? 1 : 2;
    alignas(16) uint8_t step[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(step), steps);
    visit(kind, base, mask, lanes, step);
  }
}

// ForEachWindow again over the windows it chose before, as kept in `plan`.
template <typename Visit>
void ReplayWindows(__m128i laneDirections, __m128i remaining, const WindowPlan& plan, Visit visit) {
  for (int w = 0; w < plan.count; ++w) {
    const int base = plan.bases[w];
    __m128i steps = StepsFrom(laneDirections, base);
    const __m128i mask = InWindow(steps, remaining);
    remaining = _mm_andnot_si128(mask, remaining);
    steps = _mm_and_si128(steps, mask);
    alignas(16) uint8_t step[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(step), steps);
    visit(plan.kinds >> 2 * w & 3, base, mask, _mm_movemask_epi8(mask), step);
  }
}

// What the chunks of one row share.
struct RowOfChunks {
  const WindowTable& windows;
  const uint32_t* rows[kWindowKinds];        // weight rows of the kinds the path reads by row
  const uint32_t* byPosition[kWindowKinds];  // pairs by position of the kinds it reads so
  const int32_t* offsets;
  const uint8_t* framed;  // the loaded image's row
  const uint8_t* inside;  // ones inside the image as seen from the row
  std::ptrdiff_t stride;
  int width;
  int height;
  int y;
  int pass;
  bool wide;      // AVX2 sums
  bool interior;  // the row's bars stay inside the image
  // Divisors by direction for columns away from the left and right borders
  // (the row's slot), and the slots of the columns near them on rows whose
  // bars stay inside vertically; null where the table does not serve.
  const int32_t* rowDivisors;
  const int32_t* columnDivisors;

  // The divisor of a directed lane at column x from the tables, or 0 where
  // the inside marks must tell.
  int32_t TableDivisor(int x, int direction) const {
    const int slot = EdgeSlot(x, width);
    if (slot < 0) return rowDivisors ? rowDivisors[direction] : 0;
    return columnDivisors ? columnDivisors[slot * kHalfCircleSteps + direction] : 0;
  }

  WindowWeights Weights(int kind, int base) const {
    const DirectionWindow& window = windows[kind][base];
    return {rows[kind] ? rows[kind] + static_cast<size_t>(base) * kWindowWidths[kind] * kWindowPositions : nullptr,
            byPosition[kind] ? byPosition[kind] + static_cast<size_t>(base) * kWindowPositions * kWindowWidths[kind]
                             : nullptr,
            kWindowWidths[kind], window.positionCount, window.groupCount};
  }
  const int32_t* Offsets(int kind, int base) const {
    return &offsets[(kind * kHalfCircleSteps + base) * kWindowPositions];
  }
};

// What the chunk's lanes need: 0xFF bytes for lanes with a pass left, split
// into those without a direction (3 x 3 mean) and those with one.
struct ChunkLanes {
  __m128i directions;
  __m128i undirected;
  int undirectedLanes;
  __m128i directed;
};

ChunkLanes LanesOf(const uint8_t* directions, __m128i active) {
  ChunkLanes lanes;
  lanes.directions = _mm_and_si128(LoadEight(directions), _mm_set1_epi8(kDirectionBits));
  lanes.undirected = _mm_and_si128(_mm_cmpgt_epi8(lanes.directions, _mm_set1_epi8(kHalfCircleSteps - 1)), active);
  lanes.undirectedLanes = _mm_movemask_epi8(lanes.undirected);
  lanes.directed = _mm_andnot_si128(lanes.undirected, active);
  return lanes;
}

// Eight pixels whose bars lie inside the image: one divisor for all. Kept
// inline in the row loop, which runs it for nearly every chunk.
__attribute__((always_inline)) inline void SmoothInteriorChunk(const RowOfChunks& row, int x, const uint8_t* directions,
                                                               __m128i active, uint8_t* out) {
  const uint8_t* centre = row.framed + x;
  const ChunkLanes lanes = LanesOf(directions, active);
  __m128i result = LoadEight(centre);
  if (lanes.undirectedLanes) {
    // floor(sum / 9) as (sum x 7282) >> 16, exact for sums up to 9 x 255.
    const __m128i means = _mm_mulhi_epu16(Sum3x3OfEight(centre, row.stride), _mm_set1_epi16(7282));
    result = Select(lanes.undirected, _mm_packus_epi16(means, means), result);
  }
  ForEachWindow(lanes.directions, lanes.directed, [&](int kind, int base, __m128i mask, int, const uint8_t* step) {
    const __m128i means =
        WindowMeans(row.wide, row.Weights(kind, base), row.Offsets(kind, base), centre, step, kind == 0);
    result = Select(mask, means, result);
  });
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), result);
}

// Eight pixels some of whose bars reach past the border.
__attribute__((noinline)) void SmoothBorderChunk(const RowOfChunks& row, int x, const uint8_t* directions,
                                                 __m128i active, uint8_t* out) {
  const uint8_t* centre = row.framed + x;
  const ChunkLanes chunk = LanesOf(directions, active);
  // Near the border the zeros outside the image add nothing to the sums, and
  // the same weights over the inside marks give each lane its divisor.
  const uint8_t* inside = row.inside + x;
  alignas(16) int32_t sums[kLanes], divisors[kLanes];
  alignas(16) uint8_t means[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(means), LoadEight(centre));
  if (chunk.undirectedLanes) {
    alignas(16) int16_t sum[kLanes], count[kLanes];
    _mm_store_si128(reinterpret_cast<__m128i*>(sum), Sum3x3OfEight(centre, row.stride));
    _mm_store_si128(reinterpret_cast<__m128i*>(count), Sum3x3OfEight(inside, row.stride));
    for (int i = 0; i < kLanes; ++i)
      if (chunk.undirectedLanes >> i & 1) means[i] = static_cast<uint8_t>(sum[i] / count[i]);
  }
  ForEachWindow(chunk.directions, chunk.directed, [&](int kind, int base, __m128i, int lanes, const uint8_t* step) {
    const WindowWeights window = row.Weights(kind, base);
    const int32_t* offsets = row.Offsets(kind, base);
    WindowSums(row.wide, window, offsets, centre, step, kind == 0, sums);
    int unknown = 0;  // lanes whose divisor the tables do not give
    for (int i = 0; i < kLanes; ++i)
      if (lanes >> i & 1) {
        const int32_t divisor = row.TableDivisor(x + i, (base + step[i]) % kHalfCircleSteps);
        if (divisor)
          means[i] = static_cast<uint8_t>(sums[i] / divisor);
        else
          unknown |= 1 << i;
      }
    if (!unknown) return;
    WindowSums(row.wide, window, offsets, inside, step, kind == 0, divisors);
    for (int i = 0; i < kLanes; ++i)
      if (unknown >> i & 1) means[i] = static_cast<uint8_t>(sums[i] / divisors[i]);
  });
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_load_si128(reinterpret_cast<const __m128i*>(means)));
}

// Eight pixels of a row from x on.
__attribute__((always_inline)) inline void SmoothChunk(const RowOfChunks& row, int x, const uint8_t* directions,
                                                       const uint8_t* passes, uint8_t* out) {
  // Lanes as 0xFF bytes (the upper eight bytes stay zero).
  const __m128i active = _mm_cmpgt_epi8(LoadEight(passes), _mm_set1_epi8(static_cast<char>(row.pass - 1)));
  if (_mm_movemask_epi8(active) == 0) {
    std::copy_n(row.framed + x, kLanes, out);
  } else if (row.interior && x >= kKernelReach && x + kLanes - 1 + kKernelReach < row.width) {
    SmoothInteriorChunk(row, x, directions, active, out);
  } else {
    SmoothBorderChunk(row, x, directions, active, out);
  }
}

__m128i LoadSixteen(const uint8_t* bytes) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)); }

// Sixteen pixels whose bars lie inside the image, sharing windows where their
// directions allow.
__attribute__((always_inline)) inline void SmoothInteriorSixteen(const RowOfChunks& row, int x,
                                                                 const uint8_t* directions, __m128i active,
                                                                 uint8_t* out, WindowPlan* plan) {
  const uint8_t* centre = row.framed + x;
  const __m128i laneDirections = _mm_and_si128(LoadSixteen(directions), _mm_set1_epi8(kDirectionBits));
  const __m128i undirected = _mm_and_si128(_mm_cmpgt_epi8(laneDirections, _mm_set1_epi8(kHalfCircleSteps - 1)), active);
  __m128i result = LoadSixteen(centre);
  if (_mm_movemask_epi8(undirected)) {
    const __m128i low = _mm_mulhi_epu16(Sum3x3OfEight(centre, row.stride), _mm_set1_epi16(7282));
    const __m128i high = _mm_mulhi_epu16(Sum3x3OfEight(centre + kLanes, row.stride), _mm_set1_epi16(7282));
    result = Select(undirected, _mm_packus_epi16(low, high), result);
  }
  const __m128i directed = _mm_andnot_si128(undirected, active);
  auto smooth = [&](int kind, int base, __m128i mask, int lanes, const uint8_t* step) {
    const __m128i means =
        WindowMeans16(row.wide, row.Weights(kind, base), row.Offsets(kind, base), centre, step, kind == 0, lanes);
    result = Select(mask, means, result);
  };
  const int directedLanes = _mm_movemask_epi8(directed);
  if (!plan) {
    ForEachWindow(laneDirections, directed, smooth);
  } else if (plan->count != WindowPlan::kUnplanned && plan->lanes == static_cast<uint32_t>(directedLanes)) {
    ReplayWindows(laneDirections, directed, *plan, smooth);
  } else {
    WindowPlan chosen;
    chosen.lanes = static_cast<uint32_t>(directedLanes);
    chosen.count = 0;
    ForEachWindow(laneDirections, directed, [&](int kind, int base, __m128i mask, int lanes, const uint8_t* step) {
      if (chosen.count < WindowPlan::kMostWindows) {
        chosen.kinds = static_cast<uint8_t>(chosen.kinds | kind << 2 * chosen.count);
        chosen.bases[chosen.count] = static_cast<uint8_t>(base);
        ++chosen.count;
      } else {
        chosen.count = WindowPlan::kMostWindows + 1;
      }
      smooth(kind, base, mask, lanes, step);
    });
    if (chosen.count > WindowPlan::kMostWindows) chosen.count = WindowPlan::kUnplanned;
    *plan = chosen;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), result);
}

// Sixteen pixels of a row from x on: together inside the image, else as two
// chunks of eight.
void SmoothSixteen(const RowOfChunks& row, int x, const uint8_t* directions, const uint8_t* passes, uint8_t* out,
                   WindowPlan* plan) {
  const __m128i active = _mm_cmpgt_epi8(LoadSixteen(passes), _mm_set1_epi8(static_cast<char>(row.pass - 1)));
  if (_mm_movemask_epi8(active) == 0) {
    std::copy_n(row.framed + x, 2 * kLanes, out);
  } else if (row.interior && x >= kKernelReach && x + 2 * kLanes - 1 + kKernelReach < row.width) {
    SmoothInteriorSixteen(row, x, directions, active, out, plan);
  } else {
    SmoothChunk(row, x, directions, passes, out);
    SmoothChunk(row, x + kLanes, directions + kLanes, passes + kLanes, out + kLanes);
  }
}

// A row of at least sixteen pixels in chunks of sixteen; the last chunk may
// overlap its neighbour, which only computes some pixels twice.
inline void SmoothSixteens(const RowOfChunks& row, const uint8_t* directions, const uint8_t* passes, uint8_t* out,
                           WindowPlan* plan) {
  const int lastChunk = row.width - 2 * kLanes;
  for (int x = 0;; x += 2 * kLanes) {
    x = std::min(x, lastChunk);
    SmoothSixteen(row, x, directions + x, passes + x, out + x, plan);
    if (plan) ++plan;
    if (x == lastChunk) break;
  }
}

#if KVR_DIRECTIONAL_AVX2
// The same compiled for AVX2 as one body: the windows' sums run inline,
// without the calls that would spill the chunk's state around each window.
__attribute__((target("avx2"), flatten)) void SmoothSixteensAvx2(const RowOfChunks& row, const uint8_t* directions,
                                                                 const uint8_t* passes, uint8_t* out,
                                                                 WindowPlan* plan) {
  SmoothSixteens(row, directions, passes, out, plan);
}

// One chunk of eight from x on, for the lanes the wider path leaves to this one.
__attribute__((target("avx2"), flatten, noinline)) void SmoothEightAvx2(const RowOfChunks& row, int x,
                                                                        const uint8_t* directions,
                                                                        const uint8_t* passes, uint8_t* out) {
  SmoothChunk(row, x, directions, passes, out);
}

// With AVX-512 thirty-two pixels are smoothed together, from a copy of the
// image held as words so that no tap needs widening. The windows of
// directions are wider too (a register picks each lane's weights from up to
// 32 directions), which mostly leaves one window per chunk. Away from the
// centre a position's two pixels share a weight, so their sum is weighted
// once, and two positions' sums share one multiply-add.
constexpr int kWideLanes = 32;
constexpr int kWideDirections = 32;
constexpr int kWidePairs = 16;  // the centre and up to 31 positions, two to a pair

// Windows of 32 directions by the direction they start at: their positions in
// pairs, the centre first and then in the order the window's directions first
// reach them, so that the directions base .. base + s reach only the first
// pairsForSpan[base][s] pairs (a missing last position has offset and weights
// zero). The pairs' weights hold position 2k's in the low half and 2k + 1's in
// the high half, for each direction of the window side by side.
// Fixed in size, so made in place and kept out of the heap, like the kernels.
struct WideWindows {
  std::array<std::array<uint8_t, kWideDirections>, kHalfCircleSteps> pairsForSpan{};
  std::array<std::array<int8_t, 2>, kHalfCircleSteps * 2 * kWidePairs> positions{};
  // Pair k of window base at (base x kPairStride + k) x 32; aligned to whole
  // cache lines, which the pairs' rows then never cross. The windows reach 15
  // pairs at most, and an odd stride spreads them over the cache's sets.
  static constexpr int kPairStride = kWidePairs - 1;
  alignas(64) std::array<uint32_t, kHalfCircleSteps * kPairStride * kWideDirections> weights{};

  WideWindows();
  const uint32_t* Weights(int base) const {
    return &weights[static_cast<size_t>(base) * kPairStride * kWideDirections];
  }
};

WideWindows::WideWindows() {
  for (int base = 0; base < kHalfCircleSteps; ++base) {
    for (int span = 1; span <= kWideDirections; ++span)
      pairsForSpan[base][span - 1] = static_cast<uint8_t>((BarPositions(base, span).size() + 2) / 2);
    std::vector<std::array<int8_t, 2>> reached = BarPositions(base, kWideDirections);
    reached.insert(reached.begin(), std::array<int8_t, 2>{0, 0});
    if (reached.size() > 2 * kPairStride) throw std::logic_error("directional window: too many bar positions");
    std::copy(reached.begin(), reached.end(), &positions[static_cast<size_t>(base) * 2 * kWidePairs]);
    uint32_t* pairs = &weights[static_cast<size_t>(base) * kPairStride * kWideDirections];
    for (int j = 0; j < kWideDirections; ++j) {
      const DirectionalKernel& kernel = KernelForDirection((base + j) % kHalfCircleSteps);
      for (size_t q = 0; q < reached.size(); ++q) {
        int weight = q == 0 ? kernel.centreWeight : 0;
        for (int t = 0; t < kernel.tapCount; ++t)
          if (kernel.taps[t].rowOffset == reached[q][0] && kernel.taps[t].columnOffset == reached[q][1])
            weight = kernel.taps[t].weight;
        // The multiply-add takes signed words.
        if (weight >= 1 << 15) throw std::logic_error("directional window: weight too large");
        pairs[(q / 2) * kWideDirections + j] |= static_cast<uint32_t>(weight) << (q % 2 * 16);
      }
    }
  }
}

const WideWindows& WideWindowTable() {
  static const WideWindows windows;
  return windows;
}

#define KVR_AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl")))
#define KVR_AVX512 KVR_AVX512_TARGET __attribute__((always_inline)) inline

// What the wide chunks of one row share.
struct WideRow {
  const WideWindows& windows;
  const int32_t* offsets;  // the windows' positions as distances, 2 x kWidePairs per window
  const uint8_t* bytes;    // the loaded image's row
  const uint16_t* words;   // the same as words
  std::ptrdiff_t stride;
  int width;
  // Rows whose bars reach past the top or bottom leave the columns near the
  // left and right borders to the chunks of eight; on the others a bar
  // reaches past one border at most.
  bool interior;
  // Where bars reach past a border (zeros outside add nothing to the sums),
  // the reciprocals of the divisors by slot and direction, as EdgeDivisors;
  // the slot of the row (kInsideSlot on rows inside).
  const uint32_t* edgeReciprocals;
  int rowSlot;
  // floor(sum / count) of a 3 x 3 sum as (sum x this) >> 16: 7282 for nine
  // pixels, 10923 for six in the first and last rows; exact for sums up to
  // count x 255.
  int16_t ninthOrSixth;

  const int32_t* Offsets(int base) const { return &offsets[static_cast<size_t>(base) * 2 * kWidePairs]; }
};

KVR_AVX512 __m512i WordsAt(const uint16_t* pixels) { return _mm512_loadu_si512(pixels); }

KVR_AVX512 __m512i BarWordsAt(const uint16_t* centre, std::ptrdiff_t offset) {
  return _mm512_add_epi16(WordsAt(centre + offset), WordsAt(centre - offset));
}

// Each lane's weight pair from a pair's row of the window's directions, by
// the lane's step (dword indices), for lanes spanning up to kWidth directions.
template <int kWidth>
KVR_AVX512 __m512i PickedPairs(const uint32_t* row, __m512i steps) {
  if constexpr (kWidth == 1) {
    (void)steps;
    return _mm512_set1_epi32(static_cast<int>(row[0]));
  } else if constexpr (kWidth == 16) {
    return _mm512_permutexvar_epi32(steps, _mm512_loadu_si512(row));
  } else {
    return _mm512_permutex2var_epi32(_mm512_loadu_si512(row), steps, _mm512_loadu_si512(row + 16));
  }
}

// floor(sum / kKernelTotalWeight), as DivideByTotalWeight.
KVR_AVX512 __m512i WideQuotients(__m512i sums) {
  const __m512i reciprocal = _mm512_set1_epi32(static_cast<int>(kTotalReciprocal));
  const __m512i even = _mm512_srli_epi64(_mm512_mul_epu32(sums, reciprocal), 48);
  const __m512i odd = _mm512_srli_epi64(_mm512_mul_epu32(_mm512_srli_epi64(sums, 32), reciprocal), 48);
  return _mm512_or_si512(even, _mm512_slli_epi64(odd, 32));
}

// The means of thirty-two pixels around `centre` over one window. Word
// unpacking leaves lanes 0-3 of each group of eight in `low` and 4-7 in
// `high`, the order in which packing the quotients restores them; the steps
// come in the same order.
template <int kWidth>
KVR_AVX512 void AddWidePair(__m512i& low, __m512i& high, __m512i first, __m512i second, const uint32_t* row,
                            __m512i lowSteps, __m512i highSteps) {
  const __m512i lowPairs = PickedPairs<kWidth>(row, lowSteps);
  const __m512i highPairs = kWidth == 1 ? lowPairs : PickedPairs<kWidth>(row, highSteps);
  low = _mm512_add_epi32(low, _mm512_madd_epi16(_mm512_unpacklo_epi16(first, second), lowPairs));
  high = _mm512_add_epi32(high, _mm512_madd_epi16(_mm512_unpackhi_epi16(first, second), highPairs));
}

// floor(sums / divisors) lane by lane, as (sum x m) >> 42 with each lane's
// m = ceil(2^42 / divisor) in its dword: m x divisor exceeds 2^42 by less
// than the divisor, so the product overshoots sum / divisor by less than
// sum / 2^42 < 2^-17, less than 1 / divisor for every divisor below 2^17,
// and never reaches the next whole number.
constexpr int kReciprocalShift = 42;
static_assert(kKernelTotalWeight < 1 << 17, "divisors must stay below 2^17");

KVR_AVX512 __m512i QuotientsBy(__m512i sums, __m512i reciprocals) {
  const __m512i even = _mm512_srli_epi64(_mm512_mul_epu32(sums, reciprocals), kReciprocalShift);
  const __m512i odd = _mm512_srli_epi64(
      _mm512_mul_epu32(_mm512_srli_epi64(sums, 32), _mm512_srli_epi64(reciprocals, 32)), kReciprocalShift);
  return _mm512_or_si512(even, _mm512_slli_epi64(odd, 32));
}

// EdgeDivisors as those reciprocals.
using EdgeReciprocalTable = std::array<uint32_t, std::tuple_size_v<EdgeDivisorTable>>;
EdgeReciprocalTable BuildEdgeReciprocals() {
  const EdgeDivisorTable& divisors = EdgeDivisors();
  EdgeReciprocalTable reciprocals;
  for (size_t i = 0; i < divisors.size(); ++i)
    reciprocals[i] = static_cast<uint32_t>(((uint64_t{1} << kReciprocalShift) + divisors[i] - 1) / divisors[i]);
  return reciprocals;
}

const EdgeReciprocalTable& EdgeReciprocals() {
  static const EdgeReciprocalTable reciprocals = BuildEdgeReciprocals();
  return reciprocals;
}

// Reciprocals of the lanes' divisors in `low` and `high` order, where bars
// reach past a border; without a table every bar lies inside.
struct LaneDivisors {
  const uint32_t* table;
  __m512i low, high;
};

template <int kWidth>
KVR_AVX512 __m256i WideMeans(const uint16_t* centre, const int32_t* offsets, const uint32_t* weights, int pairCount,
                             __m512i lowSteps, __m512i highSteps, const LaneDivisors& divisors) {
  __m512i low = _mm512_setzero_si512(), high = _mm512_setzero_si512();
  AddWidePair<kWidth>(low, high, WordsAt(centre), BarWordsAt(centre, offsets[1]), weights, lowSteps, highSteps);
  for (int k = 1; k < pairCount; ++k)
    AddWidePair<kWidth>(low, high, BarWordsAt(centre, offsets[2 * k]), BarWordsAt(centre, offsets[2 * k + 1]),
                        weights + k * kWideDirections, lowSteps, highSteps);
  if (divisors.table) {
    low = QuotientsBy(low, divisors.low);
    high = QuotientsBy(high, divisors.high);
  } else {
    low = WideQuotients(low);
    high = WideQuotients(high);
  }
  return _mm512_cvtepi16_epi8(_mm512_packs_epi32(low, high));
}

// The divisor slots of the chunk's lanes given as dwords: the row's, or on rows
// inside, those of the columns near the left and right borders.
KVR_AVX512 __m512i LaneSlots(const WideRow& row, int x, __m512i lanes) {
  const __m512i rowSlot = _mm512_set1_epi32(row.rowSlot);
  if (!row.interior) return rowSlot;
  const __m512i columns = _mm512_add_epi32(lanes, _mm512_set1_epi32(x));
  const __m512i fromRight = _mm512_sub_epi32(_mm512_set1_epi32(row.width - 1 + kEdgeColumns), columns);
  const __m512i slot =
      _mm512_mask_mov_epi32(rowSlot, _mm512_cmplt_epi32_mask(columns, _mm512_set1_epi32(kEdgeColumns)), columns);
  return _mm512_mask_mov_epi32(slot, _mm512_cmpgt_epi32_mask(columns, _mm512_set1_epi32(row.width - 1 - kEdgeColumns)),
                               fromRight);
}

// The largest of 32 steps.
KVR_AVX512 int LargestWideStep(__m256i steps) {
  const __m128i half = _mm_max_epu8(_mm256_castsi256_si128(steps), _mm256_extracti128_si256(steps, 1));
  const __m128i words = _mm_max_epu16(_mm_cvtepu8_epi16(half), _mm_cvtepu8_epi16(_mm_srli_si128(half, 8)));
  // The largest word is the smallest of their complements.
  return 0xFFFF - (_mm_cvtsi128_si32(_mm_minpos_epu16(_mm_xor_si128(words, _mm_set1_epi16(-1)))) & 0xFFFF);
}

// The lowest direction among `lanes` (bytes 0..119).
KVR_AVX512 int LowestWideDirection(__m256i directions, __mmask32 lanes) {
  const __m256i masked = _mm256_mask_mov_epi8(_mm256_set1_epi8(kHalfCircleSteps), lanes, directions);
  const __m128i half = _mm_min_epu8(_mm256_castsi256_si128(masked), _mm256_extracti128_si256(masked, 1));
  const __m128i words = _mm_min_epu16(_mm_cvtepu8_epi16(half), _mm_cvtepu8_epi16(_mm_srli_si128(half, 8)));
  return _mm_cvtsi128_si32(_mm_minpos_epu16(words)) & 0xFFFF;
}

KVR_AVX512 __m256i WideStepsFrom(__m256i directions, int base) {
  const __m256i bases = _mm256_set1_epi8(static_cast<char>(base));
  const __m256i difference = _mm256_sub_epi8(directions, bases);
  return _mm256_mask_add_epi8(difference, _mm256_cmplt_epu8_mask(directions, bases), difference,
                              _mm256_set1_epi8(kHalfCircleSteps));
}

// The means of the lanes of `window` over the window of directions from
// `base`, whose lanes' largest step is `largest`.
KVR_AVX512 __m256i WindowMeansWide(const WideRow& row, const uint16_t* centre, int base, __m256i steps,
                                   __mmask32 window, int largest, const LaneDivisors& divisors) {
  // Lanes in the order unpacking leaves them: 0-3 of each group of eight, then 4-7.
  const __m256i laneOrder = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  // Lanes outside the window take step 0: their sums are thrown away.
  const __m256i ordered = _mm256_permutevar8x32_epi32(_mm256_maskz_mov_epi8(window, steps), laneOrder);
  const __m512i lowSteps = _mm512_cvtepu8_epi32(_mm256_castsi256_si128(ordered));
  const __m512i highSteps = _mm512_cvtepu8_epi32(_mm256_extracti128_si256(ordered, 1));
  // Only the pairs the lanes' directions reach.
  const int32_t* offsets = row.Offsets(base);
  const uint32_t* weights = row.windows.Weights(base);
  const int pairCount = row.windows.pairsForSpan[base][largest];
  return largest == 0   ? WideMeans<1>(centre, offsets, weights, pairCount, lowSteps, highSteps, divisors)
         : largest < 16 ? WideMeans<16>(centre, offsets, weights, pairCount, lowSteps, highSteps, divisors)
                        : WideMeans<32>(centre, offsets, weights, pairCount, lowSteps, highSteps, divisors);
}

// Thirty-two pixels whose bars lie inside the image, the lanes of `active`
// smoothed, the others copied; only the lanes of `stored` are written. Windows are chosen as ForEachWindow does, only
// wider: the narrowest kind that takes in the lanes from the lowest direction
// left, or from where it wraps past 119 if that takes in every lane. With a
// plan, windows chosen in an earlier pass for the same lanes are taken again.
KVR_AVX512 void SmoothWideChunk(const WideRow& row, int x, const uint8_t* directions, __mmask32 active,
                                __mmask32 stored, uint8_t* out, WindowPlan* plan) {
  const uint16_t* centre = row.words + x;
  const __m256i laneDirections = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(directions)),
                                                  _mm256_set1_epi8(kDirectionBits));
  // Lanes in the order unpacking leaves them: 0-3 of each group of eight, then 4-7.
  const __m256i laneOrder = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  const bool nearSide = x < kKernelReach || x + kWideLanes - 1 + kKernelReach >= row.width;
  LaneDivisors divisors{nullptr, _mm512_setzero_si512(), _mm512_setzero_si512()};
  if (!row.interior || nearSide) {
    // Each lane's divisor from its slot and direction; on rows inside, the
    // slots of the columns near the left and right borders.
    const __m256i ordered =
        _mm256_permutevar8x32_epi32(_mm256_min_epu8(laneDirections, _mm256_set1_epi8(kHalfCircleSteps - 1)), laneOrder);
    const __m512i steps = _mm512_set1_epi32(kHalfCircleSteps);
    const __m512i lowIndices = _mm512_add_epi32(
        _mm512_mullo_epi32(
            LaneSlots(row, x, _mm512_setr_epi32(0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27)), steps),
        _mm512_cvtepu8_epi32(_mm256_castsi256_si128(ordered)));
    const __m512i highIndices = _mm512_add_epi32(
        _mm512_mullo_epi32(
            LaneSlots(row, x, _mm512_setr_epi32(4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31)), steps),
        _mm512_cvtepu8_epi32(_mm256_extracti128_si256(ordered, 1)));
    divisors.table = row.edgeReciprocals;
    divisors.low = _mm512_i32gather_epi32(lowIndices, row.edgeReciprocals, 4);
    divisors.high = _mm512_i32gather_epi32(highIndices, row.edgeReciprocals, 4);
  }
  const __mmask32 undirected =
      _mm256_mask_cmpgt_epu8_mask(active, laneDirections, _mm256_set1_epi8(kHalfCircleSteps - 1));
  __m256i result = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.bytes + x));
  if (undirected) {
    __m512i sum = _mm512_setzero_si512();
    for (std::ptrdiff_t rowOffset : {-row.stride, std::ptrdiff_t{0}, row.stride})
      for (int column = -1; column <= 1; ++column) sum = _mm512_add_epi16(sum, WordsAt(centre + rowOffset + column));
    __m512i multipliers = _mm512_set1_epi16(row.ninthOrSixth);
    if (row.interior && nearSide) {
      // Six pixels in the first and last columns.
      const __m512i columns =
          _mm512_add_epi16(_mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13,
                                            12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0),
                           _mm512_set1_epi16(static_cast<int16_t>(x)));
      const __mmask32 sides = _mm512_cmpeq_epi16_mask(columns, _mm512_setzero_si512()) |
                              _mm512_cmpeq_epi16_mask(columns, _mm512_set1_epi16(static_cast<int16_t>(row.width - 1)));
      multipliers = _mm512_mask_mov_epi16(multipliers, sides, _mm512_set1_epi16(10923));
    }
    const __m256i means = _mm512_cvtepi16_epi8(_mm512_mulhi_epu16(sum, multipliers));
    result = _mm256_mask_blend_epi8(undirected, result, means);
  }
  __mmask32 remaining = active & ~undirected;
  const __m256i widest = _mm256_set1_epi8(kWideDirections);
  if (plan && plan->count != WindowPlan::kUnplanned && plan->lanes == remaining) {
    // The same lanes give the same windows, found again from their bases.
    for (int w = 0; w < plan->count; ++w) {
      const int base = plan->bases[w];
      const __m256i steps = WideStepsFrom(laneDirections, base);
      const __mmask32 window = _mm256_mask_cmplt_epu8_mask(remaining, steps, widest);
      remaining &= ~window;
      result = _mm256_mask_blend_epi8(
          window, result, WindowMeansWide(row, centre, base, steps, window, plan->largestSteps[w], divisors));
    }
  } else {
    WindowPlan chosen;
    chosen.lanes = remaining;
    chosen.count = 0;
    while (remaining) {
      int base = LowestWideDirection(laneDirections, remaining);
      __m256i steps = WideStepsFrom(laneDirections, base);
      __mmask32 window = _mm256_mask_cmplt_epu8_mask(remaining, steps, widest);
      if (window != remaining) {
        const int wrapped = LowestWideDirection(laneDirections, remaining & ~window);
        const __m256i wrappedSteps = WideStepsFrom(laneDirections, wrapped);
        if (_mm256_mask_cmplt_epu8_mask(remaining, wrappedSteps, widest) == remaining) {
          base = wrapped;
          steps = wrappedSteps;
          window = remaining;
        }
      }
      remaining &= ~window;
      const int largest = LargestWideStep(_mm256_maskz_mov_epi8(window, steps));
      if (chosen.count < WindowPlan::kMostWindows) {
        chosen.bases[chosen.count] = static_cast<uint8_t>(base);
        chosen.largestSteps[chosen.count] = static_cast<uint8_t>(largest);
        ++chosen.count;
      } else {
        chosen.count = WindowPlan::kMostWindows + 1;
      }
      result =
          _mm256_mask_blend_epi8(window, result, WindowMeansWide(row, centre, base, steps, window, largest, divisors));
    }
    if (plan) *plan = chosen.count > WindowPlan::kMostWindows ? WindowPlan() : chosen;
  }
  _mm256_mask_storeu_epi8(out, stored, result);
}

// Whether every pixel a bar or a 3 x 3 window of the chunk at x reaches
// holds the value at x: then every mean of the chunk is that value. Large
// parts of a binarised image are so; the centre row, which rarely is
// otherwise, is looked at first.
KVR_AVX512 __mmask64 ReachDiffers(const uint8_t* first, __m512i value) {
  // The reach's columns; a masked load does not touch the bytes past them.
  const __mmask64 columns = (__mmask64{1} << (kWideLanes + 2 * kKernelReach)) - 1;
  return _mm512_mask_cmpneq_epi8_mask(columns, _mm512_maskz_loadu_epi8(columns, first), value);
}

KVR_AVX512 bool UniformReach(const WideRow& row, int x) {
  const uint8_t* first = row.bytes + x - kKernelReach;
  const __m512i value = _mm512_set1_epi8(static_cast<char>(row.bytes[x]));
  if (ReachDiffers(first, value)) return false;
  __mmask64 any = 0;
  for (int r = 1; r <= kKernelReach; ++r)
    any |= ReachDiffers(first + r * row.stride, value) | ReachDiffers(first - r * row.stride, value);
  return any == 0;
}

// A row at least 32 pixels wide in chunks of 32 (the last may overlap its
// neighbour). On rows near the top and bottom, lanes whose bars reach past
// the left or right border are left to the chunks of eight at either end.
KVR_AVX512_TARGET void SmoothWideRow(const RowOfChunks& row, const WideRow& wide, const uint8_t* directions,
                                     const uint8_t* passes, uint8_t* out, WindowPlan* plan) {
  const int lastChunk = row.width - kWideLanes;
  const __m256i before = _mm256_set1_epi8(static_cast<char>(row.pass - 1));
  const __mmask32 leftInside = ~__mmask32{0} << kKernelReach;
  const __mmask32 rightInside = ~__mmask32{0} >> kKernelReach;
  for (int next = 0;; next += kWideLanes) {
    // The last chunk overlaps its neighbour: only the lanes past it are new.
    const int x = std::min(next, lastChunk);
    const __mmask32 fresh = ~__mmask32{0} << (next - x);
    __mmask32 active =
        _mm256_mask_cmpgt_epi8_mask(fresh, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(passes + x)), before);
    if (!wide.interior && x == 0) active &= leftInside;
    if (!wide.interior && x == lastChunk) active &= rightInside;
    if (!active || UniformReach(wide, x)) {
      _mm256_mask_storeu_epi8(out + x, fresh, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wide.bytes + x)));
    } else {
      SmoothWideChunk(wide, x, directions + x, active, fresh, out + x, plan);
    }
    if (plan) ++plan;
    if (x == lastChunk) break;
  }
  if (wide.interior) return;
  SmoothEightAvx2(row, 0, directions, passes, out);
  SmoothEightAvx2(row, row.width - kLanes, directions + row.width - kLanes, passes + row.width - kLanes,
                  out + row.width - kLanes);
}
// A row of bytes as words, for the word path's ring.
KVR_AVX512_TARGET void WidenRow(const uint8_t* bytes, std::ptrdiff_t count, uint16_t* words) {
  std::ptrdiff_t i = 0;
  for (; i + kWideLanes <= count; i += kWideLanes)
    _mm512_storeu_si512(words + i,
                        _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i))));
  const __mmask32 tail = (__mmask32{1} << (count - i)) - 1;  // fewer than 32 left
  _mm512_mask_storeu_epi16(words + i, tail, _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(tail, bytes + i)));
}
#undef KVR_AVX512
#undef KVR_AVX512_TARGET
#else
void WidenRow(const uint8_t* bytes, std::ptrdiff_t count, uint16_t* words) { std::copy_n(bytes, count, words); }
#endif

}  // namespace

DirectionalSmoother::DirectionalSmoother(int width, int height)
    : width_(width),
      height_(height),
      stride_(static_cast<std::ptrdiff_t>(width) + kLeftMargin + kRightMargin),
      framedSize_(static_cast<size_t>(stride_) * (height + 2 * kFrameRows)),
      framed_(new uint8_t[framedSize_]),
      inside_(static_cast<size_t>(stride_) * (kInsideRows + 2 * kKernelReach)),
      offsets_(kWindowKinds * kHalfCircleSteps * kWindowPositions) {
  ClearFrame(framed_.get());
  const WindowTable& windows = Windows();
  for (int kind = 0; kind < kWindowKinds; ++kind)
    for (int base = 0; base < kHalfCircleSteps; ++base) {
      const DirectionWindow& window = windows[kind][base];
      for (int q = 0; q < kWindowPositions; ++q)
        offsets_[(kind * kHalfCircleSteps + base) * kWindowPositions + q] =
            static_cast<int32_t>(window.rowOffset[q] * stride_ + window.columnOffset[q]);
    }
  for (int row = kKernelReach; row < kKernelReach + std::min(height, kInsideRows); ++row)
    std::fill_n(&inside_[static_cast<size_t>(row) * stride_ + kLeftMargin], width, uint8_t{1});
}

template <typename Pixel>
void DirectionalSmoother::ClearFrame(Pixel* framed) const {
  const size_t imageStart = static_cast<size_t>(kFrameRows) * stride_;
  const size_t imageEnd = static_cast<size_t>(kFrameRows + height_) * stride_;
  std::fill_n(framed, imageStart, Pixel{0});
  std::fill(framed + imageEnd, framed + framedSize_, Pixel{0});
  for (int y = 0; y < height_; ++y) {
    Pixel* row = &framed[static_cast<size_t>(y + kFrameRows) * stride_];
    std::fill_n(row, kLeftMargin, Pixel{0});
    std::fill(row + kLeftMargin + width_, row + stride_, Pixel{0});
  }
}

void DirectionalSmoother::Load(const GreyImage& image) {
  for (int y = 0; y < height_; ++y) std::copy_n(&image.pixels[static_cast<size_t>(y) * width_], width_, FramedRow(y));
  wordsLoaded_ = false;
#if KVR_DIRECTIONAL_AVX2
  if (!WordPath()) return;
  if (!wordRing_) {
    wordRing_.reset(new uint16_t[static_cast<size_t>(kWordRows + kRepeatedWordRows) * stride_]);
    const WideWindows& windows = WideWindowTable();
    wideOffsets_.resize(windows.positions.size());
    for (size_t i = 0; i < windows.positions.size(); ++i)
      wideOffsets_[i] = static_cast<int32_t>(windows.positions[i][0] * stride_ + windows.positions[i][1]);
  }
  wordsBegin_ = wordsEnd_ = 0;
  wordsLoaded_ = true;
#endif
}

const uint16_t* DirectionalSmoother::WordRow(int y) const {
  // Framed rows y .. y + 2 x kFrameRows hold the bars of image row y.
  const int first = y, last = y + 2 * kFrameRows;
  if (first < wordsBegin_ || first > wordsEnd_) wordsBegin_ = wordsEnd_ = first;
  for (; wordsEnd_ <= last; ++wordsEnd_) {
    const uint8_t* bytes = &framed_[static_cast<size_t>(wordsEnd_) * stride_];
    const int slot = wordsEnd_ % kWordRows;
    WidenRow(bytes, stride_, &wordRing_[static_cast<size_t>(slot) * stride_]);
    if (slot < kRepeatedWordRows) WidenRow(bytes, stride_, &wordRing_[static_cast<size_t>(slot + kWordRows) * stride_]);
  }
  wordsBegin_ = std::max(wordsBegin_, wordsEnd_ - kWordRows);
  return &wordRing_[static_cast<size_t>(first % kWordRows + kFrameRows) * stride_ + kLeftMargin];
}

const uint8_t* DirectionalSmoother::InsideRow(int y) const {
  // Rows of ones between kKernelReach zero rows on either side: the centre row
  // is placed so that exactly the rows outside the image read zeros.
  const int insideRows = std::min(height_, kInsideRows);
  int row = kKernelReach + kKernelReach;  // a row with a full bar of ones on either side
  if (y < kKernelReach)
    row = kKernelReach + y;
  else if (y >= height_ - kKernelReach)
    row = kKernelReach + insideRows - (height_ - y);
  return &inside_[static_cast<size_t>(row) * stride_ + kLeftMargin];
}

bool DirectionalSmoother::WordPath() const {
#if KVR_DIRECTIONAL_AVX2
  // Images more than a bar high have divisors by direction for every row.
  return WidestLanesAvailable() && width_ >= kWideLanes && height_ > 2 * kKernelReach;
#else
  return false;
#endif
}

int DirectionalSmoother::PlannedChunksPerRow() const {
#if KVR_DIRECTIONAL_AVX2
  if (wordsLoaded_) return (width_ + kWideLanes - 1) / kWideLanes;
#endif
  return width_ < 2 * kLanes ? 0 : (width_ + 2 * kLanes - 1) / (2 * kLanes);
}

size_t DirectionalSmoother::PlanCount() const { return static_cast<size_t>(height_) * PlannedChunksPerRow(); }

const int32_t* DirectionalSmoother::RowDivisors(int y) const {
  const int slot = EdgeSlot(y, height_);
  if (slot < 0) return &EdgeDivisors()[static_cast<size_t>(kInsideSlot) * kHalfCircleSteps];
  if (height_ < kEdgeMinimumWidth) return nullptr;
  return &EdgeDivisors()[static_cast<size_t>(kRowEdgeSlots + slot) * kHalfCircleSteps];
}

void DirectionalSmoother::SmoothRow(int y, const uint8_t* directions, const uint8_t* passes, int pass,
                                    GreyImage& target, WindowPlan* plans) const {
  const bool interior = y >= kKernelReach && y + kKernelReach < height_;
  const bool wide = UseAvx2();
  // Both paths read one direction's weights by row; with AVX2 the wider
  // windows pick their pairs by position.
  const RowOfChunks row{
      Windows(),
      {WeightRows(0).data(), wide ? nullptr : WeightRows(1).data(), wide ? nullptr : WeightRows(2).data()},
      {nullptr, wide ? PairsByPosition(1).data() : nullptr, wide ? PairsByPosition(2).data() : nullptr},
      offsets_.data(),
      FramedRow(y),
      InsideRow(y),
      stride_,
      width_,
      height_,
      y,
      pass,
      wide,
      interior,
      RowDivisors(y),
      interior && width_ >= kEdgeMinimumWidth ? EdgeDivisors().data() : nullptr};
  uint8_t* out = &target.pixels[static_cast<size_t>(y) * width_];
  if (width_ < kLanes) {
    // One chunk reaching into the margin; only the image's own lanes count.
    alignas(16) uint8_t laneDirections[kLanes] = {}, lanePasses[kLanes] = {}, result[kLanes];
    std::copy_n(directions, width_, laneDirections);
    std::copy_n(passes, width_, lanePasses);
    SmoothChunk(row, 0, laneDirections, lanePasses, result);
    std::copy_n(result, width_, out);
    return;
  }
  if (width_ < 2 * kLanes) {
    // Two chunks of eight, the second overlapping the first.
    SmoothChunk(row, 0, directions, passes, out);
    SmoothChunk(row, width_ - kLanes, directions + width_ - kLanes, passes + width_ - kLanes, out + width_ - kLanes);
    return;
  }
  WindowPlan* plan = plans ? plans + static_cast<size_t>(y) * PlannedChunksPerRow() : nullptr;
#if KVR_DIRECTIONAL_AVX2
  if (wordsLoaded_) {
    const int16_t ninthOrSixth = y == 0 || y == height_ - 1 ? 10923 : 7282;
    const WideRow wideRow{WideWindowTable(),
                          wideOffsets_.data(),
                          FramedRow(y),
                          WordRow(y),
                          stride_,
                          width_,
                          interior,
                          EdgeReciprocals().data(),
                          interior ? kInsideSlot : kRowEdgeSlots + EdgeSlot(y, height_),
                          ninthOrSixth};
    return SmoothWideRow(row, wideRow, directions, passes, out, plan);
  }
  if (wide) return SmoothSixteensAvx2(row, directions, passes, out, plan);
#endif
  SmoothSixteens(row, directions, passes, out, plan);
}

void DirectionalSmoother::SmoothEveryPixel(const uint8_t* directions, GreyImage& target) const {
  const std::vector<uint8_t> onePass(width_, 1);
  for (int y = 0; y < height_; ++y)
    SmoothRow(y, directions + static_cast<size_t>(y) * width_, onePass.data(), 1, target);
}

GreyImage SmoothAlongDirections(const GreyImage& image, const GreyImage& directions) {
  DirectionalSmoother smoother(image.width, image.height);
  smoother.Load(image);
  GreyImage smoothed(image.width, image.height);
  smoother.SmoothEveryPixel(directions.pixels.data(), smoothed);
  return smoothed;
}

}  // namespace kvr::engine
