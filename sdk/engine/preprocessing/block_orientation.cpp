#include "sdk/engine/preprocessing/block_orientation.h"

#include "sdk/engine/preprocessing/orientation_estimates.h"

namespace kvr::engine {
namespace {

// Sums a per-pixel quantity over each whole block (image border pixels hold
// zero in every quantity used here).
template <typename Value>
std::vector<int64_t> SumPerBlock(const std::vector<Value>& values, int imageWidth, int blocksWide, int blocksHigh) {
  std::vector<int64_t> sums(static_cast<size_t>(blocksWide) * blocksHigh, 0);
  for (int by = 0; by < blocksHigh; ++by)
    for (int y = by * kBlockSide; y < (by + 1) * kBlockSide; ++y)
      for (int bx = 0; bx < blocksWide; ++bx) {
        int64_t sum = 0;
        const Value* row = values.data() + static_cast<size_t>(y) * imageWidth + bx * kBlockSide;
        for (int i = 0; i < kBlockSide; ++i) sum += row[i];
        sums[static_cast<size_t>(by) * blocksWide + bx] += sum;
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
      if (nx < 0 || ny < 0 || nx >= blocksWide || ny >= blocksHigh) continue;
      total += sums[static_cast<size_t>(ny) * blocksWide + nx];
      ++count;
    }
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
      if (support <= 4) kept[static_cast<size_t>(by) * field.width + bx] = kBlockWithoutDirection;
    }
  field.direction = kept;
}

BlockField EmptyField(const GreyImage& image) {
  BlockField field;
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
  GradientProducts products = ComputeGradientProducts(image);
  auto xx = SumPerBlock(products.xx, image.width, field.width, field.height);
  auto yy = SumPerBlock(products.yy, image.width, field.width, field.height);
  auto xy = SumPerBlock(products.xy, image.width, field.width, field.height);

  constexpr int64_t kBlockNormaliser = 2304;  // 3 x 3 blocks of 256 pixels
  std::vector<uint8_t> reliable(field.direction.size());
  for (int by = 0; by < field.height; ++by)
    for (int bx = 0; bx < field.width; ++bx) {
      TensorSums sums{NeighbourhoodSum(xx, bx, by, field.width, field.height, nullptr),
                      NeighbourhoodSum(yy, bx, by, field.width, field.height, nullptr),
                      NeighbourhoodSum(xy, bx, by, field.width, field.height, nullptr)};
      size_t index = static_cast<size_t>(by) * field.width + bx;
      field.direction[index] = static_cast<uint8_t>(RidgeDirectionFromTensor(sums, kBlockNormaliser));
      field.quality[index] = static_cast<uint8_t>(BlockCoherence(sums, settings.minimumGradientStrength));
      reliable[index] = field.quality[index] > settings.coherenceThreshold;
    }
  KeepSupportedDirections(field, reliable);
  return field;
}

BlockField ComputeBlockFieldFromFourDirections(const GreyImage& image, const EngineContext& settings) {
  BlockField field = EmptyField(image);
  if (field.direction.empty()) return field;
  DirectionalEnergies energies = ComputeDirectionalEnergies(image);
  auto horizontal = SumPerBlock(energies.horizontal, image.width, field.width, field.height);
  auto falling = SumPerBlock(energies.fallingDiagonal, image.width, field.width, field.height);
  auto vertical = SumPerBlock(energies.vertical, image.width, field.width, field.height);
  auto rising = SumPerBlock(energies.risingDiagonal, image.width, field.width, field.height);

  const int64_t strengthFloor = 512 * static_cast<int64_t>(settings.secondMethodBlockStrength);
  std::vector<uint8_t> reliable(field.direction.size());
  for (int by = 0; by < field.height; ++by)
    for (int bx = 0; bx < field.width; ++bx) {
      int blocks = 1;
      int64_t verticalMean = NeighbourhoodSum(vertical, bx, by, field.width, field.height, &blocks) / blocks;
      int64_t risingMean = 71 * NeighbourhoodSum(rising, bx, by, field.width, field.height, nullptr) / (100 * blocks);
      int64_t horizontalMean = NeighbourhoodSum(horizontal, bx, by, field.width, field.height, nullptr) / blocks;
      int64_t fallingMean = 71 * NeighbourhoodSum(falling, bx, by, field.width, field.height, nullptr) / (100 * blocks);
      FourDirectionEstimate estimate =
          EstimateFromFourDirections(verticalMean, risingMean, horizontalMean, fallingMean);
      if (estimate.strongest <= strengthFloor) estimate.unreliability = 255;
      size_t index = static_cast<size_t>(by) * field.width + bx;
      field.direction[index] = static_cast<uint8_t>(estimate.direction);
      field.quality[index] = static_cast<uint8_t>(estimate.unreliability);
      reliable[index] = estimate.unreliability < settings.secondMethodBlockDensity;
    }
  KeepSupportedDirections(field, reliable);
  return field;
}

}  // namespace kvr::engine
