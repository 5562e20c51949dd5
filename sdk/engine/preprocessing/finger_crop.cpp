/*
 * Finds the block-aligned rectangle holding the dark part of a grey image, copies it out, and
 * later pastes a processed copy back onto a full-size canvas. FindFingerRegion reduces the image
 * to per-column and per-row darkness and crops each axis on its own with CropAxis. CopyRegion and
 * PlaceRegion copy whole rows of the same CropRegion, which must lie inside the full image.
 */
#include "sdk/engine/preprocessing/finger_crop.h"

#include <algorithm>
#include <vector>

#include "sdk/engine/template/angle_units.h"

namespace kvr::engine {
namespace {

constexpr int kAlignment = kBlockSide;  // crops keep whole field blocks

// First offset and extent along one axis from the darkness of its lines.
void CropAxis(const std::vector<int64_t>& darkness, int threshold, int minimumSide, int* start, int* extent) {
  const int size = static_cast<int>(darkness.size());
  int first = -1, last = -1;
  for (int i = 0; i < size; ++i) {
    if (darkness[i] < threshold) continue;
    if (first < 0) first = i;
    last = i;
  }
  // Nothing dark enough: keep the whole axis.
  if (first < 0) {
    *start = 0;
    *extent = size;
    return;
  }
  int origin = std::min(first, size - minimumSide);
  // Clamping at 0 covers axes shorter than the minimum side.
  origin = std::max(origin, 0) / kAlignment * kAlignment;
  int length = std::max(last - origin + 1, minimumSide);
  length = (length + kAlignment - 1) / kAlignment * kAlignment;
  *start = origin;
  *extent = std::min(length, size - origin);
}

}  // namespace

CropRegion FindFingerRegion(const GreyImage& image, const EngineContext& settings) {
  std::vector<int64_t> columnDarkness(image.width, 0), rowDarkness(image.height, 0);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      int dark = 255 - image.at(x, y);
      columnDarkness[x] += dark;
      rowDarkness[y] += dark;
    }
  // A mean darkness times 100, so the threshold does not depend on image size.
  for (int64_t& value : columnDarkness) value = 100 * value / image.height;
  for (int64_t& value : rowDarkness) value = 100 * value / image.width;
  CropRegion region;
  CropAxis(columnDarkness, settings.cropThreshold, settings.minimumImageSide, &region.x, &region.width);
  CropAxis(rowDarkness, settings.cropThreshold, settings.minimumImageSide, &region.y, &region.height);
  return region;
}

GreyImage CopyRegion(const GreyImage& image, const CropRegion& region) {
  GreyImage part(region.width, region.height);
  for (int y = 0; y < region.height; ++y)
    std::copy_n(&image.pixels[static_cast<size_t>(region.y + y) * image.width + region.x], region.width,
                &part.pixels[static_cast<size_t>(y) * region.width]);
  return part;
}

GreyImage PlaceRegion(const GreyImage& part, const CropRegion& region, int fullWidth, int fullHeight, uint8_t fill) {
  GreyImage full(fullWidth, fullHeight, fill);
  for (int y = 0; y < region.height; ++y)
    std::copy_n(&part.pixels[static_cast<size_t>(y) * region.width], region.width,
                &full.pixels[static_cast<size_t>(region.y + y) * fullWidth + region.x]);
  return full;
}

}  // namespace kvr::engine
