/*
 * Turns one grey image into a FeatureRecord. It optionally crops to the finger, preprocesses the
 * working image, thins it and extracts minutiae, then shifts every coordinate back into full-image
 * space. Images handed back (the write-back selection and the optional stages) are placed into a
 * full-size frame padded with a fill value. When no stages are requested, buffers are moved
 * instead of copied. That is why the mode 1 masked image is taken before the binary image is moved
 * into the skeleton.
 */
#include "sdk/engine/minutiae/feature_extraction.h"

#include <algorithm>
#include <utility>

#include "sdk/engine/minutiae/minutiae_extraction.h"
#include "sdk/engine/preprocessing/finger_crop.h"
#include "sdk/engine/preprocessing/preprocess.h"

namespace kvr::engine {
namespace {

GreyImage Masked(const GreyImage& image, const GreyImage& directions) {
  GreyImage masked(image.width, image.height);
  // A select rather than a branch, so that the loop vectorises.
  const uint8_t* __restrict source = image.pixels.data();
  const uint8_t* __restrict direction = directions.pixels.data();
  uint8_t* __restrict out = masked.pixels.data();
  // Pixels whose direction byte carries kBackgroundBit become kValley and the rest keep the source
  // value, so background is blanked out.
  for (size_t i = 0; i < masked.pixels.size(); ++i) out[i] = direction[i] & kBackgroundBit ? kValley : source[i];
  return masked;
}

// Copies a block field into the record's field shifted by the crop offset in blocks, clipping to
// kMaxFieldSide; cells the crop does not cover keep the value Clear gave them.
void FillField(const BlockField& field, int offsetX, int offsetY, int fullWidth, int fullHeight,
               OrientationField& out) {
  out.Clear();
  // The record's field holds at most 127 blocks a side.
  out.width = std::min(fullWidth, kMaxFieldSide);
  out.height = std::min(fullHeight, kMaxFieldSide);
  for (int by = 0; by < field.height; ++by)
    for (int bx = 0; bx < field.width; ++bx) {
      int column = bx + offsetX, row = by + offsetY;
      if (column < out.width && row < out.height) out.at(column, row) = field.at(bx, by);
    }
}

}  // namespace

ExtractionResult ExtractFeatures(const GreyImage& image, const EngineContext& settings, FeatureRecord& record,
                                 ExtractionStages* stages) {
  CropRegion region{0, 0, image.width, image.height};
  if (settings.cropToFinger) region = FindFingerRegion(image, settings);
  // False both when cropping is off and when the finger region is the whole image; then no copy is
  // made and placed returns its part unchanged.
  const bool cropped = !region.CoversWhole(image);
  const GreyImage* working = &image;
  GreyImage croppedImage;
  if (cropped) {
    croppedImage = CopyRegion(image, region);
    working = &croppedImage;
  }

  PreprocessResult preprocessed = Preprocess(*working, settings);
  // The cropped copy is released here because preprocessing has produced its own images.
  croppedImage = GreyImage();

  // Full-size images: a cropped part placed in the frame, else the part
  // itself, moved when the caller hands over a temporary.
  auto placed = [&](GreyImage part, uint8_t fill) {
    // Moves or copies a cropped part back into a full-size frame, filling the rest with `fill`.
    return cropped ? PlaceRegion(part, region, image.width, image.height, fill) : part;
  };
  // The masked ridges are taken before thinning, so that the skeleton can be
  // made in the binary image's own buffer unless the stages need it too.
  ExtractionResult result;
  if (settings.writeBackImage == 1)
    result.outputImage = placed(Masked(preprocessed.binary, preprocessed.directions), kValley);
  GreyImage skeleton;
  if (stages)
    skeleton = preprocessed.binary;
  else
    skeleton = std::move(preprocessed.binary);
  std::vector<Minutia> minutiae = ExtractMinutiae(preprocessed, settings, skeleton);

  record.clarity = preprocessed.clarity;
  // Minutiae beyond kMaxMinutiaCount are dropped; minutia coordinates are relative to the crop, so
  // the region origin is added back.
  record.minutiaCount = static_cast<int32_t>(std::min<size_t>(minutiae.size(), kMaxMinutiaCount));
  for (int i = 0; i < record.minutiaCount; ++i) {
    record.minutiae[i] = minutiae[i];
    record.minutiae[i].x += region.x;
    record.minutiae[i].y += region.y;
  }
  record.singularPointCount = 0;
  if (settings.storeSingularPoints) {
    for (const SingularPoint& point : preprocessed.singularPoints) {
      SingularPoint& stored = record.singularPoints[record.singularPointCount++];
      stored = point;
      stored.x += region.x;
      stored.y += region.y;
    }
  }
  record.field.Clear();
  // Offsets are in blocks; a region starting at x 64 with 16-pixel blocks gives offsetX 4.
  const int offsetX = region.x / kBlockSide, offsetY = region.y / kBlockSide;
  if (settings.storeOrientationField) {
    // When cropped, the field spans the full image in blocks, e.g. 320 × 240 gives 20 × 15, so the
    // crop's blocks land at their offset.
    int fieldWidth = cropped ? image.width / kBlockSide : preprocessed.field.width;
    int fieldHeight = cropped ? image.height / kBlockSide : preprocessed.field.height;
    if (fieldWidth > 0 && fieldHeight > 0)
      FillField(preprocessed.field, offsetX, offsetY, fieldWidth, fieldHeight, record.field);
  }

  result.quality = preprocessed.quality;
  switch (settings.writeBackImage) {
    case 2:
      result.outputImage = placed(Masked(skeleton, preprocessed.directions), kValley);
      break;
    case 3:
      // The normalised image is moved out only when the stages do not need it afterwards.
      result.outputImage = placed(stages ? preprocessed.normalised : std::move(preprocessed.normalised), kValley);
      break;
    default:
      break;
  }

  if (stages) {
    stages->normalised = placed(preprocessed.normalised, kValley);
    // The padding of the direction stage is marked as background with no direction.
    stages->directions = placed(preprocessed.directions, kBackgroundBit | kNoDirection);
    stages->binary = placed(preprocessed.binary, kValley);
    stages->skeleton = placed(skeleton, kValley);
    stages->field = preprocessed.field;
    stages->fieldOffsetX = offsetX;
    stages->fieldOffsetY = offsetY;
    stages->singularPoints = preprocessed.singularPoints;
    for (SingularPoint& point : stages->singularPoints) {
      point.x += region.x;
      point.y += region.y;
    }
  }
  return result;
}

}  // namespace kvr::engine
