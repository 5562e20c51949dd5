/*
 * Turns the engine's intermediate extraction results into colour PNG pictures. FromGrey lightens a
 * grey image into an RGB base. Line, Tick and Square paint single-colour marks onto that base. The
 * three Draw functions overlay the block orientation field, the background mask or the minutiae on
 * it. WriteStagePictures builds each picture, writes six files under a common prefix and returns
 * false if any write failed.
 */
#include "apps/rezo_extract/stage_pictures.h"

#include <cmath>

#include "sdk/engine/preprocessing/line_drawing.h"

namespace kvr::apps {
namespace {

using engine::GreyImage;

constexpr double kPi = 3.14159265358979323846;

RgbImage FromGrey(const GreyImage& image, int dimTo = 255) {
  RgbImage rgb(image.width, image.height);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      // Pulls each pixel towards white by the factor dimTo/255. With dimTo 90, black becomes 255 -
      // 255 * 90 / 255 = 165 while white stays 255, and the default 255 leaves values unchanged.
      uint8_t value = static_cast<uint8_t>(255 - (255 - image.at(x, y)) * dimTo / 255);
      rgb.Set(x, y, value, value, value);
    }
  return rgb;
}

void Line(RgbImage& image, int x1, int y1, int x2, int y2, uint8_t r, uint8_t g, uint8_t b) {
  engine::StepAlongLine(x1, y1, x2, y2, engine::LongerDelta(x1, y1, x2, y2) + 1,
                        [&](int x, int y) { image.Set(x, y, r, g, b); });
}

// A segment from (x, y) along a directed angle in 1.5-degree steps.
void Tick(RgbImage& image, int x, int y, int angle, int length, uint8_t r, uint8_t g, uint8_t b) {
  // One angle unit is 1.5 degrees, so 120 units make a half turn; angle 60 gives pi/2 and an end
  // point length pixels along +y.
  double radians = angle * 1.5 * kPi / 180.0;
  Line(image, x, y, x + static_cast<int>(std::lround(length * std::cos(radians))),
       y + static_cast<int>(std::lround(length * std::sin(radians))), r, g, b);
}

void Square(RgbImage& image, int cx, int cy, int half, uint8_t r, uint8_t g, uint8_t b) {
  for (int i = -half; i <= half; ++i) {
    image.Set(cx + i, cy - half, r, g, b);
    image.Set(cx + i, cy + half, r, g, b);
    image.Set(cx - half, cy + i, r, g, b);
    image.Set(cx + half, cy + i, r, g, b);
  }
}

bool WritePicture(const std::string& path, const RgbImage& image) {
  return WritePng(path, image.width, image.height, 3, image.pixels, nullptr);
}

bool WritePicture(const std::string& path, const GreyImage& image) {
  return WritePng(path, image.width, image.height, 1, image.pixels, nullptr);
}

}  // namespace

RgbImage DrawOrientationField(const engine::ExtractionStages& stages) {
  RgbImage picture = FromGrey(stages.normalised, 90);
  const engine::BlockField& field = stages.field;
  for (int by = 0; by < field.height; ++by)
    for (int bx = 0; bx < field.width; ++bx) {
      int direction = field.at(bx, by);
      int cx = (bx + stages.fieldOffsetX) * engine::kBlockSide + engine::kBlockSide / 2;
      int cy = (by + stages.fieldOffsetY) * engine::kBlockSide + engine::kBlockSide / 2;
      // Values of 120 and up are not angles: ones other than kBlockWithoutDirection get a small
      // orange 3 x 3 outline, and kBlockWithoutDirection blocks get no mark at all.
      if (direction >= 120) {
        if (direction != engine::kBlockWithoutDirection) Square(picture, cx, cy, 1, 200, 120, 0);
        continue;
      }
      // Ridge directions are undirected: draw both halves.
      Tick(picture, cx, cy, direction, 6, 220, 0, 0);
      Tick(picture, cx, cy, direction + 120, 6, 220, 0, 0);
    }
  for (const engine::SingularPoint& point : stages.singularPoints) {
    // Kind 3 points are drawn magenta and any other kind green; the two nested outlines of
    // half-size 5 and 6 make a two-pixel frame.
    uint8_t r = point.kind == 3 ? 200 : 0, g = point.kind == 3 ? 0 : 170, b = point.kind == 3 ? 200 : 0;
    Square(picture, point.x, point.y, 5, r, g, b);
    Square(picture, point.x, point.y, 6, r, g, b);
    Tick(picture, point.x, point.y, point.direction, 20, r, g, b);
  }
  return picture;
}

RgbImage DrawMask(const GreyImage& input, const engine::ExtractionStages& stages) {
  RgbImage picture = FromGrey(input);
  for (int y = 0; y < input.height; ++y)
    for (int x = 0; x < input.width; ++x) {
      // Only pixels whose direction value has kBackgroundBit set are recoloured; stages.directions
      // is read at input coordinates, so it must be at least the input's size.
      if (!(stages.directions.at(x, y) & engine::kBackgroundBit)) continue;
      uint8_t value = static_cast<uint8_t>(input.at(x, y) / 3);
      // Darkens to a third and raises red by 60: an input of 255 becomes (145, 85, 85).
      picture.Set(x, y, static_cast<uint8_t>(value + 60), value, value);
    }
  return picture;
}

RgbImage DrawMinutiae(const GreyImage& base, const GreyImage& directions, const engine::FeatureRecord& record) {
  RgbImage picture = FromGrey(base, 170);
  for (int y = 0; y < base.height; ++y)
    for (int x = 0; x < base.width; ++x)
      if (directions.at(x, y) & engine::kBackgroundBit) {
        uint8_t value = static_cast<uint8_t>(base.at(x, y) * 3 / 4);
        // Background pixels turn bluish: base 200 gives value 150 and blue 150 / 2 + 100 = 175.
        picture.Set(x, y, value, value, static_cast<uint8_t>(value / 2 + 100));
      }
  for (int i = 0; i < record.minutiaCount; ++i) {
    const engine::Minutia& minutia = record.minutiae[i];
    bool ending = minutia.kind == engine::kRidgeEnding;
    uint8_t r = ending ? 230 : 0, g = ending ? 0 : 90, b = ending ? 0 : 255;
    // Each minutia gets a 7 x 7 outline and a 10-pixel tick along its direction, in the same
    // 1.5-degree units Tick uses for the orientation field.
    Square(picture, minutia.x, minutia.y, 3, r, g, b);
    Tick(picture, minutia.x, minutia.y, minutia.direction, 10, r, g, b);
  }
  return picture;
}

bool WriteStagePictures(const std::string& prefix, const GreyImage& input, const engine::ExtractionStages& stages,
                        const engine::FeatureRecord& record) {
  bool ok = WritePicture(prefix + "normalised.png", stages.normalised);
  // Each write runs before the && ok test, so a failed file does not stop the later files from
  // being written; ok only records that some write failed.
  ok = WritePicture(prefix + "orientation.png", DrawOrientationField(stages)) && ok;
  ok = WritePicture(prefix + "mask.png", DrawMask(input, stages)) && ok;
  ok = WritePicture(prefix + "binary.png", stages.binary) && ok;
  ok = WritePicture(prefix + "skeleton.png", DrawMinutiae(stages.skeleton, stages.directions, record)) && ok;
  ok = WritePicture(prefix + "minutiae.png", DrawMinutiae(input, stages.directions, record)) && ok;
  return ok;
}

}  // namespace kvr::apps
