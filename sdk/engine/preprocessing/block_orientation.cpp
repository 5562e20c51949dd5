/*
 * Builds a field of one ridge direction per 16 x 16 block from a grey image, by one of two
 * methods: summed gradient tensor products, or four directional energies. Both take per-pixel
 * channels one row at a time, sum them over each whole block with SumPerBlock, then sum each
 * block's clipped 3 x 3 block neighbourhood to get a direction and a quality byte. A last pass
 * drops the direction of each block with too few reliable blocks around it. Pixels of partial
 * blocks at the right and bottom take no part, and an image with no whole block gives an empty
 * field.
 */
#include "sdk/engine/preprocessing/block_orientation.h"

#include <algorithm>

#include "sdk/engine/preprocessing/four_direction_estimates.h"
#include "sdk/engine/preprocessing/orientation_estimates.h"
#include "sdk/engine/preprocessing/wide_lanes.h"

namespace kvr::engine {
namespace {

// columns[i] += row[i], in the widest lanes the processor has.
__attribute__((always_inline)) inline void AddRowBody(const int32_t* __restrict row, int32_t* __restrict columns,
                                                      size_t count) {
  // `__restrict` promises the compiler that row and columns do not overlap, so this loop can
  // vectorise in each target copy below.
  for (size_t i = 0; i < count; ++i) columns[i] += row[i];
}

#if KVR_WIDE_LANES
__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))) void AddRowAvx512(const int32_t* row, int32_t* columns,
                                                                                size_t count) {
  AddRowBody(row, columns, count);
}

__attribute__((target("avx2"))) void AddRowAvx2(const int32_t* row, int32_t* columns, size_t count) {
  AddRowBody(row, columns, count);
}
#endif

// AVX-512 is tried first, then AVX2, then the plain loop; every path adds the same integers, so
// the result does not depend on which one runs.
void AddRow(const int32_t* row, int32_t* columns, size_t count) {
#if KVR_WIDE_LANES
  if (WidestLanesAvailable()) {
    AddRowAvx512(row, columns, count);
    return;
  }
  if (WideLanesAvailable()) {
    AddRowAvx2(row, columns, count);
    return;
  }
#endif
  AddRowBody(row, columns, count);
}

// Sums per-pixel quantities (channels of a row, as the row functions give
// them) over each whole block; pixels of a last partial block are ignored.
// The row values are 32-bit, which must also hold a block's sum (narrow rows
// are cheaper to fill and add). A block row's rows are first
// added column by column, a loop that vectorises, and then each block's
// columns once.
template <int Channels, typename RowFunction>
std::vector<std::vector<int64_t>> SumPerBlock(const GreyImage& image, int blocksWide, int blocksHigh,
                                              RowFunction rowFunction) {
  std::vector<std::vector<int64_t>> sums(Channels,
                                         std::vector<int64_t>(static_cast<size_t>(blocksWide) * blocksHigh, 0));
  const size_t span = static_cast<size_t>(Channels) * image.width;
  // `row` and `columns` hold Channels runs of image.width values, one run per channel, laid out as
  // they are read back below.
  std::vector<int32_t> row(span), columns(span);
  for (int by = 0; by < blocksHigh; ++by) {
    // `columns` is cleared for each block row and then gathers exactly kBlockSide image rows.
    std::fill(columns.begin(), columns.end(), 0);
    for (int y = by * kBlockSide; y < (by + 1) * kBlockSide; ++y) {
      rowFunction(image, y, row.data());
      AddRow(row.data(), columns.data(), span);
    }
    for (int channel = 0; channel < Channels; ++channel) {
      const int32_t* values = columns.data() + static_cast<size_t>(channel) * image.width;
      int64_t* blockRow = sums[channel].data() + static_cast<size_t>(by) * blocksWide;
      for (int bx = 0; bx < blocksWide; ++bx) {
        int32_t blockSum = 0;
        // Only columns below blocksWide x kBlockSide are read, which is how a partial block on the
        // right is left out.
        for (int i = 0; i < kBlockSide; ++i) blockSum += values[bx * kBlockSide + i];
        blockRow[bx] = blockSum;
      }
    }
  }
  return sums;
}

// Sum over the 3 x 3 block neighbourhood clipped to the field, and how many
// blocks took part.
int64_t NeighbourhoodSum(const std::vector<int64_t>& sums, int bx, int by, int blocksWide, int blocksHigh,
                         int* blockCount) {
  int64_t total = 0;
  int count = 0;
  for (int ny = by - 1; ny <= by + 1; ++ny)
    for (int nx = bx - 1; nx <= bx + 1; ++nx) {
      // Neighbours outside the field are skipped: a corner block sums 4 blocks, an edge block 6
      // and an interior block 9.
      if (nx < 0 || ny < 0 || nx >= blocksWide || ny >= blocksHigh) continue;
      total += sums[static_cast<size_t>(ny) * blocksWide + nx];
      ++count;
    }
  // Callers that need no count pass nullptr.
  if (blockCount) *blockCount = count;
  return total;
}

// Drops the direction of blocks with too few reliable blocks around them.
void KeepSupportedDirections(BlockField& field, const std::vector<uint8_t>& reliable) {
  std::vector<uint8_t> kept = field.direction;
  for (int by = 0; by < field.height; ++by)
    for (int bx = 0; bx < field.width; ++bx) {
      int support = 0;
      for (int ny = by - 1; ny <= by + 1; ++ny)
        for (int nx = bx - 1; nx <= bx + 1; ++nx)
          if (nx >= 0 && ny >= 0 && nx < field.width && ny < field.height)
            support += reliable[static_cast<size_t>(ny) * field.width + nx];
      // Support includes the block itself and needs 5 reliable blocks to keep a direction. A
      // corner block has only 4 blocks in reach, so it always ends up without a direction.
      if (support <= 4) kept[static_cast<size_t>(by) * field.width + bx] = kBlockWithoutDirection;
    }
  field.direction = kept;
}

BlockField EmptyField(const GreyImage& image) {
  BlockField field;
  // Integer division: an image 40 pixels wide gives 2 blocks, and one under 16 pixels gives none,
  // which the callers' empty check catches.
  field.width = image.width / kBlockSide;
  field.height = image.height / kBlockSide;
  field.direction.assign(static_cast<size_t>(field.width) * field.height, kBlockWithoutDirection);
  field.quality.assign(field.direction.size(), 0);
  return field;
}

}  // namespace

BlockField ComputeBlockFieldFromGradients(const GreyImage& image, const EngineContext& settings) {
  BlockField field = EmptyField(image);
  if (field.direction.empty()) return field;
  // A block's products stay below 256 x 1530^2, within 32 bits.
  auto products = SumPerBlock<kGradientChannels>(
      image, field.width, field.height,
      [](const GreyImage& rows, int y, int32_t* channels) { GradientProductsOfRow(rows, y, channels); });
  const auto& xx = products[0];
  const auto& yy = products[1];
  const auto& xy = products[2];

  constexpr int64_t kBlockNormaliser = 2304;  // 3 x 3 blocks of 256 pixels
  std::vector<uint8_t> reliable(field.direction.size());
  for (int by = 0; by < field.height; ++by)
    for (int bx = 0; bx < field.width; ++bx) {
      // The block count is not taken here: an edge block's fewer summed pixels share the same
      // fixed normaliser.
      TensorSums sums{NeighbourhoodSum(xx, bx, by, field.width, field.height, nullptr),
                      NeighbourhoodSum(yy, bx, by, field.width, field.height, nullptr),
                      NeighbourhoodSum(xy, bx, by, field.width, field.height, nullptr)};
      size_t index = static_cast<size_t>(by) * field.width + bx;
      field.direction[index] = static_cast<uint8_t>(RidgeDirectionFromTensor(sums, kBlockNormaliser));
      field.quality[index] = static_cast<uint8_t>(BlockCoherence(sums, settings.minimumGradientStrength));
      // A block is reliable only when its coherence is strictly above the threshold.
      reliable[index] = field.quality[index] > settings.coherenceThreshold;
    }
  KeepSupportedDirections(field, reliable);
  return field;
}

BlockField ComputeBlockFieldFromFourDirections(const GreyImage& image, const EngineContext& settings) {
  BlockField field = EmptyField(image);
  if (field.direction.empty()) return field;
  // A block's energies stay below 256 x 2 x 255.
  auto energies = SumPerBlock<kEnergyChannels>(
      image, field.width, field.height,
      [](const GreyImage& rows, int y, int32_t* channels) { DirectionalEnergiesOfRow(rows, y, channels); });
  const auto& horizontal = energies[0];
  const auto& falling = energies[1];
  const auto& vertical = energies[2];
  const auto& rising = energies[3];

  // The strength floor is the setting scaled by 512 before it is compared with the estimate's
  // strongest energy.
  const int64_t strengthFloor = 512 * static_cast<int64_t>(settings.secondMethodBlockStrength);
  std::vector<uint8_t> reliable(field.direction.size());
  for (int by = 0; by < field.height; ++by)
    for (int bx = 0; bx < field.width; ++bx) {
      // The count is read only after the call has set it.
      int blocks = 1;
      const int64_t verticalSum = NeighbourhoodSum(vertical, bx, by, field.width, field.height, &blocks);
      // Clipped neighbourhoods divide by their own count, so corner and edge blocks get true
      // means, as do interior ones.
      int64_t verticalMean = verticalSum / blocks;
      // The product is taken before dividing, so only one truncation happens: a sum of 1000 over 9
      // blocks gives 71000 / 900 = 78.
      int64_t risingMean = 71 * NeighbourhoodSum(rising, bx, by, field.width, field.height, nullptr) / (100 * blocks);
      int64_t horizontalMean = NeighbourhoodSum(horizontal, bx, by, field.width, field.height, nullptr) / blocks;
      int64_t fallingMean = 71 * NeighbourhoodSum(falling, bx, by, field.width, field.height, nullptr) / (100 * blocks);
      FourDirectionEstimate estimate =
          EstimateFromFourDirections(verticalMean, risingMean, horizontalMean, fallingMean);
      // A block at or below the floor is marked fully unreliable but keeps its direction, unless
      // the support pass later drops it.
      if (estimate.strongest <= strengthFloor) estimate.unreliability = 255;
      size_t index = static_cast<size_t>(by) * field.width + bx;
      field.direction[index] = static_cast<uint8_t>(estimate.direction);
      field.quality[index] = static_cast<uint8_t>(estimate.unreliability);
      // Here a lower value is better: a block is reliable only when its unreliability is strictly
      // below the setting.
      reliable[index] = estimate.unreliability < settings.secondMethodBlockDensity;
    }
  KeepSupportedDirections(field, reliable);
  return field;
}

}  // namespace kvr::engine
